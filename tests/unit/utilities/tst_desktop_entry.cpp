// The desktop entry's text: every path survives the entry's escapes and the
// Exec quoting, and the desktop's validator accepts it.
#include "DesktopShortcut.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

// Each row gives a folder and arguments with the text expected for them; entryText compares the
// whole entry, then has an outside validator judge the same text from a file.
class TestDesktopEntry : public QObject {
    Q_OBJECT
private slots:
    void entryText_data();
    void entryText();
};

void TestDesktopEntry::entryText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("exec");     // the Exec value as it stands in the file
    QTest::addColumn<QString>("pathLine"); // the Path value as it stands in the file

    QTest::newRow("plain") << QStringLiteral("/opt/nimbrak/") << QString()
                           << QStringLiteral("/opt/nimbrak/nimbrak") << QStringLiteral("/opt/nimbrak/");
    // The blank forces quotes in Exec, which is split into words; Path is a single value and stays
    // bare.
    QTest::newRow("blank") << QStringLiteral("/home/ala/Mój program/") << QString()
                           << QStringLiteral("\"/home/ala/Mój program/nimbrak\"")
                           << QStringLiteral("/home/ala/Mój program/");
    // Inside quotes ", `, $ and \ take a backslash; the entry then doubles every backslash.
    QTest::newRow("shell characters") << QStringLiteral("/srv/a\"b`c$d\\e/") << QString()
                                      << QStringLiteral("\"/srv/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/nimbrak\"")
                                      << QStringLiteral("/srv/a\"b`c$d\\\\e/");
    // A % starts a field code only in Exec, so it is doubled there and left alone in Path. It does
    // not call for quotes.
    QTest::newRow("percent is no field code")
        << QStringLiteral("/srv/100%u/") << QString() << QStringLiteral("/srv/100%%u/nimbrak")
        << QStringLiteral("/srv/100%u/");
    // The argument string is split first, keeping dwa słowa together, and each piece is quoted by
    // its own need: --tryb stays bare, ;rm gets quotes for its semicolon.
    QTest::newRow("arguments are quoted one by one")
        << QStringLiteral("/opt/n/") << QStringLiteral("--tryb \"dwa słowa\" ;rm")
        << QStringLiteral("/opt/n/nimbrak --tryb \"dwa słowa\" \";rm\"") << QStringLiteral("/opt/n/");
}

void TestDesktopEntry::entryText()
{
    QFETCH(QString, folder);
    QFETCH(QString, arguments);
    QFETCH(QString, exec);
    QFETCH(QString, pathLine);

    const QString text =
        nimbrak::utilities::DesktopEntryText(QStringLiteral("Nimbrak"), folder + QStringLiteral("nimbrak"),
                                             arguments, folder + QStringLiteral("nimbrak.ico"));
    // This form of arg fills all places in one pass, so a % inside a path is not taken for another
    // place. The icon's line can extend pathLine because its file name needs no escape.
    QCOMPARE(text,
             QStringLiteral("[Desktop Entry]\nType=Application\nName=Nimbrak\nExec=%1\nPath=%2\nIcon=%3\n")
                 .arg(exec, pathLine, pathLine + QStringLiteral("nimbrak.ico")));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("Nimbrak.desktop")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // Closing flushes the text before the validator opens the file.
    file.close();
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {file.fileName()});
    // False also when the program could not be started, so a machine without it fails the test
    // instead of skipping the check.
    QVERIFY2(validate.waitForFinished(30000),
             qPrintable(QStringLiteral("desktop-file-validate did not run (%1): install desktop-file-utils")
                            .arg(validate.errorString())));
    const QString output = QString::fromLocal8Bit(validate.readAll());
    // The exit code is not relied on alone: the word error in either output stream fails the row
    // too.
    QVERIFY2(validate.exitCode() == 0 && !output.contains(QStringLiteral("error")), qPrintable(output));
}

QTEST_APPLESS_MAIN(TestDesktopEntry)
#include "tst_desktop_entry.moc"
