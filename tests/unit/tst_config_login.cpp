#include "Error.h"
#include "Login.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace nimbrak::config;

namespace {

// The stored values below fit an XOR of the name's UTF-8 bytes with this key, repeated, then
// Base64: T (0x54) with A (0x41) gives 0x15, a with B gives 0x23, b with C gives 0x21, and those
// three bytes encode as FSMh.
const QString kKey = QStringLiteral("ABCDEFGHIJKLM");

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
    f.write(content);
}

} // namespace

class TestLogin : public QObject {
    Q_OBJECT

private slots:
    void passwordHash_data();
    void passwordHash();
    void savedPasswordVerifies();
    void verifyPassword_data();
    void verifyPassword();
    void scrambleGolden_data();
    void scrambleGolden();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void otherKeyGivesOtherName();
    void storedValueThatIsNotBase64_data();
    void storedValueThatIsNotBase64();
    void emptyKey();
};

void TestLogin::passwordHash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The values are MD5 as 32 upper-case hex digits. An empty text has a full hash too, never an
    // empty string.
    QTest::newRow("empty") << "" << "D41D8CD98F00B204E9800998ECF8427E";
    QTest::newRow("abc") << "abc" << "900150983CD24FB0D6963F7D28E17F72";
    QTest::newRow("digits") << "1234" << "81DC9BDB52D04DC20036DBD8313ED055";
    // Every unit outside ASCII hashes as "?".
    QTest::newRow("Polish letter") << QStringLiteral("hasło") << "C63FDA27BC6AE9BA5001E926407BB00E";
    QTest::newRow("other letter in its place") << QStringLiteral("hasŁo") << "C63FDA27BC6AE9BA5001E926407BB00E";
    QTest::newRow("euro sign in its place") << QStringLiteral("has€o") << "C63FDA27BC6AE9BA5001E926407BB00E";
    QTest::newRow("question mark itself") << "has?o" << "C63FDA27BC6AE9BA5001E926407BB00E";
    QTest::newRow("Latin-1 letters too") << QStringLiteral("zażółć") << "B4D0125200717F0DA302BE097E30C2CB";
    QTest::newRow("surrogate pair is two units") << QStringLiteral("a\U0001F600") << "DD59FECEDD4C2BF8682C6CC05F051F53";
}

void TestLogin::passwordHash()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(PasswordHash(text), expected);
}

void TestLogin::savedPasswordVerifies()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");

    SavePasswordHash(path, QStringLiteral("tajne"));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
#ifdef Q_OS_WIN
    const QByteArray eol("\r\n"); // a new profile file's line end there
#else
    const QByteArray eol("\n");
#endif
    QCOMPARE(f.readAll(), "[Security]" + eol + "PassHash=" + PasswordHash("tajne").toLatin1() + eol);
    QVERIFY(VerifyPassword(path, "tajne"));
    QVERIFY(!VerifyPassword(path, "Tajne"));
    QVERIFY(!VerifyPassword(path, ""));
}

void TestLogin::verifyPassword_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("expected");

    QTest::newRow("upper-case stored hash") << QByteArray("[Security]\nPassHash=900150983CD24FB0D6963F7D28E17F72\n")
                                            << "abc" << true;
    QTest::newRow("lower-case stored hash never matches")
        << QByteArray("[Security]\nPassHash=900150983cd24fb0d6963f7d28e17f72\n") << "abc" << false;
    // A carriage return left on the value would make 33 characters out of 32 and spoil the match.
    QTest::newRow("names in other case, CRLF")
        << QByteArray("[SECURITY]\r\npasshash=900150983CD24FB0D6963F7D28E17F72\r\n") << "abc" << true;
    QTest::newRow("Polish letters accepted as any non-ASCII")
        << QByteArray("[Security]\nPassHash=C63FDA27BC6AE9BA5001E926407BB00E\n") << QStringLiteral("hasźo") << true;
    // With no hash stored nothing may verify: a missing value is not a match for an empty entry.
    QTest::newRow("no PassHash: empty password is wrong") << QByteArray("[Security]\nmail=T\n") << "" << false;
    QTest::newRow("empty PassHash: empty password is wrong") << QByteArray("[Security]\nPassHash=\n") << "" << false;
    QTest::newRow("no file") << QByteArray() << "" << false;
}

void TestLogin::verifyPassword()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, entered);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    // A null array leaves the file uncreated; an empty one that is not null would create an empty
    // file.
    if (!content.isNull())
        writeFile(path, content);
    QCOMPARE(VerifyPassword(path, entered), expected);
}

void TestLogin::scrambleGolden_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");

    QTest::newRow("ASCII") << "Tablica1" << kKey << "FSMhKCwlJnk=";
    // 8 characters but 11 bytes, as Ż, ó and ł take two each, hence 16 Base64 characters. The key
    // advances by byte: Ż alone uses up A and B.
    QTest::newRow("Polish letters as UTF-8") << QStringLiteral("Żółw2024") << kKey << "hPmA94DEMHp5eH8=";
    // Only the low 8 bits of a key character count: U+0141 acts as "A".
    QTest::newRow("key character above 255") << "Tablica1" << QStringLiteral("ŁBCDEFGHIJKLM") << "FSMhKCwlJnk=";
    QTest::newRow("empty name") << "" << kKey << "";
}

void TestLogin::scrambleGolden()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(QString, stored);

    // Both directions are pinned, since a change made alike to both would still pass a round trip
    // but leave names stored earlier unreadable.
    QCOMPARE(ScrambleTableName(name, key), stored);
    QCOMPARE(UnscrambleTableName(stored, key), name);
}

void TestLogin::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("1 character") << "T";
    QTest::newRow("2 characters") << "Ta";
    QTest::newRow("3 characters") << "Tab";
    QTest::newRow("13 characters, one key cycle") << "Tablica123456";
    QTest::newRow("14 characters, key wraps") << "Tablica1234567";
    QTest::newRow("63 characters, the longest table name") << QString("T") + QString(62, QLatin1Char('a'));
    // 13 characters but 18 bytes, so the key wraps inside this name too.
    QTest::newRow("non-ASCII") << QStringLiteral("ŻółtaTabelaĄę");
}

void TestLogin::scrambleRoundTrip()
{
    QFETCH(QString, name);

    const QString stored = ScrambleTableName(name, kKey);
    const qsizetype n = name.toUtf8().size();
    // Padded Base64 turns each started group of 3 bytes into 4 characters: 8 bytes give 4 * (10 /
    // 3) = 12, the division rounding down.
    QCOMPARE(stored.size(), 4 * ((n + 2) / 3));
    QVERIFY(!stored.contains(QLatin1Char('\n')));
    QVERIFY(stored != QString::fromLatin1(name.toUtf8().toBase64())); // really scrambled
    QCOMPARE(UnscrambleTableName(stored, kKey), name);
}

void TestLogin::otherKeyGivesOtherName()
{
    const QString stored = ScrambleTableName("Tablica1", kKey);
    // Only the first key character differs: 0x15 with Z (0x5A) gives 0x4F, so the name comes back
    // as Oablica1. A wrong key raises no error, it yields another name.
    QVERIFY(UnscrambleTableName(stored, "ZBCDEFGHIJKLM") != "Tablica1");
}

void TestLogin::storedValueThatIsNotBase64_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected"); // null: any wrong name will do

    // Characters outside the alphabet are passed over, as a lenient decoder does.
    QTest::newRow("blanks and a line break inside") << "FSMh KCwl\nJnk=" << "Tablica1";
    // 11 characters carry 66 bits: 8 whole bytes and 2 spare bits to drop.
    QTest::newRow("missing padding") << "FSMhKCwlJnk" << "Tablica1";
    QTest::newRow("only symbols") << "!!!***%%%" << "";
    QTest::newRow("only padding") << "====" << "";
    QTest::newRow("single character") << "F" << QString();
    QTest::newRow("junk in the middle") << "FSMh!!KCwl" << "Tablic";
    QTest::newRow("characters above Latin-1") << QStringLiteral("Żółw€") << QString();
    // Decodes to 3750 bytes that are not valid UTF-8 once the key is applied.
    QTest::newRow("long value") << QString(5000, QLatin1Char('Z')) << QString();
}

void TestLogin::storedValueThatIsNotBase64()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    QString name;
    try {
        name = UnscrambleTableName(stored, kKey);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // The empty string of the symbol and padding rows is not null, so it is compared; a null one
    // asks only that nothing was thrown.
    if (!expected.isNull())
        QCOMPARE(name, expected);
}

void TestLogin::emptyKey()
{
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, ScrambleTableName("Tablica1", ""));
    QVERIFY_THROWS_EXCEPTION(nimbrak::Error, UnscrambleTableName("FSMhKCwlJnk=", ""));
    // With nothing to decode the key does not matter, and the result is empty instead of an
    // exception.
    QCOMPARE(UnscrambleTableName("", ""), QString());
}

QTEST_GUILESS_MAIN(TestLogin)
#include "tst_config_login.moc"
