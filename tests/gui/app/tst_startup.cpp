// Start-up of the main window: login, working folders, database, logs,
// config.ini values and the state the window opens in.
#include "FormHarness.h"

#include "Error.h"
#include "LocalTable.h"
#include "PermissionBits.h"
#include "StorageAccount.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#ifdef Q_OS_WIN
#include "FileAccess_win.h"
#include "FileAcl_win.h"
#endif

using nimbrak::test::ExternalLock;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;

namespace {

// Start-up makes these folders in the program folder once a login is accepted. The tests use the
// list both ways: each one must be there after a good login, also when the database then fails to
// open, and none may be there after a refused one.
const QStringList kFolders = {QStringLiteral("EXCEL"), QStringLiteral("PLIKI_IN"), QStringLiteral("PLIKI_OUT"),
                              QStringLiteral("KOPIA")};

// The literal is read as UTF-8 before hashing, so a password with Polish letters reaches
// PasswordHash as real characters and not as single bytes.
QString hashOf(const char *password)
{
    return nimbrak::config::PasswordHash(QString::fromUtf8(password));
}

// Mail settings that make the window's mail box usable; nothing is sent here.
void setUpMail(FormHarness &h)
{
    // Call this before the window is started, because the window takes its settings when it is
    // constructed. Without these values CheckBoxMail is disabled and unticked whatever config.ini
    // says, as firstStartInEmptyFolder shows.
    h.settings.mailHost = QStringLiteral("poczta.example.test:587");
    h.settings.mailUser = QStringLiteral("autor");
    h.settings.mailPassword = QStringLiteral("haslo-poczty");
    h.settings.mailAddress = QStringLiteral("autor@example.test");
}

// A catalogue made by another process, rows inserted out of id order.
void makeCatalogue(const QString &dbPath)
{
    // Ids go in as 3, 1, 2, so a test that expects 1, 2, 3 checks the order of loading. Row 1 has
    // a 60-character topic, longer than the declared 50, which SQLite does not enforce. Rows 1 and
    // 2 have a NULL NazwaAzure, and row 2 carries Polish letters and a dash.
    nimbrak::test::runSqlExternally(
        dbPath, QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS azure (id INTEGER PRIMARY KEY AUTOINCREMENT, Temat CHAR[50], "
                    "SciezkaLokal CHAR[150],   NazwaAzure CHAR[50],   Opis CHAR[300]);"
                    "INSERT INTO azure VALUES (3,'trzeci','/p/c.txt','blob3.txt','opis 3');"
                    "INSERT INTO azure VALUES (1,'%1','/p/a.txt',NULL,'opis 1');"
                    "INSERT INTO azure VALUES (2,'drugi – zażółć','/p/b.txt',NULL,'opis 2');")
                    .arg(QString(60, QLatin1Char('T'))));
}

// A dialog stand-in whose password box fails, as a login step that throws.
class FailingLogin : public ScriptedDialogs {
public:
    // The base class runs first and its return value is dropped, so the exception comes after the
    // box was answered. A test using this class therefore still has to queue a password.
    QString password(const QString &caption, const QString &prompt) override
    {
        ScriptedDialogs::password(caption, prompt);
        throw nimbrak::Error(QStringLiteral("Nie udało się obliczyć skrótu hasła administratora."));
    }
};

// Holds this thread to the permission bits (tests run as root) and, while it
// lives, keeps the given folders and files read-only; both come back afterwards.
class ReadOnly {
public:
    explicit ReadOnly(const QStringList &paths) : m_paths(paths)
    {
        // Permissions are saved before they are changed, and one entry is appended for each path,
        // so m_saved.at(i) belongs to m_paths.at(i). The destructor relies on that pairing.
        for (const QString &path : m_paths) {
            m_saved << QFile::permissions(path);
            // A folder keeps its execute bits. Without them the files inside could not be reached
            // at all, and a test would see a failed read instead of a refused write.
            const bool dir = QFileInfo(path).isDir();
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther
                                            | (dir ? QFileDevice::ExeOwner | QFileDevice::ExeUser
                                                         | QFileDevice::ExeGroup | QFileDevice::ExeOther
                                                   : QFileDevice::Permissions()));
        }
        // This is taken last and given up first in the destructor, so the permission changes on
        // both sides run outside its effect.
        m_bits = std::make_unique<nimbrak::test::PermissionBitsApply>();
    }
    ~ReadOnly()
    {
        // The order matters: the permission-bit hold ends before the saved permissions are put
        // back. As a plain member it would still be in force while the loop below runs, since
        // members are destroyed only after the destructor's body.
        m_bits.reset();
        for (qsizetype i = 0; i < m_paths.size(); ++i)
            QFile::setPermissions(m_paths.at(i), m_saved.at(i));
    }
    // False when this user can still write there: the test cannot show anything then.
    bool holds() const
    {
        // One path that can still be written is enough to answer false. A folder is probed by
        // creating a file in it, a file by opening the file itself.
        for (const QString &path : m_paths) {
            QFile probe(QFileInfo(path).isDir() ? path + QStringLiteral("/.probe") : path);
            // Append keeps QFile from truncating, which WriteOnly alone would do. A file that
            // turns out to be writable thus keeps its content, and nothing is written to it.
            if (probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
                probe.close();
                // Only the file made for the probe is removed. When the path is itself a file,
                // probe stands for the real one and must stay.
                if (QFileInfo(path).isDir())
                    probe.remove();
                return false;
            }
        }
        return true;
    }

private:
    // Parallel to m_saved and never changed after construction.
    QStringList m_paths;
    QList<QFileDevice::Permissions> m_saved;
    // Held by pointer so that it can start after the constructor's loop and end before the
    // destructor's loop.
    std::unique_ptr<nimbrak::test::PermissionBitsApply> m_bits;
};

// The settings example of the settings reference (docs/settings.md), as a user would copy it.
QString settingsReferenceExample(QString *error)
{
    // Failure is reported through *error together with an empty return value. On success *error is
    // left alone, so the caller passes in an empty string and tests that.
    const QString source = nimbrak::test::envValue("NIMBRAK_SOURCE_DIR");
    if (source.isEmpty()) {
        *error = QStringLiteral("NIMBRAK_SOURCE_DIR is not set (CTest sets it to the source folder)");
        return QString();
    }
    // The text is decoded as UTF-8, so the positions below count characters and not bytes.
    const QString text = QString::fromUtf8(
        nimbrak::test::TempProgramDir::readFile(source + QStringLiteral("/docs/settings.md")));
    // The fence and the section name are searched for as one string, so an ini block that opens
    // with another section is passed over.
    const qsizetype start = text.indexOf(QStringLiteral("```ini\n[Storage]"));
    // The search for the closing fence begins at the opening one, so fences earlier in the
    // document do not count. A missing start gives -1 here too, and a single test of end covers
    // both failures.
    const qsizetype end = start < 0 ? -1 : text.indexOf(QStringLiteral("\n```"), start);
    if (end < 0) {
        *error = QStringLiteral("docs/settings.md holds no ```ini block starting with [Storage]");
        return QString();
    }
    // The 7 skips the opening fence line: three backticks, "ini" and the line break. The length
    // keeps the line break before the closing fence. With start 100 and end 300, mid(107, 194)
    // takes characters 107 to 300, and 300 is that line break.
    return text.mid(start + 7, end - start - 6);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows for
// the slot of the same name. Each test builds its own FormHarness, so no test depends on what
// another left behind. Where a test starts the window twice on one harness, it does so to see what
// the first run stored.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void firstStartInEmptyFolder();
    void login_data();
    void login();
    void firstRunPasswordCannotBeWritten();
    void loginThatThrowsEndsTheProgram();
    void settingsReferenceExampleStarts();
    void mailFlagAtStartup_data();
    void mailFlagAtStartup();
    void mailCheckBoxStoresFlag();
    void configInReadOnlyFolder();
    void failedMailWriteShowsStoredState_data();
    void failedMailWriteShowsStoredState();
    void tableName_data();
    void tableName();
    void tableNameWithoutKey();
    void brokenDatabase_data();
    void brokenDatabase();
    void readOnlyDatabase();
    void lockedDatabase_data();
    void lockedDatabase();
    void existingCatalogueOpensOnFirstRow();
    void navigatorsAndClicksMoveCurrentRow();
    void controls_data();
    void controls();
    void gridsLook();
    void escapeClicksButton20OnlyWhereUsable();
    void addLogReachesEveryLogAndScrolls();
};

void TestStartup::firstStartInEmptyFolder()
{
    FormHarness h;
    // Two answers are needed, because a program folder without config.ini asks first for a new
    // password and then for a login with it. Both are the same text here, so the login must
    // succeed against the hash stored a moment before.
    h.dialogs.answerPassword(QStringLiteral("nowe hasło"));
    h.dialogs.answerPassword(QStringLiteral("nowe hasło"));
    TForm2 *form = h.start();

    const QList<ScriptedDialogs::Shown> shown = h.dialogs.shown();
    // The count is checked before the elements are read. QCOMPARE leaves the function when it
    // fails, so shown[0] to shown[2] are reached only when they exist.
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[0].kind, ScriptedDialogs::Password);
    QCOMPARE(shown[0].caption, QStringLiteral("Ustaw hasło"));
    QCOMPARE(shown[0].text, QStringLiteral("Podaj nowe hasło:"));
    QCOMPARE(shown[1].kind, ScriptedDialogs::Message);
    QCOMPARE(shown[1].text, QStringLiteral("Hasło zapisane."));
    QCOMPARE(shown[2].kind, ScriptedDialogs::Password);
    QCOMPARE(shown[2].caption, QStringLiteral("Logowanie"));
    QCOMPARE(shown[2].text, QStringLiteral("Podaj hasło:"));

    QVERIFY(!form->TerminateRequested());
    QCOMPARE(form->AdminMode(), QLatin1Char('N'));
    QCOMPARE(form->windowTitle(), QStringLiteral("Nimbrak;    autor: Zbrowik;    ver: 1.05"));
    for (const QString &folder : kFolders)
        QVERIFY2(QFileInfo(h.dir.path(folder)).isDir(), qPrintable(folder));
    // The database lives in the working directory, not beside the program.
    QVERIFY(QFileInfo(h.dbPath()).isFile());
    // The same file name must not turn up in the program folder; the harness keeps the working
    // directory apart from it so that the two can be told from each other.
    QVERIFY(!QFileInfo::exists(h.dir.path(QStringLiteral("azurelok.db"))));

    // Each log starts with its own widget name as a line of text. Exactly one further line shows
    // that the start-up message went to each log once and that nothing else was reported.
    for (const QString &log : FormHarness::logNames())
        QCOMPARE(h.logLines(qPrintable(log)),
                 QStringList({log, QStringLiteral("Baza danych i lokalna tabela [azure] gotowe.")}));

    // The brackets stay although no table name is stored. This differs from a start-up that stops
    // early, where the title has no brackets at all (see brokenDatabase).
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), QStringLiteral("Tablica Azure: []"));
    QCOMPARE(form->TablicaMain, QString());
    QCOMPARE(h.dm->TableName(), QString());
    // No mail settings: the box is off and says why, the flag keeps its default.
    QVERIFY(!h.widget<QCheckBox>("CheckBoxMail")->isChecked());
    QVERIFY(!h.widget<QCheckBox>("CheckBoxMail")->isEnabled());
    QCOMPARE(h.widget<QLabel>("LabelMailStan")->text(),
             QStringLiteral("Poczta nie jest skonfigurowana (brak [Mail] w nimbrak-settings.ini)"));
    // The flag in memory is "T" although the box is off. The box shows whether mail can be used,
    // while the flag holds what would apply.
    QCOMPARE(form->MailOnExport(), QStringLiteral("T"));

    nimbrak::config::IniFile ini(h.configPath());
    // The default "brak" can come back only if the key is absent, so this proves that start-up
    // wrote no mail key. With mail settings present, the same missing key is written as "T" (see
    // mailFlagAtStartup).
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("mail"), QStringLiteral("brak")),
             QStringLiteral("brak"));
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("PassHash")), hashOf("nowe hasło"));
    // Both buttons are for the administrator. The password just set is the ordinary user's, so
    // they stay disabled.
    QVERIFY(!h.widget<QPushButton>("Button20")->isEnabled());
    QVERIFY(!h.widget<QPushButton>("Button21")->isEnabled());
    QCOMPARE(h.widget<QTabWidget>("PageControl1")->currentWidget(), h.widget("TabSheetDaneDoWysylki"));
    QCOMPARE(form->ClientDataSet1->RecordCount(), 0);
    QCOMPARE(form->ClientDataSet2->RecordCount(), 0);
    QVERIFY(h.sound.played.isEmpty());
    // Zero unused answers means that both queued passwords were really asked for.
    QCOMPARE(h.dialogs.unusedAnswers(), 0);
}

void TestStartup::login_data()
{
    // The column admin matters only in accepted rows. login() returns before using it when the
    // password is refused.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("admin");

    const QByteArray user = "[Security]\nPassHash=" + hashOf(FormHarness::kUserPassword).toLatin1() + "\n";
    QTest::newRow("ordinary user") << user << QString::fromUtf8(FormHarness::kUserPassword) << true << false;
    QTest::newRow("administrator") << user << QString::fromLatin1(FormHarness::kAdminPassword) << true << true;
    QTest::newRow("wrong password") << user << QStringLiteral("nie to") << false << false;
    // An empty config.ini is not the same as a missing one: it leads straight to the login box,
    // with no password set-up. The administrator still gets in, because that hash does not come
    // from config.ini.
    QTest::newRow("empty file, administrator") << QByteArray() << QString::fromLatin1(FormHarness::kAdminPassword)
                                               << true << true;
    // With no hash stored, an empty entry is refused. It is accepted only when the hash of the
    // empty password was stored, as in the Cancel row further down.
    QTest::newRow("empty file, any other password") << QByteArray() << QString() << false << false;
    // The key stands before any section header, so it is not found under [Security] and the right
    // password is refused.
    QTest::newRow("key outside any section")
        << "PassHash=" + hashOf(FormHarness::kUserPassword).toLatin1() + "\n"
        << QString::fromUtf8(FormHarness::kUserPassword) << false << false;
    // Section and key names are matched without regard to letter case, unlike the stored hash in
    // the next row.
    QTest::newRow("names in other letter case")
        << "[SECURITY]\npasshash=" + hashOf(FormHarness::kUserPassword).toLatin1() + "\n"
        << QString::fromUtf8(FormHarness::kUserPassword) << true << false;
    // The comparison of hashes is exact. The right password is refused when the stored text
    // differs from the computed one only in letter case.
    QTest::newRow("stored hash in lower case")
        << "[Security]\nPassHash=" + hashOf(FormHarness::kUserPassword).toLower().toLatin1() + "\n"
        << QString::fromUtf8(FormHarness::kUserPassword) << false << false;
    // The entry differs from the stored password in three letters but has the same length and the
    // same plain letters in the same places. Letters outside the hash's character set all count as
    // one replacement, so the two hashes are equal and the login succeeds.
    QTest::newRow("Polish letters hash as ?") << "[Security]\nPassHash=" + hashOf("zażółć").toLatin1() + "\n"
                                              << QStringLiteral("za\u00e9\u00e9\u00e9\u0107") << true << false;
    QTest::newRow("Cancel with the empty password stored")
        << "[Security]\nPassHash=" + hashOf("").toLatin1() + "\n" << QString() << true << false;
    // The administrator's password is accepted whatever hash the user has stored, so a forgotten
    // user password does not shut the administrator out.
    QTest::newRow("administrator with another hash stored")
        << "[Security]\nPassHash=" + hashOf("inne").toLatin1() + "\n"
        << QString::fromLatin1(FormHarness::kAdminPassword) << true << true;
}

void TestStartup::login()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, entered);
    QFETCH(bool, accepted);
    QFETCH(bool, admin);

    FormHarness h;
    // The file is written even when config is empty. Its existence is what keeps start-up out of
    // the password set-up, so one queued answer is enough.
    h.dir.writeFile(h.configPath(), config);
    h.dialogs.answerPassword(entered);
    TForm2 *form = h.start();

    // Exactly one box, with the login caption, shows that there was no set-up step and no second
    // try after a wrong password.
    QCOMPARE(h.dialogs.shown(ScriptedDialogs::Password).size(), 1);
    QCOMPARE(h.dialogs.shown(ScriptedDialogs::Password).at(0).caption, QStringLiteral("Logowanie"));
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    QCOMPARE(form->TerminateRequested(), !accepted);
    if (!accepted) {
        QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message),
                 QStringList({QStringLiteral("Błędne hasło! Program zostanie zamknięty.")}));
        QCOMPARE(form->AdminMode(), QLatin1Char('N'));
        // Nothing is made or written for someone who did not log in: no
        // folders (so no backup either), no database, config.ini untouched.
        for (const QString &folder : kFolders)
            QVERIFY2(!QFileInfo::exists(h.dir.path(folder)), qPrintable(folder));
        QVERIFY(!QFileInfo::exists(h.dbPath()));
        // The whole file is compared byte for byte, so even a rewrite that kept the values but
        // changed the layout would be noticed.
        QCOMPARE(nimbrak::test::TempProgramDir::readFile(h.configPath()), config);
        QVERIFY(!form->isVisible());
        for (const QString &log : FormHarness::logNames())
            QCOMPARE(h.logLines(qPrintable(log)), QStringList{log});
        // The checks below describe a window that finished starting, so refused rows stop here.
        return;
    }
    QVERIFY(h.dialogs.texts(ScriptedDialogs::Message).isEmpty());
    QCOMPARE(form->AdminMode(), admin ? QLatin1Char('T') : QLatin1Char('N'));
    // The two buttons follow the administrator flag exactly, so an ordinary login must leave them
    // disabled.
    QCOMPARE(h.widget<QPushButton>("Button20")->isEnabled(), admin);
    QCOMPARE(h.widget<QPushButton>("Button21")->isEnabled(), admin);
    QVERIFY(QFileInfo(h.dbPath()).isFile());
}

void TestStartup::firstRunPasswordCannotBeWritten()
{
    FormHarness h;
    // ProgramDir under a plain file: config.ini can be neither found nor created.
    h.dir.writeFile(h.dir.path(QStringLiteral("blocker")), "not a folder");
    // The trailing slash is needed: file names are appended straight to programDir, which gives
    // ".../blocker/config.ini" in the error text checked below.
    const QString blocked = h.dir.path(QStringLiteral("blocker/"));
    h.dialogs.answerPassword(QStringLiteral("nowe"));
    // The context is built by hand because the program folder here is not the harness's own. The
    // dialogs and the sound still belong to the harness and are passed as pointers, so h has to
    // outlive the form; being declared first, it does.
    AppContext ctx;
    ctx.programDir = blocked;
    ctx.settings = h.settings;
    ctx.dialogs = &h.dialogs;
    ctx.sound = &h.sound;
    // The form receives a pointer to dm. Locals are destroyed in reverse order, so declaring dm
    // first keeps it alive until the form is gone.
    TDataModule1 dm{nimbrak::cloud::StorageAccount()};
    TForm2 form(&dm, ctx);

    QVERIFY(form.TerminateRequested());
    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(errors.size(), 1);
    // The message shows the path in the platform's own form, so the expected text is converted in
    // the same way. Otherwise the test would fail on Windows over slashes alone.
    QVERIFY2(errors.at(0).contains(QDir::toNativeSeparators(blocked + QStringLiteral("config.ini"))),
             qPrintable(errors.at(0)));
    // No "Hasło zapisane." and no login after a failed set-up.
    QVERIFY(h.dialogs.texts(ScriptedDialogs::Message).isEmpty());
    // Only the set-up box appeared. Had the program gone on to the login, there would be a second
    // password box.
    QCOMPARE(h.dialogs.shown(ScriptedDialogs::Password).size(), 1);
    QVERIFY(!QFileInfo::exists(h.dbPath()));
}

void TestStartup::loginThatThrowsEndsTheProgram()
{
    FormHarness h;
    // With a user hash already stored, the only password box is the login itself, so the exception
    // is raised there and not in the set-up.
    h.writeUserConfig();
    const QByteArray config = nimbrak::test::TempProgramDir::readFile(h.configPath());
    // This object takes the place of h.dialogs, so the checks below must read what it recorded.
    // The harness's own dialogs see nothing in this test.
    FailingLogin dialogs;
    dialogs.answerPassword(QString::fromUtf8(FormHarness::kUserPassword));
    AppContext ctx;
    ctx.programDir = h.dir.programDir();
    ctx.settings = h.settings;
    ctx.dialogs = &dialogs;
    ctx.sound = &h.sound;
    TDataModule1 dm{nimbrak::cloud::StorageAccount()};
    TForm2 form(&dm, ctx);

    // The error is shown, and the window is as after a wrong password: never usable.
    QCOMPARE(dialogs.texts(ScriptedDialogs::Error),
             QStringList{QStringLiteral("Nie udało się obliczyć skrótu hasła administratora.")});
    QVERIFY(form.TerminateRequested());
    // The administrator flag keeps its starting value, since the exception arrives before any
    // password has been compared.
    QCOMPARE(form.AdminMode(), QLatin1Char('N'));
    for (const QString &folder : kFolders)
        QVERIFY2(!QFileInfo::exists(h.dir.path(folder)), qPrintable(folder));
    QVERIFY(!QFileInfo::exists(h.dbPath()));
    QCOMPARE(nimbrak::test::TempProgramDir::readFile(h.configPath()), config);
}

void TestStartup::settingsReferenceExampleStarts()
{
    QString error;
    QString example = settingsReferenceExample(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The placeholders a user replaces; anything else in angle brackets is a new
    // placeholder this test does not know yet.
    const QList<std::pair<QString, QString>> fill = {
        {QStringLiteral("<account key>"), QString::fromLatin1(QByteArray(64, '\x5a').toBase64())},
        {QStringLiteral("<mail user>"), QStringLiteral("nimbrak")},
        {QStringLiteral("<mail password>"), QStringLiteral("tajne-haslo-poczty")},
        {QStringLiteral("<administrator password hash>"), FormHarness::adminHash()},
        {QStringLiteral("<13 characters>"), QString::fromLatin1(FormHarness::kTableNameKey)},
    };
    // Each placeholder must really occur in the text. If the reference drops or renames one, the
    // test stops here instead of passing with a replacement that did nothing.
    for (const auto &[placeholder, value] : fill) {
        QVERIFY2(example.contains(placeholder),
                 qPrintable(QStringLiteral("no %1 in the reference's example").arg(placeholder)));
        example.replace(placeholder, value);
    }
    QVERIFY2(!example.contains(QLatin1Char('<')), qPrintable(QStringLiteral("unfilled placeholder:\n") + example));

    FormHarness h;
    const QString file = h.dir.path(nimbrak::config::InstallSettings::fileName());
    h.dir.writeFile(file, example.toUtf8());
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
#ifdef Q_OS_WIN
    QVERIFY(nimbrak::test::SetReadAcl(file, false, false)); // there the access list is what others read by
    if (nimbrak::test::WineKeepsNoAcl(file, nimbrak::config::ReadableByOthersAcl))
        QSKIP("Wine keeps no access list set on a file a rename put in place (it shows one made from the "
              "Unix mode bits)");
#endif

    nimbrak::config::InstallSettings settings;
    try {
        // The environment passed in is empty, so variables set on the machine that runs the test
        // cannot supply or replace a value. What is loaded comes from the file.
        settings = nimbrak::config::InstallSettings::load(h.dir.programDir(), QProcessEnvironment());
    } catch (const nimbrak::Error &e) {
        QFAIL(qPrintable(QStringLiteral("the reference's example is refused: ") + e.message()));
    }

    // Every value is what the example writes after its "=", and nothing more.
    QString section;
    // The keys have the form section/name, the same form the loop below builds from the example's
    // lines. A new setting needs an entry here as well as a line in the reference.
    const QMap<QString, QString> loaded = {
        {QStringLiteral("Storage/ConnectionString"), settings.storageConnectionString},
        {QStringLiteral("Storage/Container"), settings.storageContainer},
        {QStringLiteral("Storage/CaFile"), settings.storageCaFile},
        {QStringLiteral("Mail/Host"), settings.mailHost},
        {QStringLiteral("Mail/User"), settings.mailUser},
        {QStringLiteral("Mail/Password"), settings.mailPassword},
        {QStringLiteral("Mail/Address"), settings.mailAddress},
        {QStringLiteral("Mail/CaFile"), settings.mailCaFile},
        {QStringLiteral("Admin/PasswordHash"), settings.adminPasswordHash},
        {QStringLiteral("Security/TableNameKey"), settings.tableNameKey},
        {QStringLiteral("Info/Phone"), settings.infoPhone},
        {QStringLiteral("Info/Email"), settings.infoEmail},
    };
    QStringList seen;
    // Each line is handled by its first character. A header such as [Storage] sets the section:
    // the bracket closes at index 8, so mid(1, 7) gives "Storage". Headers and lines starting with
    // ";" are then skipped, and the rest must be name=value.
    for (const QString &line : example.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('[')))
            section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
        if (line.startsWith(QLatin1Char('[')) || line.startsWith(QLatin1Char(';')))
            continue;
        // Only the first "=" splits the line. The account key is 64 bytes in Base64, which ends in
        // "==", and those signs have to stay in the value. A line without "=" gives -1, so left()
        // returns the whole line and the name lookup below fails.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString name = section + QLatin1Char('/') + line.left(eq);
        QVERIFY2(loaded.contains(name),
                 qPrintable(QStringLiteral("the reference names an unknown setting: ") + name));
        QCOMPARE(loaded.value(name), line.mid(eq + 1));
        seen << name;
    }
    // The loop proves that each documented setting is known. The equal counts add the other
    // direction: a setting that is loaded but missing from the reference makes the numbers differ.
    QCOMPARE(seen.size(), loaded.size());
    QCOMPARE(settings.mailAddress, QStringLiteral("me@example.com"));
    // The example names this key with nothing after the "=", and an empty value must stay empty
    // and not turn into a default path.
    QCOMPARE(settings.storageCaFile, QString());
    QCOMPARE(nimbrak::cloud::StorageAccount::fromConnectionString(settings.storageConnectionString).accountName,
             QStringLiteral("myaccount"));

    // And the program starts with it: the administrator's login, the table name kept and read back.
    h.settings = settings;
    // config.ini gets the user's hash here, because the second start further down logs in as that
    // user.
    h.writeUserConfig();
    h.dialogs.answerPassword(QString::fromLatin1(FormHarness::kAdminPassword));
    TForm2 *form = h.start();
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    QCOMPARE(form->AdminMode(), QLatin1Char('T'));
    // The name is stored with the key taken from the example and read back by the second start
    // with the same key. A different key would give a different name, so the last check covers the
    // key's whole way through the settings file.
    form->WriteTableName(h.configPath(), QStringLiteral("TabelaReadme"), settings.tableNameKey);
    h.dialogs.answerPassword(QString::fromUtf8(FormHarness::kUserPassword));
    form = h.start();
    QCOMPARE(form->TablicaMain, QStringLiteral("TabelaReadme"));
}

void TestStartup::mailFlagAtStartup_data()
{
    // The column rewritten says whether start-up changes config.ini. In this table that happens
    // only in the rows that end with the box ticked.
    QTest::addColumn<QByteArray>("mailLine");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("mailOnExport");
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("N") << QByteArray("mail=N\n") << false << QStringLiteral("N") << false;
    // The flag is compared exactly: "t" is kept as it is, but it does not tick the box.
    QTest::newRow("lower-case t") << QByteArray("mail=t\n") << false << QStringLiteral("t") << false;
    QTest::newRow("empty value") << QByteArray("mail=\n") << false << QString() << false;
    // Only the first character is used, so "Tak" becomes "T". Start-up then stores the short form,
    // which is why this row counts as rewritten.
    QTest::newRow("longer value, first character only") << QByteArray("mail=Tak\n") << true
                                                          << QStringLiteral("T") << true;
    // A missing key means mail is on, and start-up writes that default into the file.
    QTest::newRow("absent: T") << QByteArray() << true << QStringLiteral("T") << true;
}

void TestStartup::mailFlagAtStartup()
{
    QFETCH(QByteArray, mailLine);
    QFETCH(bool, ticked);
    QFETCH(QString, mailOnExport);
    QFETCH(bool, rewritten);

    FormHarness h;
    setUpMail(h);
    h.writeUserConfig(mailLine);
    // Read before the start, so the comparison below sees whatever start-up did to the file.
    const QByteArray before = nimbrak::test::TempProgramDir::readFile(h.configPath());
    TForm2 *form = h.startAsUser();

    QCOMPARE(h.widget<QCheckBox>("CheckBoxMail")->isChecked(), ticked);
    QCOMPARE(form->MailOnExport(), mailOnExport);
    const QByteArray after = nimbrak::test::TempProgramDir::readFile(h.configPath());
    // After a rewrite only the value is compared, because the layout may change. When no rewrite
    // is expected, the file has to be identical to the last byte.
    if (rewritten)
        QCOMPARE(nimbrak::config::IniFile(h.configPath()).readString(QStringLiteral("Security"), QStringLiteral("mail")),
                 QStringLiteral("T"));
    else
        QCOMPARE(after, before);
}

void TestStartup::mailCheckBoxStoresFlag()
{
    FormHarness h;
    setUpMail(h);
    h.writeUserConfig("mail=N\n");
    TForm2 *form = h.startAsUser();
    auto *box = h.widget<QCheckBox>("CheckBoxMail");
    // One IniFile object serves both reads although the window changes the file in between. Each
    // readString therefore has to return what is in the file at that moment.
    nimbrak::config::IniFile ini(h.configPath());

    box->click();
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("mail")), QStringLiteral("T"));
    QCOMPARE(form->MailOnExport(), QStringLiteral("T"));
    box->click();
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("mail")), QStringLiteral("N"));
    QCOMPARE(form->MailOnExport(), QStringLiteral("N"));
    // The other keys survive the rewrites.
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("PassHash")),
             hashOf(FormHarness::kUserPassword));
}

void TestStartup::configInReadOnlyFolder()
{
    FormHarness h;
    setUpMail(h);
    h.writeUserConfig();
    // programDir() ends with a separator, and chopped(1) removes it to leave the plain folder
    // path.
    const QString folder = h.dir.programDir().chopped(1);
    // Hidden entries are listed as well, so that a left-over temporary file with a leading dot
    // would show up in the final comparison. config.ini is already in the list.
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    TForm2 *form = nullptr;
    {
        // The folder takes no new file (so no temporary file either); config.ini itself may be written.
        ReadOnly lock({folder});
        NIMBRAK_REQUIRE_REFUSED_FOLDER(lock.holds(), "the read-only folder still takes new files");
        form = h.startAsUser();
        QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
        // writeUserConfig() stored no mail line here, so start-up itself must write the default
        // "T". This shows that the first write works in a folder that takes no new file.
        QCOMPARE(nimbrak::config::IniFile(h.configPath()).readString(QStringLiteral("Security"), QStringLiteral("mail")),
                 QStringLiteral("T"));

        h.widget<QCheckBox>("CheckBoxMail")->click();
        QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
        QCOMPARE(form->MailOnExport(), QStringLiteral("N"));
    }
    // Read again after the lock is gone: the value written under the lock must be the one on disk,
    // and the password hash must have survived both writes.
    nimbrak::config::IniFile ini(h.configPath());
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("mail")), QStringLiteral("N"));
    QCOMPARE(ini.readString(QStringLiteral("Security"), QStringLiteral("PassHash")), hashOf(FormHarness::kUserPassword));
    // Nothing left behind: no temporary file, no working folder in a folder that takes none.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void TestStartup::failedMailWriteShowsStoredState_data()
{
    // The column ticked is the state both before the click and after the failed write.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("stored N, ticking fails") << QByteArray("N") << false;
    QTest::newRow("stored T, unticking fails") << QByteArray("T") << true;
}

void TestStartup::failedMailWriteShowsStoredState()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, ticked);

    FormHarness h;
    setUpMail(h);
    h.writeUserConfig("mail=" + stored + "\n");
    TForm2 *form = h.startAsUser();
    auto *box = h.widget<QCheckBox>("CheckBoxMail");
    QCOMPARE(box->isChecked(), ticked);
    const QByteArray before = nimbrak::test::TempProgramDir::readFile(h.configPath());
    {
        // Both are locked on purpose. With only the folder read-only, config.ini can still be
        // written in place, as configInReadOnlyFolder shows. With only the file read-only, a
        // folder that takes changes could still let it be replaced.
        ReadOnly lock({h.dir.programDir().chopped(1), h.configPath()});
        NIMBRAK_REQUIRE_REFUSED(lock.holds(), "config.ini can still be written");
        // click() flips the box before the window tries to store the flag. After the failure the
        // window must put the box back, which is what the checks below look for.
        box->click();
    }
    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    // Exactly one error is allowed. Putting the box back changes its state again, and that change
    // must not start a second attempt to write.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).contains(h.configPath()), qPrintable(errors.at(0)));
    QCOMPARE(box->isChecked(), ticked);
    QCOMPARE(form->MailOnExport(), QString::fromLatin1(stored));
    QCOMPARE(nimbrak::test::TempProgramDir::readFile(h.configPath()), before);

    // Once the file can be written again, the box works as before.
    box->click();
    // This click runs after the lock has been released, so the state that failed before is now
    // reached: a stored N becomes T and a stored T becomes N.
    QCOMPARE(box->isChecked(), !ticked);
    QCOMPARE(form->MailOnExport(), ticked ? QStringLiteral("N") : QStringLiteral("T"));
}

void TestStartup::tableName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("ToDoTabela1");
    // One "T" and 62 times "x" make 63 characters.
    QTest::newRow("63 characters") << QStringLiteral("T") + QString(62, QLatin1Char('x'));
    QTest::newRow("Polish letters") << QStringLiteral("Tabelażółć");
}

void TestStartup::tableName()
{
    QFETCH(QString, name);
    FormHarness h;
    h.writeUserConfig();
    {
        h.startAsUser();
        // The first run only stores the name. The window started below has to read it from
        // config.ini, so the check covers the file and not a value left in memory.
        h.form->WriteTableName(h.configPath(), name, QString::fromLatin1(FormHarness::kTableNameKey));
    }
    const QString stored = nimbrak::config::IniFile(h.configPath()).readString(QStringLiteral("Security"),
                                                                               QStringLiteral("NazTab"));
    QCOMPARE(stored.size(), 4 * ((name.toUtf8().size() + 2) / 3));
    // The name must not be readable in config.ini.
    QVERIFY(!stored.contains(name));

    TForm2 *form = h.startAsUser();
    QCOMPARE(form->TablicaMain, name);
    QCOMPARE(h.dm->TableName(), name);
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), QStringLiteral("Tablica Azure: [") + name + QStringLiteral("]"));
}

void TestStartup::tableNameWithoutKey()
{
    FormHarness h;
    // A stored value that is not Base64 at all: a wrong name, no error, nothing rewritten.
    h.writeUserConfig("NazTab=***to nie jest base64***\n");
    const QByteArray before = nimbrak::test::TempProgramDir::readFile(h.configPath());
    TForm2 *form = h.startAsUser();
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    // The expected name is worked out with the same function and key, because undecodable input
    // gives a result that cannot usefully be written down here. The test asks only that the window
    // shows that result and raises no error.
    const QString expected = nimbrak::config::UnscrambleTableName(QStringLiteral("***to nie jest base64***"),
                                                                  QString::fromLatin1(FormHarness::kTableNameKey));
    QCOMPARE(form->TablicaMain, expected);
    // Nothing is added at start-up (no mail settings, so no mail key); the stored value stays as it was.
    QCOMPARE(nimbrak::test::TempProgramDir::readFile(h.configPath()), before);

    // Without a configured key: an empty name, said in the logs, and writing refused.
    h.settings.tableNameKey.clear();
    // The stored value is a proper one this time, so the empty name that follows can come only
    // from the missing key.
    h.writeUserConfig("NazTab=" + nimbrak::config::ScrambleTableName(QStringLiteral("Tabela"),
                                                                      QString::fromLatin1(FormHarness::kTableNameKey))
                                      .toLatin1()
                      + "\n");
    form = h.startAsUser();
    QCOMPARE(form->TablicaMain, QString());
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), QStringLiteral("Tablica Azure: []"));
    const QStringList tail = h.logTail("MemoLogTech");
    // logTail() leaves out the heading line that logLines() returns first. The size is tested
    // before at(1) is read, so a log that is too short fails the check instead of ending the
    // program.
    QVERIFY2(tail.size() == 2 && tail.at(1).contains(QStringLiteral("TableNameKey")), qPrintable(tail.join('\n')));
    try {
        // The exception is the expected outcome. If the call returns, QFAIL ends the test at once;
        // if it throws, the message must mention the key.
        form->WriteTableName(h.configPath(), QStringLiteral("Inna"), QString());
        QFAIL("writing the table name without a key must fail");
    } catch (const nimbrak::Error &e) {
        QVERIFY2(e.message().contains(QStringLiteral("klucza")), qPrintable(e.message()));
    }
    // The refusal has to come before anything is written, so the new name may not appear in the
    // file.
    QVERIFY(!nimbrak::test::TempProgramDir::readFile(h.configPath()).contains("Inna"));
}

void TestStartup::brokenDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("admin");
    QTest::newRow("file that is not a database") << QStringLiteral("garbage") << false;
    QTest::newRow("not a database, administrator") << QStringLiteral("garbage") << true;
    QTest::newRow("database name taken by a folder") << QStringLiteral("folder") << false;
}

void TestStartup::brokenDatabase()
{
    QFETCH(QString, kind);
    QFETCH(bool, admin);

    FormHarness h;
    const QByteArray garbage = QByteArray("To nie jest baza danych, tylko zwykły tekst.\n").repeated(40);
    // A folder under the database's name makes opening fail, while a text file can be opened and
    // fails only when SQLite looks at its content. The two kinds therefore stop start-up at
    // different steps.
    if (kind == QLatin1String("garbage"))
        h.dir.writeFile(h.dbPath(), garbage);
    else
        QVERIFY(QDir().mkpath(h.dbPath()));
    // Both a table name and mail=T are stored, so the empty values checked below show that
    // start-up stopped before reading them and not that there was nothing to read.
    h.writeUserConfig("NazTab=" + nimbrak::config::ScrambleTableName(QStringLiteral("Tabela"),
                                                                      QString::fromLatin1(FormHarness::kTableNameKey))
                                      .toLatin1()
                      + "\nmail=T\n");
    h.dialogs.answerPassword(admin ? QString::fromLatin1(FormHarness::kAdminPassword)
                                   : QString::fromUtf8(FormHarness::kUserPassword));
    TForm2 *form = h.start();

    // One error box; the window opens in the state reached at the failing step.
    // A file that is not a database opens (step 5), fails to take the table
    // with its own log line (step 6), and stops start-up where it is first read
    // (step 9). A folder cannot even be opened (step 5).
    const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
    QCOMPARE(errors.size(), 1);
    const bool garbageFile = kind == QLatin1String("garbage");
    QCOMPARE(errors.at(0), garbageFile ? QStringLiteral("file is not a database.")
                                       : QStringLiteral("unable to open database file."));
    // Only the text file gets as far as the table step, which writes its own log line. For the
    // folder the log stays empty apart from its heading, and the error box is the only report.
    QCOMPARE(h.logTail("MemoLog"),
             garbageFile ? QStringList{QStringLiteral("Błąd inicjalizacji: lokalnej tablicy: azure file is not a database")}
                         : QStringList());
    QCOMPARE(h.dialogs.shown(ScriptedDialogs::Error).at(0).caption, QStringLiteral("Nimbrak"));
    QVERIFY(!form->TerminateRequested());
    // The folders are made before the database is opened, so they exist in spite of the failure.
    for (const QString &folder : kFolders)
        QVERIFY(QFileInfo(h.dir.path(folder)).isDir());
    // This holds in the administrator's row too: the buttons are enabled only after the step that
    // failed.
    QVERIFY(!h.widget<QPushButton>("Button20")->isEnabled());
    QVERIFY(!h.widget<QPushButton>("Button21")->isEnabled());
    QVERIFY(!h.widget<QCheckBox>("CheckBoxMail")->isChecked());
    // An empty flag means that it was never read. After a complete start without a mail key it
    // would be "T".
    QCOMPARE(form->MailOnExport(), QString());
    QCOMPARE(form->TablicaMain, QString());
    // The title has no brackets because the step that writes the table name into it was not
    // reached. An empty name after a complete start gives "[]".
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), QStringLiteral("Tablica Azure"));
    QCOMPARE(h.widget<QTabWidget>("PageControl1")->currentWidget(), h.widget("TabSheetDaneDoWysylki"));

    // The window stays usable: an add reports its failure in the logs.
    h.widget<QLineEdit>("EdtTemat")->setText(QStringLiteral("temat"));
    h.dir.writeFile(h.dir.path(QStringLiteral("BRAK_PLIKU.TXT")), "brak");
    h.dialogs.answerConfirm(true);
    h.widget<QPushButton>("Button1")->click();
    // Only the start of the line is compared, since the database's own message at the end is not
    // the same for both kinds.
    QVERIFY2(h.logTail("MemoLog").last().startsWith(QStringLiteral("Błąd dodania rekordu do lokalnej tablicy [azure] ")),
             qPrintable(h.logTail("MemoLog").join('\n')));
    // Still the one error from start-up: a failed add is reported in the logs and opens no further
    // error box.
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Error).size(), 1);

    // Nothing already stored is lost.
    if (kind == QLatin1String("garbage"))
        QCOMPARE(nimbrak::test::TempProgramDir::readFile(h.dbPath()), garbage);
    else
        QVERIFY(QFileInfo(h.dbPath()).isDir());
}

void TestStartup::readOnlyDatabase()
{
    FormHarness h;
    makeCatalogue(h.dbPath());
    const QByteArray before = nimbrak::test::TempProgramDir::readFile(h.dbPath());
    h.writeUserConfig("NazTab=" + nimbrak::config::ScrambleTableName(QStringLiteral("Tabela"),
                                                                      QString::fromLatin1(FormHarness::kTableNameKey))
                                      .toLatin1()
                      + "\nmail=N\n");
    h.dir.writeFile(h.dir.path(QStringLiteral("BRAK_PLIKU.TXT")), "brak");

    // Only the database file is locked; its folder still takes new files. The lock lasts until the
    // test ends and is declared after h, so the permissions come back before the harness is
    // destroyed.
    ReadOnly lock({h.dbPath()});
    NIMBRAK_REQUIRE_REFUSED(lock.holds(), "azurelok.db can still be written");
    TForm2 *form = h.startAsUser();

    // It opens as any catalogue does: no error, the grid loaded, the table name read.
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    QCOMPARE(h.logTail("MemoLog"), QStringList{QStringLiteral("Baza danych i lokalna tabela [azure] gotowe.")});
    QCOMPARE(form->ClientDataSet1->RecordCount(), 3);
    // RecNo() counts from 0, so this is the first row.
    QCOMPARE(form->ClientDataSet1->RecNo(), 0);
    QCOMPARE(form->TablicaMain, QStringLiteral("Tabela"));
    QCOMPARE(h.dm->TableName(), QStringLiteral("Tabela"));
    QCOMPARE(h.widget<QGroupBox>("GroupBox6")->title(), QStringLiteral("Tablica Azure: [Tabela]"));
    QCOMPARE(form->MailOnExport(), QStringLiteral("N"));

    // Only adding and deleting fail, each with its own line.
    h.widget<QLineEdit>("EdtTemat")->setText(QStringLiteral("nowy"));
    h.dialogs.answerConfirm(true);
    h.widget<QPushButton>("Button1")->click();
    QCOMPARE(h.logTail("MemoLog").last(),
             QStringLiteral("Błąd dodania rekordu do lokalnej tablicy [azure] attempt to write a readonly database"));

    // Moves to the third row, so the delete below is tried on a row other than the one the window
    // opened on.
    form->ClientDataSet1->Last();
    h.dialogs.answerConfirm(true);
    form->findChild<QAction *>(QStringLiteral("Kasowaniepodwietlonegowiersza1"))->trigger();
    QCOMPARE(h.logTail("MemoLog").last(),
             QStringLiteral("Błąd podczas usuwania rekordu w bazie : attempt to write a readonly database"));
    // One delete gives two reports: the failed removal goes to the logs, and the reset of the id
    // counter, still tried after it, fails in a message box of its own.
    QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Błąd zerowania licznkia w SQLite: attempt to write a readonly database")});
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    // The failed delete must not take the row out of the grid either, so all three rows are still
    // shown.
    QCOMPARE(form->ClientDataSet1->RecordCount(), 3);
    QCOMPARE(nimbrak::test::TempProgramDir::readFile(h.dbPath()), before);
}

void TestStartup::lockedDatabase_data()
{
    // A positive holdSeconds ends the lock by itself while start-up is waiting. With 0.0 the lock
    // stays until release() is called, and that comes only after the window has started.
    QTest::addColumn<double>("holdSeconds");
    QTest::addColumn<bool>("opens");
    QTest::newRow("lock released within the busy timeout") << 1.0 << true;
    QTest::newRow("lock held past the busy timeout") << 0.0 << false;
}

void TestStartup::lockedDatabase()
{
    QFETCH(double, holdSeconds);
    QFETCH(bool, opens);

    FormHarness h;
    makeCatalogue(h.dbPath());
    // The rows are read before the lock is taken and again after it is released, so that neither
    // read has to wait for the lock.
    const QStringList rowsBefore = nimbrak::test::readRowsExternally(h.dbPath());
    h.writeUserConfig();
    ExternalLock lock(h.dbPath(), holdSeconds);
    // Without this check, a lock that was never taken would let the row with the one-second lock
    // pass without showing anything.
    QVERIFY(lock.isHeld());
    TForm2 *form = h.startAsUser();
    lock.release();

    if (opens) {
        QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
        QCOMPARE(form->ClientDataSet1->RecordCount(), 3);
    } else {
        const QStringList errors = h.dialogs.texts(ScriptedDialogs::Error);
        // The start-up error is shown once and the grid stays empty, while the rows in the file
        // are compared with the earlier copy below.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0), QStringLiteral("database is locked."));
        QCOMPARE(form->ClientDataSet1->RecordCount(), 0);
    }
    QCOMPARE(nimbrak::test::readRowsExternally(h.dbPath()), rowsBefore);
}

void TestStartup::existingCatalogueOpensOnFirstRow()
{
    FormHarness h;
    makeCatalogue(h.dbPath());
    TForm2 *form = h.startAsUser();

    auto *ds = form->ClientDataSet1;
    QCOMPARE(ds->RecordCount(), 3);
    // The rows were inserted as 3, 1, 2, so this order shows that the grid is filled by id.
    QCOMPARE(ds->value(0, QStringLiteral("id")).toInt(), 1);
    QCOMPARE(ds->value(1, QStringLiteral("id")).toInt(), 2);
    QCOMPARE(ds->value(2, QStringLiteral("id")).toInt(), 3);
    // Texts whole (60 characters), NULL as empty text.
    QCOMPARE(ds->value(0, QStringLiteral("Temat")).toString(), QString(60, QLatin1Char('T')));
    // QCOMPARE treats a null and an empty QString as equal, so this asks only that a database NULL
    // gives no text.
    QCOMPARE(ds->value(0, QStringLiteral("NazwaAzure")).toString(), QString());
    QCOMPARE(ds->value(1, QStringLiteral("Temat")).toString(), QStringLiteral("drugi – zażółć"));
    // The data set's field is called SciezkaLok, while the table's column is SciezkaLokal. Code
    // that reads the grid's data has to use the shorter name.
    QCOMPARE(ds->value(2, QStringLiteral("SciezkaLok")).toString(), QStringLiteral("/p/c.txt"));

    // The data set's position and the grid's current and selected row are kept in step, so all of
    // them are checked. Moving one without the others would let a command act on a row other than
    // the highlighted one.
    QCOMPARE(ds->RecNo(), 0);
    auto *grid = h.widget<QTableView>("DBGrid1");
    QCOMPARE(grid->currentIndex().row(), 0);
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(grid->selectionModel()->selectedRows().at(0).row(), 0);
    QCOMPARE(h.widget<QTabWidget>("PageControl1")->currentWidget(), h.widget("TabSheetDaneDoWysylki"));
    QCOMPARE(form->ClientDataSet2->RecordCount(), 0);
}

void TestStartup::navigatorsAndClicksMoveCurrentRow()
{
    FormHarness h;
    makeCatalogue(h.dbPath());
    TForm2 *form = h.startAsUser();
    form->show();
    // The mouse click at the end needs a window that is really shown, and the grid needs its page
    // in front, or visualRect() would not give a usable place to click.
    QVERIFY(QTest::qWaitForWindowExposed(form));
    h.widget<QTabWidget>("PageControl1")->setCurrentWidget(h.widget("TabSheetBazaLokalna"));
    auto *ds = form->ClientDataSet1;
    auto *grid = h.widget<QTableView>("DBGrid1");

    struct Step {
        const char *button;
        int row;
    };
    // The steps run over both ends of the three rows. The third Next stays on row 2, and the Prior
    // after First stays on row 0, so moving past an end changes nothing.
    const Step steps[] = {{"DBNavigator1Next", 1}, {"DBNavigator1Next", 2}, {"DBNavigator1Next", 2},
                          {"DBNavigator1Prior", 1}, {"DBNavigator1First", 0}, {"DBNavigator1Prior", 0},
                          {"DBNavigator1Last", 2}};
    for (const Step &step : steps) {
        h.widget<QToolButton>(step.button)->click();
        QCOMPARE(ds->RecNo(), step.row);
        QCOMPARE(grid->currentIndex().row(), step.row);
        // value(0) gives an invalid index, with row -1, when nothing is selected. The comparison
        // then fails normally, where at(0) would stop the program.
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), step.row);
    }

    // A click in the grid makes that row current.
    const QRect cell = grid->visualRect(grid->model()->index(1, 1));
    // visualRect() uses the viewport's coordinates, so the click goes to the viewport. Sent to the
    // grid itself, it would be off by the size of the headers.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(ds->RecNo(), 1);
    // Row 1 holds id 2: rows count from 0, while the ids in the catalogue start at 1.
    QCOMPARE(ds->FieldByName(QStringLiteral("id")).toInt(), 2);
}

void TestStartup::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("caption");

    // An empty tab marks a page of PageControl1 itself. For a button, an empty caption means a
    // picture button. Captions are read as UTF-8 because of their Polish letters; the other texts
    // are plain ASCII.
    const auto row = [](const char *name, const char *cls, const char *tab, const char *caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << QString::fromLatin1(tab)
                            << QString::fromUtf8(caption);
    };
    row("TabSheetDaneDoWysylki", "QWidget", "", "DaneDoWysylki");
    row("TabSheetBazaLokalna", "QWidget", "", "BazaLokalna");
    row("TabSheetBazaAzure", "QWidget", "", "BazaAzure");
    row("TabSheetFunTech", "QWidget", "", "Funkcje techniczne");
    row("EdtTemat", "QLineEdit", "TabSheetDaneDoWysylki", "Temat wpisu do Azure");
    row("EdtOpis", "QLineEdit", "TabSheetDaneDoWysylki", "Opis wpisu do Azure");
    row("EdtSciezkaDoNazwaPliku", "QLineEdit", "TabSheetDaneDoWysylki", "Ścieżka do pliku wysyłanego do Azure");
    row("BtnSciezkaPlik", "QPushButton", "TabSheetDaneDoWysylki", "...");
    row("BitBtn4", "QPushButton", "TabSheetDaneDoWysylki", "");
    row("Button1", "QPushButton", "TabSheetDaneDoWysylki", "Dodaj do Bazy Lokalnej");
    row("MemoLog", "QPlainTextEdit", "TabSheetDaneDoWysylki", "");
    row("DBGrid1", "QTableView", "TabSheetBazaLokalna", "");
    row("DBNavigator1", "QWidget", "TabSheetBazaLokalna", "");
    row("Button2", "QPushButton", "TabSheetBazaLokalna", "Export do Azure");
    row("MemoLogBazaLok", "QPlainTextEdit", "TabSheetBazaLokalna", "");
    // The caption is empty because the group box's title depends on the table name. It is checked
    // in the tests that set that name.
    row("GroupBox6", "QGroupBox", "TabSheetBazaAzure", "");
    row("DBGrid2", "QTableView", "TabSheetBazaAzure", "");
    row("DBNavigator2", "QWidget", "TabSheetBazaAzure", "");
    row("Button16", "QPushButton", "TabSheetBazaAzure", "Odśwież Azure");
    row("MemoLogAzure", "QPlainTextEdit", "TabSheetBazaAzure", "");
    row("BitBtn1", "QPushButton", "TabSheetFunTech", "Utwórz skrót\nna pulpicie");
    row("Button10", "QPushButton", "TabSheetFunTech", "Informacja dot. programu");
    row("Button4", "QPushButton", "TabSheetFunTech", "Export do Excel-a bazy Azure");
    row("Button6", "QPushButton", "TabSheetFunTech", "Export do Excel-a bazy lokalnej");
    row("Button3", "QPushButton", "TabSheetFunTech", "Twórz kopię bezpieczeństwa");
    row("CheckBoxMail", "QCheckBox", "TabSheetFunTech", "Wysyłka mail-a przy exporcie do Azure");
    row("ListBox3", "QListWidget", "TabSheetFunTech", "");
    row("btnPokazTabliceAzure", "QPushButton", "TabSheetFunTech", "Pokaz Tablice w Azure");
    row("BitBtn5", "QPushButton", "TabSheetFunTech", "");
    row("Button21", "QPushButton", "TabSheetFunTech", "Wykasuj podświetloną Tablicę");
    row("edtNazwaNowejTablicyAzure", "QLineEdit", "TabSheetFunTech", "Nazwa nowej Tablicy w Azure:");
    row("BitBtn6", "QPushButton", "TabSheetFunTech", "");
    row("Button20", "QPushButton", "TabSheetFunTech", "Dodaj nową Tablicę do Azure");
    row("MemoLogTech", "QPlainTextEdit", "TabSheetFunTech", "");
}

void TestStartup::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, tab);
    QFETCH(QString, caption);

    FormHarness h;
    TForm2 *form = h.startAsUser();
    QWidget *w = h.widget(qPrintable(name));
    QVERIFY(w);
    // inherits() also accepts a subclass, so a control may be replaced by a more special one
    // without changing the table.
    QVERIFY2(w->inherits(qPrintable(className)), w->metaObject()->className());
    auto *pages = h.widget<QTabWidget>("PageControl1");
    // For a page the caption is the tab's text. The later checks are for controls inside a page,
    // so the function ends here.
    if (tab.isEmpty()) {
        QCOMPARE(pages->tabText(pages->indexOf(w)), caption);
        return;
    }
    // isAncestorOf() accepts any depth, so layouts and group boxes between the page and the
    // control do not matter.
    QVERIFY(h.widget(qPrintable(tab))->isAncestorOf(w));
    // QAbstractButton covers both the push buttons and the check box, so their texts are compared
    // in one place.
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        QCOMPARE(button->text(), caption);
        if (caption.isEmpty()) { // picture button: "?" on a light green 33 x 33 square
            QCOMPARE(button->iconSize(), QSize(33, 33));
            const QImage picture = button->icon().pixmap(33, 33).toImage();
            QCOMPARE(picture.size(), QSize(33, 33));
            QVERIFY(picture.pixelColor(1, 1).green() > 200 && picture.pixelColor(1, 1).red() < 200);
            QCOMPARE(picture.pixelColor(16, 16).isValid(), true);
            // The scan looks for one dark pixel, with lightness under 40 of 255, and stops at the
            // first. It shows that something is drawn on the light background without fixing its
            // exact place, which depends on the font.
            bool hasBlack = false;
            for (int y = 0; y < 33 && !hasBlack; ++y)
                for (int x = 0; x < 33 && !hasBlack; ++x)
                    hasBlack = picture.pixelColor(x, y).lightness() < 40;
            QVERIFY(hasBlack);
        }
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // Labelled edits: a label with the caption whose buddy is the edit.
        bool found = false;
        // Text and buddy must match on the same label. A label with the right text beside the
        // wrong edit does not count.
        for (QLabel *label : form->findChildren<QLabel *>())
            found = found || (label->buddy() == edit && label->text() == caption);
        QVERIFY2(found, qPrintable(caption));
    } else if (auto *log = qobject_cast<QPlainTextEdit *>(w)) {
        QVERIFY(!log->isReadOnly());
        QCOMPARE(log->font().pointSize(), 10);
    }
    QCOMPARE(form->size(), QSize(1084, 581));
}

void TestStartup::gridsLook()
{
    FormHarness h;
    makeCatalogue(h.dbPath());
    TForm2 *form = h.startAsUser();

    struct Col {
        QString title;
        int width;
        bool green;
    };
    // A failing QCOMPARE returns from this lambda only. The test is still recorded as failed, but
    // the statements after the call go on.
    const auto check = [&](const char *gridName, const QList<Col> &cols) {
        auto *grid = h.widget<QTableView>(gridName);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(grid->verticalHeader()->isVisibleTo(grid));
        QHeaderView *header = grid->horizontalHeader();
        QCOMPARE(header->count(), cols.size());
        for (int visual = 0; visual < cols.size(); ++visual) {
            // The expected columns are listed as the user sees them from left to right. The header
            // turns each visible position into the model's column number, which is what the width,
            // title and colour are asked by.
            const int logical = header->logicalIndex(visual);
            QCOMPARE(grid->model()->headerData(logical, Qt::Horizontal).toString(), cols[visual].title);
            QCOMPARE(header->sectionSize(logical), cols[visual].width);
            QCOMPARE(header->sectionResizeMode(logical), QHeaderView::Interactive);
            QVERIFY(grid->model()->headerData(logical, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
            // A cell's colour can be asked only when a row exists. DBGrid1 has the three catalogue
            // rows, while DBGrid2 is empty after start-up.
            if (grid->model()->rowCount() > 0) {
                const QVariant bg = grid->model()->index(0, logical).data(Qt::BackgroundRole);
                // A missing background counts as not green, so plain columns pass without having
                // to set any colour.
                QCOMPARE(bg.isValid() && bg.value<QBrush>().color() == QColor(0xC0, 0xDC, 0xC0), cols[visual].green);
            }
        }
    };
    check("DBGrid1", {{QStringLiteral("Id"), 30, true},
                      {QStringLiteral("Temat"), 200, false},
                      {QStringLiteral("Opis"), 300, false},
                      {QStringLiteral("Sciezka Lokalna"), 300, false},
                      {QStringLiteral("Nazwa w Azure"), 200, true}});
    check("DBGrid2", {{QStringLiteral("Id"), 30, true},
                      {QStringLiteral("Temat"), 200, false},
                      {QStringLiteral("Opis"), 300, false},
                      {QStringLiteral("Lokalna scieżka do pliku"), 300, false},
                      {QStringLiteral("Nazwa pliku Blob w Azure"), 200, true}});
    // The id column of the local grid is centred, title included.
    auto *model = h.widget<QTableView>("DBGrid1")->model();
    // The mask picks out the horizontal part, because an alignment value may carry a vertical flag
    // as well.
    QCOMPARE(Qt::Alignment(model->index(0, 0).data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHCenter,
             Qt::AlignHCenter);
    QCOMPARE(Qt::Alignment(model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt()) & Qt::AlignHCenter,
             Qt::AlignHCenter);

    // Order and widths survive a reload (a model reset rebuilds the header).
    h.widget<QTableView>("DBGrid1")->setColumnWidth(2, 77);
    // Column 2 was just set to 77 pixels. After the data set is created again the check below
    // expects the listed 300, so the reset has to apply the column layout anew.
    form->ClientDataSet1->CreateDataSet(nimbrak::catalogue::LocalFields());
    check("DBGrid1", {{QStringLiteral("Id"), 30, true},
                      {QStringLiteral("Temat"), 200, false},
                      {QStringLiteral("Opis"), 300, false},
                      {QStringLiteral("Sciezka Lokalna"), 300, false},
                      {QStringLiteral("Nazwa w Azure"), 200, true}});

    // The context menus and their items.
    const auto items = [&](const char *menu) {
        // Each entry is the action's object name and its text joined by "=", in menu order. This
        // fixes the names that findChild looks up elsewhere, the visible texts and their order in
        // one comparison.
        QStringList texts;
        for (QAction *a : form->findChild<QMenu *>(QString::fromLatin1(menu))->actions())
            texts << a->objectName() + QLatin1Char('=') + a->text();
        return texts;
    };
    QCOMPARE(items("PopupMenu1"),
             QStringList({QStringLiteral("Kasowaniepodwietlonegowiersza1=Kasowanie podświetlonego wiersza")}));
    QCOMPARE(items("PopupMenuAzure"),
             QStringList({QStringLiteral("Kasowaniepodwietlonegowiersza2=Kasowanie podświetlonego wiersza"),
                          QStringLiteral("Korektapodwietloenowiersza1=Korekta podświetloeno wiersza"),
                          QStringLiteral("Pobraniepodwietlonegowiersza3=Pobranie pliku z Azure dla podświetlonego wiersza")}));
    QCOMPARE(h.widget<QTableView>("DBGrid1")->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(h.widget<QTableView>("DBGrid2")->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TestStartup::escapeClicksButton20OnlyWhereUsable()
{
    FormHarness h;
    h.writeUserConfig();
    // The administrator's login is needed, because Button20 is disabled for an ordinary user and
    // Escape would then click nothing on any page.
    h.dialogs.answerPassword(QString::fromLatin1(FormHarness::kAdminPassword));
    TForm2 *form = h.start();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    auto *pages = h.widget<QTabWidget>("PageControl1");
    auto *button = h.widget<QPushButton>("Button20");
    QSignalSpy clicks(button, &QPushButton::clicked);

    QTest::keyClick(form, Qt::Key_Escape);
    QCOMPARE(clicks.size(), 0); // another tab is shown
    pages->setCurrentWidget(h.widget("TabSheetFunTech"));
    // The page with Button20 is now in front and the button is enabled, so the same key gives
    // exactly one click.
    QTest::keyClick(form, Qt::Key_Escape);
    QCOMPARE(clicks.size(), 1);
    button->setEnabled(false);
    // The right page is still shown, so the unchanged count can come only from the disabled
    // button.
    QTest::keyClick(form, Qt::Key_Escape);
    QCOMPARE(clicks.size(), 1);
}

void TestStartup::addLogReachesEveryLogAndScrolls()
{
    FormHarness h;
    TForm2 *form = h.startAsUser();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // A hundred lines are more than a log can show at once, so the scroll bar gets a range and its
    // position means something.
    for (int i = 0; i < 100; ++i)
        form->AddLog(QStringLiteral("linia %1").arg(i));
    form->AddLog(QStringLiteral("ostatnia linia"));
    form->AddLog(QStringLiteral("pierwsza\ndruga"));

    auto *pages = h.widget<QTabWidget>("PageControl1");
    for (const QString &name : FormHarness::logNames()) {
        const QStringList lines = h.logLines(qPrintable(name));
        // The sum is the heading, the start-up message, 100 numbered lines, the last single line,
        // and 2 for the text with a line break: 105 lines.
        QCOMPARE(lines.size(), 1 + 1 + 100 + 1 + 2);
        QCOMPARE(lines.first(), name);
        QCOMPARE(lines.count(QStringLiteral("ostatnia linia")), 1);
        QCOMPARE(lines.mid(lines.size() - 3),
                 QStringList({QStringLiteral("ostatnia linia"), QStringLiteral("pierwsza"), QStringLiteral("druga")}));
        auto *log = h.widget<QPlainTextEdit>(qPrintable(name));
        // setCurrentWidget() takes only a page, so each log must sit exactly two levels below its
        // page. Another container between them would break this line.
        pages->setCurrentWidget(log->parentWidget()->parentWidget());
        // Lets the pending events run, so the page just brought to the front is laid out before
        // its scroll bar is read.
        QTest::qWait(0);
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QScrollBar *bar = log->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // characterCount() includes the closing paragraph mark, so the last cursor position is one
        // less. An empty document has a count of 1 and its cursor at 0.
        QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
    }
}

// The class with Q_OBJECT is declared in a .cpp file, so its generated code has to be included
// here, after the declaration.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
