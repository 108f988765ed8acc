/*
 * Runs a Qt Test suite over the loading of the installation's settings. Tests build a settings
 * file in a temporary folder, pass InstallSettings::load() that folder and a hand-made
 * environment, then check either the values returned or the message of the Error thrown. Most
 * tests are table-driven: a function ending in _data fills rows that the test of the same name
 * fetches one by one. The administrator hash made in initTestCase() is shared by several of those
 * tables, so it must exist before they are built. Later tests call the password hash functions and
 * the hash tool directly, without a settings file.
 */
#include "AdminPasswordTool.h"
#include "Error.h"
#include "IniFile.h"
#include "InstallSettings.h"
#include "LinuxTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "FileAccess_win.h"
#include "FileAcl_win.h"
#endif

using namespace nimbrak::config;

namespace {

// A made-up account key (Base64 of 64 bytes): not a secret of any real account.
const QString kKey = QString::fromLatin1(QByteArray(64, '\x5a').toBase64());
// Differs from kKey so that a test can tell which of two connection strings was taken, by key as
// well as by account name.
const QString kKey2 = QString::fromLatin1(QByteArray(64, '\x33').toBase64());

// Builds a complete account connection string. Both values go into one arg() call, which fills the
// places in a single pass, so a percent sign inside an account or key could not be taken for
// another place marker.
QString connectionString(const QString &account, const QString &key = kKey)
{
    return QStringLiteral("DefaultEndpointsProtocol=https;AccountName=%1;AccountKey=%2;"
                          "EndpointSuffix=core.windows.net")
        .arg(account, key);
}

// Mode 0600 in Qt's terms. Qt has separate flags for the file's owner and for the current user, so
// both pairs are given, as in the table in filePermissions().
const auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// The settings file in a fresh folder; programDir() ends with the separator, as the program's does.
class Installation {
public:
    // QTemporaryDir gives its path without a trailing separator, so it is added here.
    QString programDir() const { return m_dir.path() + QLatin1Char('/'); }
    // The name comes from InstallSettings itself, so the file written here is the one load() looks
    // for.
    QString file() const { return m_dir.filePath(InstallSettings::fileName()); }

    // Replaces the whole file, then sets its permissions. The default is owner-only because load()
    // refuses a file that holds a secret and that others can read; tests not concerned with
    // permissions would otherwise fail on that check.
    void write(const QByteArray &content, QFileDevice::Permissions perms = kOwnerOnly) const
    {
        // The order matters: a file already set to 0400 could not be opened for writing, so the
        // content goes in and the file is closed before the mode changes.
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        QVERIFY(QFile::setPermissions(file(), perms));
#ifdef Q_OS_WIN
        // There the group and other bits are an access list; by default the file takes the folder's.
        QVERIFY(nimbrak::test::SetReadAcl(file(), perms & QFileDevice::ReadGroup,
                                          perms & QFileDevice::ReadOther));
#endif
    }

private:
    // Each Installation owns its own folder, removed with it, so no test sees a file left by
    // another.
    QTemporaryDir m_dir;
};

// Builds an environment from a flat list of name, value, name, value. It starts empty instead of
// from the process's own, so variables set on the build machine cannot change a result. A last
// name without a value is ignored, and a repeated name keeps its last value. An empty value still
// makes the variable present, which emptyVariableDoesNotOverride() needs.
QProcessEnvironment environment(const QStringList &nameValuePairs)
{
    QProcessEnvironment env;
    for (qsizetype i = 0; i + 1 < nameValuePairs.size(); i += 2)
        env.insert(nameValuePairs.at(i), nameValuePairs.at(i + 1));
    return env;
}

// Turns the outcome of load() into a string: the message of the Error, or a null string when
// loading succeeds. An exception of another type is not caught here and so does not pass for an
// ordinary refusal.
QString loadError(const Installation &inst, const QProcessEnvironment &env)
{
    try {
        InstallSettings::load(inst.programDir(), env);
    } catch (const nimbrak::Error &e) {
        return e.message();
    }
    return QString();
}

using Member = QString InstallSettings::*;

// The encodings a settings file may come in; "UTF-16 LE without BOM" is not
// read, but must not let a secret past the permission check.
const char *const kEncodings[] = {"UTF-8", "UTF-8 BOM", "UTF-16 LE", "UTF-16 BE", "UTF-16 LE without BOM"};

// Returns the text as the bytes of a file in the named encoding. UTF-16 is written one code unit
// at a time, so a surrogate pair stays two units in their order. For example ł, U+0142, becomes 42
// 01 in little endian and 01 42 in big endian.
QByteArray encoded(const QString &text, const QByteArray &encoding)
{
    if (encoding == "UTF-8")
        return text.toUtf8();
    if (encoding == "UTF-8 BOM")
        return "\xEF\xBB\xBF" + text.toUtf8();
    // The name "UTF-16 LE without BOM" also starts with "UTF-16 LE", so it gets the same byte
    // order, and the next line leaves out only the mark.
    const bool le = encoding.startsWith("UTF-16 LE");
    QByteArray out = encoding.endsWith("without BOM") ? QByteArray() : le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out.append(le ? lo : hi).append(le ? hi : lo);
    }
    return out;
}

} // namespace

// Lets a pointer to a member of InstallSettings travel through a QTest column and QFETCH. The
// macro specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Member)

class TestInstallSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, before the other tests and their tables. Private slots are
    // found by name through the meta-object, so a test and its _data function must keep matching
    // names.
    void initTestCase();
    void missingFileIsNoError();
    void eachValueFromFileAndEnvironment_data();
    void eachValueFromFileAndEnvironment();
    void emptyVariableDoesNotOverride();
    void encodings_data();
    void encodings();
    void azureVariable_data();
    void azureVariable();
    void filePermissions_data();
    void filePermissions();
    void secretWrittenByTheProgram_data();
    void secretWrittenByTheProgram();
    void malformed_data();
    void malformed();
    void everyProblemInOneMessage();
    void acceptedValues_data();
    void acceptedValues();
    void unreadableSettingsFile();
    void adminHashRoundTrip();
    void adminHashMalformedOrTampered_data();
    void adminHashMalformedOrTampered();
    void adminHashKnownVectors_data();
    void adminHashKnownVectors();
    void verifyAdminPassword();
    void hashTool_data();
    void hashTool();

private:
    // Set once in initTestCase() and not changed after. The salt is random, so the text differs
    // from run to run and tables must use this member, not a copied literal.
    QString m_adminHash; // of "4821"
    QTemporaryDir m_files; // CA bundles that exist
};

// Prepares what the tables need. A failed check here makes Qt Test skip the tests that follow.
void TestInstallSettings::initTestCase()
{
    m_adminHash = MakeAdminPasswordHash("4821");
    QVERIFY(m_files.isValid());
    // load() refuses a CA file path that does not exist, as a row in malformed_data() shows, so
    // the paths used as good values must point to real files. The first line of a certificate is
    // content enough for load(), which these tests expect to accept them.
    for (const char *name : {"ca.pem", "ca2.pem", "mca.pem", "mca2.pem"}) {
        QFile f(m_files.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("-----BEGIN CERTIFICATE-----\n");
    }
}

// An installation without a settings file and without variables must load with empty values and no
// exception.
void TestInstallSettings::missingFileIsNoError()
{
    Installation inst;
    const InstallSettings s = InstallSettings::load(inst.programDir(), QProcessEnvironment());
    // Both paths are normalized first, since programDir() ends with a separator and the joined
    // path may be spelled differently from the one QTemporaryDir builds.
    QCOMPARE(QDir::cleanPath(s.settingsFile), QDir::cleanPath(inst.file()));
    QVERIFY(!s.hasStorage());
    QVERIFY(s.tableNameKey.isEmpty());
    QVERIFY(s.mailHost.isEmpty());
    QVERIFY(s.mailAddress.isEmpty());
    QVERIFY(s.mailPassword.isEmpty());
    // With no hash configured the empty password must be refused too; otherwise an unconfigured
    // program would let in whoever leaves the field blank.
    QVERIFY(!s.verifyAdminPassword(""));
}

// One row for each setting: its section and key, its variable, the member it lands in, and two
// different valid values. Both must pass the checks in load(), so the table name keys have 13
// characters. The file's one holds é and ÿ, the latter with code 255, the highest allowed.
void TestInstallSettings::eachValueFromFileAndEnvironment_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<Member>("member");
    QTest::addColumn<QString>("fileValue");
    QTest::addColumn<QString>("envValue");

    // Gives the full path of one of the bundles made in initTestCase().
    const auto caFile = [this](const char *name) { return m_files.filePath(QString::fromLatin1(name)); };
    auto row = [](const char *section, const char *key, const char *variable, Member m, const QString &fileValue,
                  const QString &envValue) {
        // The row is named after its setting, for example "Mail Host", so a failure tells which
        // value went wrong.
        QTest::addRow("%s %s", section, key) << section << key << variable << m << fileValue << envValue;
    };
    row("Storage", "ConnectionString", "NIMBRAK_STORAGE_CONNECTIONSTRING", &InstallSettings::storageConnectionString,
        connectionString("zplikuz"), connectionString("zeszmiennej", kKey2));
    row("Storage", "Container", "NIMBRAK_STORAGE_CONTAINER", &InstallSettings::storageContainer, "pliki", "inne");
    row("Storage", "CaFile", "NIMBRAK_STORAGE_CAFILE", &InstallSettings::storageCaFile, caFile("ca.pem"),
        caFile("ca2.pem"));
    row("Mail", "Host", "NIMBRAK_MAIL_HOST", &InstallSettings::mailHost, "smtp.example.pl", "mail.test.local");
    row("Mail", "User", "NIMBRAK_MAIL_USER", &InstallSettings::mailUser, "nadawca", "ktos");
    // The semicolon, the equals sign and the blank must come back unchanged: only the first equals
    // sign separates key from value, and a semicolon inside a value starts no comment.
    row("Mail", "Password", "NIMBRAK_MAIL_PASSWORD", &InstallSettings::mailPassword, "p;a=s s", "inne-haslo");
    row("Mail", "Address", "NIMBRAK_MAIL_ADDRESS", &InstallSettings::mailAddress, "a@example.pl", "b@example.pl");
    row("Mail", "CaFile", "NIMBRAK_MAIL_CAFILE", &InstallSettings::mailCaFile, caFile("mca.pem"), caFile("mca2.pem"));
    row("Admin", "PasswordHash", "NIMBRAK_ADMIN_PASSWORDHASH", &InstallSettings::adminPasswordHash, m_adminHash,
        MakeAdminPasswordHash("9999"));
    // Codes up to 255 are allowed in the key.
    row("Security", "TableNameKey", "NIMBRAK_SECURITY_TABLENAMEKEY", &InstallSettings::tableNameKey,
        QStringLiteral("Klucz-éÿ12345"), "ABCDEFGHIJKLM");
    row("Info", "Phone", "NIMBRAK_INFO_PHONE", &InstallSettings::infoPhone, "+48 600 000 000", "123");
    row("Info", "Email", "NIMBRAK_INFO_EMAIL", &InstallSettings::infoEmail, QStringLiteral("autor@przykład.pl"),
        "x@y.pl");
}

// Loads each setting three ways: from the file, from the file with a variable that must win, and
// from the variable alone. The member pointer in the row selects the field to compare, so one body
// serves all settings.
void TestInstallSettings::eachValueFromFileAndEnvironment()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, variable);
    QFETCH(Member, member);
    QFETCH(QString, fileValue);
    QFETCH(QString, envValue);

    // The same key is written first under [Other] with a wrong value. For Storage and Container
    // the file reads [Other], CONTAINER=zła, [storage], CONTAINER=pliki, and the result must be
    // "pliki": the section has to match as well as the key.
    Installation inst;
    // Names in other case than documented, as a hand-edited file may have them.
    inst.write(QStringLiteral("[Other]\n%2=zła\n[%1]\n%2=%3\n")
                   .arg(section.toLower(), key.toUpper(), fileValue)
                   .toUtf8());

    const InstallSettings fromFile = InstallSettings::load(inst.programDir(), QProcessEnvironment());
    QCOMPARE(fromFile.*member, fileValue);

    // The extra variable, such as NIMBRAK_OTHER_Container, carries a wrong value and must have no
    // effect.
    const InstallSettings overridden =
        InstallSettings::load(inst.programDir(), environment({variable, envValue, "NIMBRAK_OTHER_" + key, "zła"}));
    QCOMPARE(overridden.*member, envValue);

    // Here no file is ever written, so the variable has to work without one.
    Installation empty;
    const InstallSettings envOnly = InstallSettings::load(empty.programDir(), environment({variable, envValue}));
    QCOMPARE(envOnly.*member, envValue);
}

// A variable that is set but empty counts as not set, so the value in the file stays.
void TestInstallSettings::emptyVariableDoesNotOverride()
{
    Installation inst;
    inst.write("[Storage]\nContainer=pliki\n");
    const InstallSettings s =
        InstallSettings::load(inst.programDir(), environment({"NIMBRAK_STORAGE_CONTAINER", ""}));
    QCOMPARE(s.storageContainer, QStringLiteral("pliki"));
}

// Takes the encodings the reader understands; the one without a byte order mark is used only in
// filePermissions_data().
void TestInstallSettings::encodings_data()
{
    QTest::addColumn<QByteArray>("encoding");
    for (const char *e : kEncodings) {
        if (!QByteArray(e).endsWith("without BOM"))
            QTest::newRow(e) << QByteArray(e);
    }
}

// The file begins with a comment line and uses CRLF line ends, so a byte order mark or a carriage
// return left in the text would spoil a value. The ł in the address shows that the bytes were
// decoded and not merely copied.
void TestInstallSettings::encodings()
{
    QFETCH(QByteArray, encoding);

    Installation inst;
    inst.write(encoded(QStringLiteral("; ustawienia\r\n[Storage]\r\nConnectionString=%1\r\nContainer=pliki\r\n"
                                      "[Info]\r\nEmail=autor@przykład.pl\r\n")
                           .arg(connectionString("konto")),
                       encoding));

    const InstallSettings s = InstallSettings::load(inst.programDir(), QProcessEnvironment());
    QVERIFY(s.hasStorage());
    QCOMPARE(s.storageConnectionString, connectionString("konto"));
    QCOMPARE(s.storageContainer, QStringLiteral("pliki"));
    QCOMPARE(s.infoEmail, QStringLiteral("autor@przykład.pl"));
}

// Fixes the order of the three sources of a connection string: the program's own variable first,
// then the file, then AZURE_STORAGE_CONNECTION_STRING. Each source uses another account name, so
// the expected string shows which one was taken.
void TestInstallSettings::azureVariable_data()
{
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("inNimbrakVariable");
    QTest::addColumn<QString>("expected");

    const QString file = connectionString("zpliku");
    const QString nimbrak = connectionString("zmiennanimbrak");
    QTest::newRow("only the ecosystem's variable") << "" << "" << connectionString("zmiennaazure");
    QTest::newRow("file wins") << file << "" << file;
    QTest::newRow("own variable wins") << "" << nimbrak << nimbrak;
    QTest::newRow("own variable over file") << file << nimbrak << nimbrak;
}

// The AZURE variable is set in every row, so it is always there to be chosen wrongly. An empty
// column leaves that source out altogether: no file is written, or no variable is set.
void TestInstallSettings::azureVariable()
{
    QFETCH(QString, inFile);
    QFETCH(QString, inNimbrakVariable);
    QFETCH(QString, expected);

    Installation inst;
    if (!inFile.isEmpty())
        inst.write(("[Storage]\nConnectionString=" + inFile + "\n").toUtf8());
    QProcessEnvironment env = environment({"AZURE_STORAGE_CONNECTION_STRING", connectionString("zmiennaazure")});
    if (!inNimbrakVariable.isEmpty())
        env.insert("NIMBRAK_STORAGE_CONNECTIONSTRING", inNimbrakVariable);

    const InstallSettings s = InstallSettings::load(inst.programDir(), env);
    QCOMPARE(s.storageConnectionString, expected);
    QVERIFY(s.hasStorage());
}

// Crosses nine files with five encodings. The six refused files appear in every encoding, the
// three accepted ones only in the four readable encodings, which makes 6 * 5 + 3 * 4 = 42 rows.
// The mode is in octal, as for chmod.
void TestInstallSettings::filePermissions_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("secret"); // must not appear in the message

    const QByteArray withKey = ("[Storage]\nConnectionString=" + connectionString("konto") + "\n").toUtf8();
    const QByteArray withPassword("[Mail]\nHost=smtp.example.pl\nPassword=Tajne-Haslo-77\n");
    const QByteArray withAdmin = ("[Admin]\nPasswordHash=" + m_adminHash + "\n").toUtf8();
    // This string has no account key; its shared access signature alone must be enough to count as
    // a secret.
    const QByteArray withSas("[Storage]\nConnectionString=BlobEndpoint=https://a.blob.core.windows.net;"
                             "SharedAccessSignature=sv=2022&sig=Podpis-Tajny\n");
    // Joining the three gives each section once, so every secret in it is really read.
    const QByteArray everything = withKey + withPassword + withAdmin;
    // Holds things that look like secrets but must not cause a refusal at 0644: a connection
    // string without a key, an empty mail password, and the table name key.
    const QByteArray noSecrets("[Storage]\nConnectionString=UseDevelopmentStorage=true\nContainer=pliki\n"
                               "[Mail]\nHost=smtp.example.pl\nPassword=\n[Security]\nTableNameKey=ABCDEFGHIJKLM\n"
                               "[Info]\nPhone=123\n");

    // Keys the values read do not show: a second section of a name is not read,
    // a commented-out line is not a value, but both lie open in the file.
    const QByteArray inSecondSection = ("[Storage]\nContainer=pliki\n[Storage]\nConnectionString="
                                        + connectionString("konto") + "\n").toUtf8();
    // The password stands behind a semicolon, so it is no value for the reader, yet anyone who
    // opens the file can read it.
    const QByteArray commentedOut("[Mail]\nHost=smtp.example.pl\n;Password=Tajne-Haslo-77\n");

    // Rows expected to be accepted leave the secret empty, because the test returns before it
    // looks for one.
    struct Row {
        const char *name;
        QByteArray content;
        int mode;
        bool refused;
        QString secret;
    };
    const Row rows[] = {
        {"0644 with an account key", withKey, 0644, true, kKey},
        {"0640 with a mail password", withPassword, 0640, true, "Tajne-Haslo-77"},
        {"0604 with the administrator hash", withAdmin, 0604, true, m_adminHash},
        {"0644 with a shared access signature", withSas, 0644, true, "Podpis-Tajny"},
        {"0644 with a key in a second section", inSecondSection, 0644, true, kKey},
        {"0644 with a commented-out password", commentedOut, 0644, true, "Tajne-Haslo-77"},
        {"0600 with every secret", everything, 0600, false, QString()},
        {"0400 with an account key", withKey, 0400, false, QString()},
        {"0644 without secrets", noSecrets, 0644, false, QString()},
    };
    for (const char *encoding : kEncodings) {
        for (const Row &r : rows) {
            // A file the reader cannot take holds no value to check; only the refusal matters there.
            if (QByteArray(encoding).endsWith("without BOM") && !r.refused)
                continue;
            // The contents above are kept as UTF-8 and converted here, so every encoding carries
            // the same text.
            QTest::addRow("%s, %s", r.name, encoding)
                << encoded(QString::fromUtf8(r.content), encoding) << r.mode << r.refused << r.secret;
        }
    }
}

// Writes the file with the given mode and expects either a clean load or a refusal whose message
// names the file, gives the command that repairs it, and does not show the secret.
void TestInstallSettings::filePermissions()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, refused);
    QFETCH(QString, secret);

    QFileDevice::Permissions perms;
    // Maps each mode bit to Qt's flags. For 0640 the bits 0400, 0200 and 0040 match, giving read
    // and write for the owner and read for the group; the others get nothing.
    const std::pair<int, QFileDevice::Permissions> bits[] = {
        {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser}, {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {0040, QFileDevice::ReadGroup}, {0004, QFileDevice::ReadOther}};
    for (const auto &[bit, p] : bits) {
        if (mode & bit)
            perms |= p;
    }

    Installation inst;
    inst.write(content, perms);
#ifdef Q_OS_WIN
    // There the group and other bits are an access list.
    QVERIFY(nimbrak::test::SetReadAcl(inst.file(), mode & 0040, mode & 0004));
    // Wine keeps a file's access list as its Unix mode bits: Everyone as "other",
    // and a grant to Users, which has no bits there, is dropped.
    if ((mode & 0040) && !(mode & 0004) && !nimbrak::config::ReadableByOthersAcl(inst.file()))
        NIMBRAK_SKIP_UNDER_WINE("a grant to Users is not kept (the access list is only the Unix mode bits)");
#endif
    const QString message = loadError(inst, QProcessEnvironment());

    // An accepted file ends the test here, since the checks below concern only the text of a
    // refusal.
    if (!refused) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        return;
    }
    QVERIFY2(!message.isEmpty(), "a settings file with a secret readable by others was accepted");
    QVERIFY2(message.contains(QDir::toNativeSeparators(inst.file())), qPrintable(message));
#ifdef Q_OS_WIN
    // The message must contain a command the administrator can paste, with the path in quotes;
    // /inheritance:r removes the rights handed down from the folder.
    QVERIFY2(message.contains("icacls \"" + QDir::toNativeSeparators(inst.file()) + "\" /inheritance:r"),
             qPrintable(message));
#else
    // The counterpart for Unix: mode 600 is the one that filePermissions_data() expects to be
    // accepted even with every secret in the file.
    QVERIFY2(message.contains("chmod 600 " + inst.file()), qPrintable(message));
#endif
    // Messages may end up in a log or on a screen, so the value that caused the refusal must not
    // be repeated in one.
    QVERIFY(!message.contains(secret));
}

// A settings file the program makes itself (the setup writes the account and
// the administrator hash) is its owner's alone, whatever the folder would let
// others do with a new file, so the next start takes it.
void TestInstallSettings::secretWrittenByTheProgram_data()
{
    // Each value here is valid as well as secret, so load() has only the file's permissions left
    // to object to.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("account key") << "Storage"
                                 << "ConnectionString" << connectionString("konto");
    QTest::newRow("mail password") << "Mail"
                                   << "Password"
                                   << "Tajne-Haslo-77";
    QTest::newRow("administrator hash") << "Admin"
                                        << "PasswordHash" << m_adminHash;
}

// Opens the folder to all users, lets IniFile create the file in it, and then loads the result.
// Since load() refuses a secret that others can read, an empty message shows that the new file was
// made private.
void TestInstallSettings::secretWrittenByTheProgram()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    Installation inst;
    const QString folder = QFileInfo(inst.file()).absolutePath();
#ifdef Q_OS_WIN
    // As a folder such as C:\ hands on: every user may read what is made in it.
    QVERIFY(nimbrak::test::SetReadAcl(folder, true, true, true));
#else
    // Mode 0755: others may list and enter the folder, so its own permissions do not hide the
    // file.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther));
#endif
    // The file does not exist yet, so this call has to create it as well as write the value.
    nimbrak::config::IniFile(inst.file()).writeString(section, key, value);
#ifdef Q_OS_WIN
    if (nimbrak::config::ReadableByOthersAcl(inst.file()) &&
        nimbrak::test::WineKeepsNoAcl(inst.file(), nimbrak::config::ReadableByOthersAcl))
        QSKIP("Wine keeps no access list set on a file a rename put in place (it shows one made from the "
              "Unix mode bits)");
#endif

    const QString message = loadError(inst, QProcessEnvironment());
    QVERIFY2(message.isEmpty(), qPrintable(message));
}

// Each row holds one bad value, in the file or in a variable; a null content means that no file is
// written. Columns "mentions" and "secret" say what the message must and must not contain. In the
// row of the key followed by a comment, "Klucz!Tablic7" alone has the right 13 characters, and
// only the text after it makes the value too long.
void TestInstallSettings::malformed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("mentions"); // where the bad value came from
    QTest::addColumn<QString>("secret");   // must not appear in the message

    // This row and the next stand on either side of the required length of exactly 13.
    QTest::newRow("key of 12 characters") << QByteArray("[Security]\nTableNameKey=ABCDEFGHIJKL\n") << "" << ""
                                          << "[Security] TableNameKey w pliku" << "ABCDEFGHIJKL";
    QTest::newRow("key of 14 characters") << QByteArray("[Security]\nTableNameKey=ABCDEFGHIJKLMN\n") << "" << ""
                                          << "[Security] TableNameKey w pliku" << "ABCDEFGHIJKLMN";
    // The length of 13 is right here, so only the last letter can cause the refusal: Ł has code
    // 321, above the limit of 255.
    QTest::newRow("key with a code above 255")
        << QStringLiteral("[Security]\nTableNameKey=ABCDEFGHIJKLŁ\n").toUtf8() << "" << ""
        << "[Security] TableNameKey w pliku" << QStringLiteral("ABCDEFGHIJKLŁ");
    QTest::newRow("key from the environment") << QByteArray() << "NIMBRAK_SECURITY_TABLENAMEKEY"
                                              << QStringLiteral("ąBCDEFGHIJKLM") << "NIMBRAK_SECURITY_TABLENAMEKEY"
                                              << QStringLiteral("ąBCDEFGHIJKLM");
    QTest::newRow("connection string without a key")
        << QByteArray("[Storage]\nConnectionString=AccountName=konto\n") << "" << ""
        << "[Storage] ConnectionString w pliku" << "AccountName=konto";
    QTest::newRow("connection string that is no list of pairs")
        << QByteArray("[Storage]\nConnectionString=just some text\n") << "" << "" << "[Storage] ConnectionString"
        << "just some text";
    // Eight Base64 characters with one pad decode to 5 bytes, while an account key must have 64.
    QTest::newRow("account key not Base64 of 64 bytes")
        << QByteArray("[Storage]\nConnectionString=AccountName=konto;AccountKey=c2hvcnQ=\n") << "" << ""
        << "[Storage] ConnectionString" << "c2hvcnQ=";
    // The key itself is good and only the protocol is wrong; the message must still not quote the
    // key.
    QTest::newRow("unknown protocol, good key") << QByteArray() << "NIMBRAK_STORAGE_CONNECTIONSTRING"
                                                << "DefaultEndpointsProtocol=ftp;AccountName=konto;AccountKey=" + kKey
                                                << "NIMBRAK_STORAGE_CONNECTIONSTRING" << kKey;
    // The fallback variable is checked like the others, and the message has to name it so that the
    // user looks in the right place.
    QTest::newRow("ecosystem variable") << QByteArray() << "AZURE_STORAGE_CONNECTION_STRING"
                                        << "AccountKey=" + kKey << "AZURE_STORAGE_CONNECTION_STRING" << kKey;
    // A password typed where its hash belongs: the message must point to the option that makes the
    // hash, without repeating the password.
    QTest::newRow("administrator password in plain text") << QByteArray("[Admin]\nPasswordHash=4821\n") << ""
                                                          << "" << "--hash-admin-password" << "4821";

    // Values that cannot be right, above all a comment written after the value.
    QTest::newRow("key followed by a comment")
        << QByteArray("[Security]\nTableNameKey=Klucz!Tablic7   ; 13 characters\n") << "" << ""
        << "[Security] TableNameKey w pliku" << "Klucz!Tablic7";
    QTest::newRow("CA file that does not exist")
        << QByteArray("[Storage]\nCaFile=/nie/ma/takiego/pliku.pem\n") << "" << "" << "[Storage] CaFile w pliku"
        << "/nie/ma";
    // The value starts with the semicolon, so it is a misplaced comment and not a path. The
    // message must say that comments go on a line of their own.
    QTest::newRow("CA file that is only a comment")
        << QByteArray("[Storage]\nCaFile=                      ; optional extra trusted CA bundle\n") << "" << ""
        << "w osobnym wierszu" << "optional";
    // The temporary folder exists, so a check for existence alone would let it pass; the path has
    // to be a file.
    QTest::newRow("mail CA file that is a folder") << QByteArray() << "NIMBRAK_MAIL_CAFILE" << QDir::tempPath()
                                                   << "[Mail] CaFile ze zmiennej środowiskowej NIMBRAK_MAIL_CAFILE"
                                                   << QDir::tempPath();
    QTest::newRow("address followed by a comment")
        << QByteArray("[Mail]\nAddress=me@example.com       ; sender and recipient\n") << "" << ""
        << "[Mail] Address w pliku" << "me@example.com";
    QTest::newRow("two addresses") << QByteArray("[Mail]\nAddress=a@example.pl, b@example.pl\n") << "" << ""
                                   << "[Mail] Address w pliku" << "b@example.pl";
    QTest::newRow("address without @") << QByteArray("[Mail]\nAddress=example.pl\n") << "" << ""
                                       << "[Mail] Address w pliku" << "example.pl";
    // A line break inside an address could add a header to the mail, here a hidden recipient, so
    // it must be refused.
    QTest::newRow("address carrying a header") << QByteArray() << "NIMBRAK_MAIL_ADDRESS"
                                               << "a@example.pl\r\nBcc: obcy@example.pl"
                                               << "[Mail] Address ze zmiennej środowiskowej NIMBRAK_MAIL_ADDRESS"
                                               << "obcy@";
    QTest::newRow("host followed by a comment")
        << QByteArray("[Mail]\nHost=smtp.example.com:587 ; the server\n") << "" << "" << "[Mail] Host w pliku"
        << "smtp.example.com";
    // Ports end at 65535.
    QTest::newRow("port out of range") << QByteArray("[Mail]\nHost=smtp.example.com:70000\n") << "" << ""
                                       << "[Mail] Host w pliku" << "70000";
    QTest::newRow("host given as a URL") << QByteArray("[Mail]\nHost=smtp://smtp.example.com\n") << "" << ""
                                         << "[Mail] Host w pliku" << "smtp://";
    QTest::newRow("container with capitals") << QByteArray("[Storage]\nContainer=Pliki\n") << "" << ""
                                             << "[Storage] Container w pliku" << "Pliki";
    // Single hyphens are fine, as "a-1-b" in acceptedValues_data() shows; two in a row are not.
    QTest::newRow("container with two hyphens in a row") << QByteArray() << "NIMBRAK_STORAGE_CONTAINER" << "pl--iki"
                                                         << "NIMBRAK_STORAGE_CONTAINER" << "pl--iki";
    QTest::newRow("phone followed by a comment")
        << QByteArray("[Info]\nPhone=+48 600 000 000 ; author\n") << "" << "" << "[Info] Phone w pliku" << "600";
    QTest::newRow("author's address not an address") << QByteArray("[Info]\nEmail=autor(at)example.pl\n") << ""
                                                     << "" << "[Info] Email w pliku" << "autor(at)";
}

// load() must gather all problems before it throws, so the user can correct them in one go.
// Container has a capital, the address has no @, and the key has 6 characters instead of 13. The
// path is counted to show that each of the three problems names the file.
void TestInstallSettings::everyProblemInOneMessage()
{
    Installation inst;
    inst.write("[Storage]\nContainer=Zle\n[Mail]\nAddress=zly\n[Security]\nTableNameKey=krotki\n");
    const QString message = loadError(inst, QProcessEnvironment());
    for (const char *where : {"[Storage] Container", "[Mail] Address", "[Security] TableNameKey"})
        QVERIFY2(message.contains(QLatin1String(where)), qPrintable(message));
    QCOMPARE(message.count(QDir::toNativeSeparators(inst.file())), 3);
}

// The other side of malformed_data(): unusual but valid values that a stricter check might wrongly
// refuse.
void TestInstallSettings::acceptedValues_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");

    QTest::newRow("host alone") << "NIMBRAK_MAIL_HOST" << "smtp.example.com";
    QTest::newRow("host and port") << "NIMBRAK_MAIL_HOST" << "smtp.example.com:587";
    QTest::newRow("IPv4 and port") << "NIMBRAK_MAIL_HOST" << "127.0.0.1:2525";
    // The brackets separate the colons of the address from the one before the port.
    QTest::newRow("IPv6 and port") << "NIMBRAK_MAIL_HOST" << "[::1]:25";
    QTest::newRow("single-label host") << "NIMBRAK_MAIL_HOST" << "localhost";
    QTest::newRow("address with dots and plus") << "NIMBRAK_MAIL_ADDRESS" << "jan.kowalski+nimbrak@example.pl";
    QTest::newRow("address with Polish letters") << "NIMBRAK_MAIL_ADDRESS" << QStringLiteral("żółw@przykład.pl");
    QTest::newRow("address on a local domain") << "NIMBRAK_INFO_EMAIL" << "autor@localhost";
    QTest::newRow("shortest container") << "NIMBRAK_STORAGE_CONTAINER" << "abc";
    QTest::newRow("container with hyphens") << "NIMBRAK_STORAGE_CONTAINER" << "a-1-b";
    // 63 characters are the most a container name may have, as "abc" above shows the fewest.
    QTest::newRow("longest container") << "NIMBRAK_STORAGE_CONTAINER" << QString(63, QLatin1Char('k'));
    QTest::newRow("phone with area code") << "NIMBRAK_INFO_PHONE" << "+48 (22) 123-45-67";
    QTest::newRow("phone with slashes and dots") << "NIMBRAK_INFO_PHONE" << "22/123.45.67";
}

// Checks only that nothing is refused; that a value reaches its field is the matter of
// eachValueFromFileAndEnvironment().
void TestInstallSettings::acceptedValues()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    Installation inst;
    QCOMPARE(loadError(inst, environment({variable, value})), QString());
}

// Puts the bad value where the row says and checks the message three ways: it names the source, it
// names the file if there is one, and it does not quote the value.
void TestInstallSettings::malformed()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, mentions);
    QFETCH(QString, secret);

    Installation inst;
    // Tests for null and not for empty, because null is how a row says that it has no file.
    if (!content.isNull())
        inst.write(content);
    const QString message = loadError(inst, variable.isEmpty() ? QProcessEnvironment() : environment({variable, value}));

    QVERIFY2(!message.isEmpty(), "malformed setting accepted");
    QVERIFY2(message.contains(mentions), qPrintable(message));
    if (!content.isNull())
        QVERIFY2(message.contains(QDir::toNativeSeparators(inst.file())), qPrintable(message));
    QVERIFY2(!message.contains(secret), "the message quotes the value");
}

// Unlike a missing file, one that exists but cannot be read must be an error that names its path;
// otherwise the program would start with its settings silently ignored.
void TestInstallSettings::unreadableSettingsFile()
{
    Installation inst;
    QVERIFY(QDir().mkdir(inst.file())); // a folder where the file should be
    const QString message = loadError(inst, QProcessEnvironment());
    QVERIFY2(message.contains(QDir::toNativeSeparators(inst.file())), qPrintable(message));
}

// Checks the form of a new hash and that it accepts exactly its own password. In Base64, 22
// characters and two pads are a salt of 16 bytes, and 43 characters and one pad are a hash of 32
// bytes.
void TestInstallSettings::adminHashRoundTrip()
{
    static const QRegularExpression form(
        QStringLiteral("^pbkdf2-sha256\\$(\\d+)\\$([A-Za-z0-9+/]{22}==)\\$([A-Za-z0-9+/]{43}=)$"));
    const QRegularExpressionMatch m = form.match(m_adminHash);
    QVERIFY2(m.hasMatch(), qPrintable(m_adminHash));
    QVERIFY(m.captured(1).toInt() >= 100000);
    QVERIFY(IsAdminPasswordHash(m_adminHash));

    QVERIFY(CheckAdminPasswordHash(m_adminHash, "4821"));
    QVERIFY(!CheckAdminPasswordHash(m_adminHash, "4822"));
    QVERIFY(!CheckAdminPasswordHash(m_adminHash, ""));
    // A trailing blank counts as part of the password and is not trimmed.
    QVERIFY(!CheckAdminPasswordHash(m_adminHash, "4821 "));

    // A fresh salt each time: the same password never gives the same text.
    const QString again = MakeAdminPasswordHash("4821");
    QVERIFY(again != m_adminHash);
    QVERIFY(CheckAdminPasswordHash(again, "4821"));
}

// Builds damaged variants of a good hash from its four parts: scheme, iteration count, salt and
// hash. Where "wellFormed" is true the text still has the right form, and only the comparison of
// the derived bytes can reject it.
void TestInstallSettings::adminHashMalformedOrTampered_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("wellFormed");

    const QStringList p = m_adminHash.split('$');
    QCOMPARE(p.size(), 4);
    auto joined = [](const QStringList &parts) { return parts.join('$'); };
    // Changes the first character to another Base64 letter, which always alters the first byte.
    // The last character before the pad also carries unused bits, so a change there might leave
    // the decoded bytes the same.
    QString flipped = p[3];
    flipped[0] = flipped[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    QTest::newRow("empty") << "" << false;
    QTest::newRow("plain password") << "4821" << false;
    // Splits into the expected four parts, three of them empty, so counting the parts is not
    // enough.
    QTest::newRow("empty parts") << "pbkdf2-sha256$$$" << false;
    QTest::newRow("other scheme") << joined({"pbkdf2-sha1", p[1], p[2], p[3]}) << false;
    QTest::newRow("zero iterations") << joined({p[0], "0", p[2], p[3]}) << false;
    QTest::newRow("iterations not a number") << joined({p[0], "abc", p[2], p[3]}) << false;
    // The count comes from the stored text, so it needs an upper limit: the work of each login
    // grows with it.
    QTest::newRow("iterations that would stall the login") << joined({p[0], "2000000000", p[2], p[3]}) << false;
    QTest::newRow("salt not Base64") << joined({p[0], p[1], "!!!!", p[3]}) << false;
    // 20 Base64 characters give 15 bytes instead of 32. Accepting a short hash would make a match
    // by chance easier.
    QTest::newRow("hash cut short") << joined({p[0], p[1], p[2], p[3].left(20)}) << false;
    QTest::newRow("extra part") << m_adminHash + "$x" << false;
    QTest::newRow("hash changed") << joined({p[0], p[1], p[2], flipped}) << true;
    // A lower count is still valid in form, but it derives other bytes, so the password no longer
    // matches.
    QTest::newRow("fewer iterations than made with") << joined({p[0], "1000", p[2], p[3]}) << true;
}

// Whatever the form, "4821" must not be accepted, even though it is the password behind the
// undamaged hash.
void TestInstallSettings::adminHashMalformedOrTampered()
{
    QFETCH(QString, stored);
    QFETCH(bool, wellFormed);

    QCOMPARE(IsAdminPasswordHash(stored), wellFormed);
    QVERIFY(!CheckAdminPasswordHash(stored, "4821"));
}

// Hashes made elsewhere (RFC 7914's PBKDF2-HMAC-SHA-256 vectors cut to 32
// bytes, and one with the program's own iteration count): every system's
// build must derive the same bytes, or a settings file moved between them
// locks the administrator out.
void TestInstallSettings::adminHashKnownVectors_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");

    // The salt here has 4 bytes and the count is 1, so the check must accept salts and counts
    // other than those that MakeAdminPasswordHash() uses.
    QTest::newRow("one iteration") << "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw="
                                   << "passwd";
    QTest::newRow("80000 iterations")
        << "pbkdf2-sha256$80000$TmFDbA==$TdzY9guYviGDDO5e8icB+WQaRBjQTAQUrv8Ih2s0q1Y="
        << "Password";
    // Letters outside ASCII give the same bytes on every system only if the password is always
    // converted to UTF-8 before hashing.
    QTest::newRow("program's count, Polish letters as UTF-8")
        << "pbkdf2-sha256$310000$AAECAwQFBgcICQoLDA0ODw==$wf92o76Pn5qCgmbZ4Kr5ZPsBylGA3+V+5xTNVg2S4lY="
        << QStringLiteral("Zażółć gęślą jaźń");
}

// The password with one more letter must fail, which shows that the derived bytes are really
// compared.
void TestInstallSettings::adminHashKnownVectors()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);

    QVERIFY(IsAdminPasswordHash(stored));
    QVERIFY(CheckAdminPasswordHash(stored, password));
    QVERIFY(!CheckAdminPasswordHash(stored, password + QLatin1Char('x')));
}

// Goes the whole way from the file to the login check, then repeats the check on an object that
// was never loaded: without a hash no password may pass, not even an empty one.
void TestInstallSettings::verifyAdminPassword()
{
    Installation inst;
    inst.write(("[Admin]\nPasswordHash=" + m_adminHash + "\n").toUtf8());
    const InstallSettings s = InstallSettings::load(inst.programDir(), QProcessEnvironment());
    QVERIFY(s.verifyAdminPassword("4821"));
    QVERIFY(!s.verifyAdminPassword("1234"));

    const InstallSettings none;
    QVERIFY(!none.verifyAdminPassword(""));
    QVERIFY(!none.verifyAdminPassword("4821"));
}

// The tool takes the first line of its input as the password, without the line end, whether that
// is LF, CRLF or absent. Blanks are kept: " hasło 9" must be hashed with its leading one.
void TestInstallSettings::hashTool_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("password"); // what the printed hash must accept

    QTest::newRow("one line") << "4821\n" << 0 << "4821";
    QTest::newRow("CRLF line end") << "4821\r\n" << 0 << "4821";
    QTest::newRow("no line end") << "4821" << 0 << "4821";
    QTest::newRow("only the first line, blanks kept") << QStringLiteral(" hasło 9\ndrugi\n") << 0
                                                      << QStringLiteral(" hasło 9");
    QTest::newRow("nothing") << "" << 1 << "";
    // An empty line gives the same error as no input at all, so no hash of an empty password can
    // be made.
    QTest::newRow("empty line") << "\n" << 1 << "";
}

// Runs the tool on strings in place of the standard streams and then checks the printed hash with
// the same functions that the login uses.
void TestInstallSettings::hashTool()
{
    QFETCH(QString, input);
    QFETCH(int, exitCode);
    QFETCH(QString, password);

    QString outText, errText;
    QTextStream in(&input), out(&outText), err(&errText);
    QCOMPARE(RunHashAdminPassword(in, out, err), exitCode);
    out.flush();
    err.flush();

    if (exitCode != 0) {
        // On failure the output stays empty, so a script that captures it does not get an error
        // text in place of a hash.
        QVERIFY(outText.isEmpty());
        QVERIFY2(errText.contains(QStringLiteral("Nie podano hasła administratora")), qPrintable(errText));
        return;
    }
    QVERIFY(outText.endsWith('\n'));
    // With the final line end removed, a line break still in the text means that more than one
    // line was printed.
    const QString line = outText.chopped(1);
    QVERIFY2(!line.contains('\n'), "more than the hash line on standard output");
    QVERIFY(IsAdminPasswordHash(line));
    QVERIFY(CheckAdminPasswordHash(line, password));
    // Prompts and notes go to the error stream, and they must not repeat the password.
    QVERIFY(!errText.contains(password));
}

// No window system is needed, so the tests also run on a machine without a display. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInstallSettings)
#include "tst_config_installsettings.moc"
