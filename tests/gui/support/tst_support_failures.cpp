// The stand-ins must make a test FAIL, not pass quietly: each function here is
// expected to fail, and CTest checks the failure message (see support.cmake).
#include "Fixtures.h"
#include "ScriptedDialogs.h"

#include <QtTest/QTest>

class TestSupportFailures : public QObject {
    Q_OBJECT
private slots:
    void unexpectedQuestion()
    {
        nimbrak::test::ScriptedDialogs dialogs;
        dialogs.message(QStringLiteral("tylko informacja"));
        const bool answer = dialogs.confirm(QStringLiteral("Czy napewno ?"));
        QVERIFY(!answer); // reached: the failure is recorded, the code under test goes on with "No"
    }
    void unexpectedPassword()
    {
        nimbrak::test::ScriptedDialogs dialogs;
        QCOMPARE(dialogs.password(QStringLiteral("Logowanie"), QStringLiteral("Podaj hasło:")), QString());
    }
    void missingServiceVariable()
    {
        NIMBRAK_REQUIRE_ENV(value, "NIMBRAK_TEST_VARIABLE_THAT_IS_NEVER_SET");
        Q_UNUSED(value);
    }
};

QTEST_GUILESS_MAIN(TestSupportFailures)
#include "tst_support_failures.moc"
