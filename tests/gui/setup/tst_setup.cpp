// The storage setup: the dialog against the test services' Azurite and the
// local emulator it starts, the login after it, the technical tab's button, and
// the prepared emulator that the program and --check-settings start and stop.
#include "AzuriteTables.h"
#include "FormHarness.h"
#include "LinuxTools.h"
#include "SmtpInbox.h"

#include "CloudClientAzure.h"
#include "HttpTransport.h"
#include "LocalEmulator.h"
#include "SetupDialog.h"
#include "SharedKey.h"
#include "StorageSetup.h"

#include <QBuffer>
#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>

#ifdef Q_OS_WIN
#include "FileAccess_win.h"
#include "FileAcl_win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using nimbrak::cloud::StorageAccount;
using nimbrak::config::InstallSettings;
using nimbrak::setup::LocalEmulator;
using nimbrak::setup::SetupDialog;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;

namespace {

// The control is looked up by object name and type together, so one of that name but another class
// counts as missing. The failure carries the name asked for, and since qFail does not leave the
// calling function, the null pointer is still returned afterwards.
template <typename T>
T *child(QWidget &parent, const char *name)
{
    T *w = parent.findChild<T *>(QLatin1String(name));
    if (!w)
        QTest::qFail(qPrintable(QStringLiteral("no control %1").arg(QLatin1String(name))), __FILE__, __LINE__);
    return w;
}

#ifdef Q_OS_WIN
// There the rights are the access list: 0600 when no one else may read the file.
int modeBits(const QString &path)
{
    // Only two values can come out, so a caller can compare with 0600 on either platform without
    // knowing which one it runs on.
    return nimbrak::config::ReadableByOthersAcl(path) ? 0644 : 0600;
}
#else
// Returns -1 when the file cannot be examined, a value no real mode has, so a missing file never
// compares equal to the rights a test expects.
int modeBits(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the twelve permission bits: a regular file's 0100600
    // becomes 0600. The setuid, setgid and sticky bits stay in, so one of them set would also fail
    // a comparison with 0600.
    return int(st.st_mode & 07777);
}
#endif

QString answers(SetupDialog &d)
{
    // Gives the text as it stands at this moment, so a caller that wants the result of one click
    // must copy it before the next click changes the same control.
    return child<QPlainTextEdit>(d, "MemoSprawdzenie")->toPlainText();
}

QString uniqueContainer()
{
    // The mask keeps 40 random bits, which in base 36 are at most eight lower-case letters or
    // digits, since 36^8 is larger than 2^40. With the prefix that is at most 14 characters,
    // within the service's rule for container names, and runs sharing one account do not meet each
    // other's containers.
    return QStringLiteral("setup-") + QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffULL, 36);
}

// The setup's windows, filled as a person would: the connection string and the
// container typed, "Sprawdź połączenie" clicked (its answers kept), then OK or "Pomiń".
struct Person {
    QString connectionString; // empty: "Użyj lokalnego emulatora"
    QString container;
    bool skip = false;
    QString afterEmulator;   // the answers after the emulator button
    QString afterCheck;      // the answers after the check
    QString afterOk;         // the answers when OK did not close the dialog
    QString shownPassword;   // what the password window showed
    QString copied;          // what its copy button put on the clipboard
    int passwordWindows = 0;

    // The callbacks take the place of a person at the two windows and write what they see into
    // this object's fields. They hold a pointer to it, so the Person must stay alive and in place
    // until RunSetup has returned; only then are the fields worth reading.
    nimbrak::setup::SetupRunners runners()
    {
        nimbrak::setup::SetupRunners r;
        r.runSetup = [this](SetupDialog &d) {
            if (skip) {
                // Skipping leaves before anything is typed or checked, so afterCheck and afterOk
                // stay empty in that case.
                child<QPushButton>(d, "BtnPomin")->click();
                return d.result();
            }
            if (connectionString.isEmpty()) {
                // Looked up directly, not through child(), so that a missing button gives a
                // message of its own and ends the dialog as rejected instead of going on to click
                // it.
                QPushButton *emulator = d.findChild<QPushButton *>(QStringLiteral("BtnEmulator"));
                if (!emulator) {
                    QTest::qFail("no BtnEmulator although Azurite is installed", __FILE__, __LINE__);
                    return int(QDialog::Rejected);
                }
                emulator->click();
                // Kept now because the check below reports into the same text control.
                afterEmulator = answers(d);
            } else {
                child<QLineEdit>(d, "EdtConnectionString")->setText(connectionString);
            }
            // Typed after the emulator click, so the test's name is the one in force even if that
            // click touches the field.
            child<QLineEdit>(d, "EdtContainer")->setText(container);
            child<QPushButton>(d, "BtnSprawdz")->click();
            afterCheck = answers(d);
            child<QPushButton>(d, "BtnOK")->click();
            // A dialog that OK did not accept still holds its explanation. After a success afterOk
            // stays empty, which lets the tests use it as the message of a failed check.
            if (d.result() != QDialog::Accepted)
                afterOk = answers(d);
            return d.result();
        };
        r.runPassword = [this](nimbrak::setup::AdminPasswordDialog &d) {
            // Counted so that a test can tell one showing of the password from none or several.
            // The password and the clipboard are both read before OK closes the window.
            ++passwordWindows;
            shownPassword = child<QLineEdit>(d, "EdtHaslo")->text();
            child<QPushButton>(d, "BtnKopiuj")->click();
            copied = QGuiApplication::clipboard()->text();
            child<QPushButton>(d, "BtnOK")->click();
            return d.result();
        };
        return r;
    }
};

bool lineMatches(const QString &text, const QString &pattern)
{
    // The multiline option lets ^ and $ match at the ends of each line, so a pattern can describe
    // one whole line among several answers. Without it ^ would match only at the start of the full
    // text. A pattern without anchors may match inside a line.
    const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
    return re.match(text).hasMatch();
}

// Processes whose command line names the folder (the emulator started on it).
QList<qint64> processesOn(const QString &folder)
{
    QList<qint64> found;
    // Reads the process list from /proc, so on a system without it the result is empty whatever is
    // running.
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        // Only names that are numbers are processes; /proc also holds entries such as "self" and
        // "sys".
        const qint64 pid = it.fileName().toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(it.filePath() + QStringLiteral("/cmdline"));
        // The arguments in cmdline are separated by NUL bytes and compared whole: a process given
        // "/tmp/a/data" is found for that folder but not for "/tmp/a". A process that ended after
        // being listed cannot be opened and is passed over, and one that ended but is not yet
        // reaped has an empty command line, so it does not count as running.
        if (f.open(QIODevice::ReadOnly) && f.readAll().split('\0').contains(folder.toUtf8()))
            found << pid;
    }
    return found;
}

QByteArray environmentOf(qint64 pid)
{
    // Empty also when the process has gone or its environment may not be read. A caller that
    // checks for the absence of something must therefore first check that a variable it expects is
    // there.
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The container as the service describes it, signed.
nimbrak::cloud::HttpResponse containerProperties(const StorageAccount &account, const QString &container)
{
    nimbrak::cloud::HttpRequest r;
    // The address has to be complete before signing, because a Shared Key signature covers the
    // path and the query. The plain response is returned, so a 404 for a missing container is an
    // answer the tests can compare.
    r.url = account.blobEndpoint.toUtf8() + "/" + container.toUtf8() + "?restype=container";
    r.timeoutSeconds = 15;
    nimbrak::cloud::signBlobRequest(r, account.accountName, account.accountKey);
    return nimbrak::cloud::sendHttp(r);
}

// A program folder of its own for the built program: its settings are read beside it.
bool makeProgramFolder(const QString &dir)
{
    const QString exe = nimbrak::test::builtProgram(NIMBRAK_EXE);
    if (!QDir().mkpath(dir))
        return false;
    const QString target = dir + QLatin1Char('/') + QLatin1String(nimbrak::test::kProgramFileName);
#ifdef Q_OS_UNIX
    // A hard link costs no copying and, unlike a symbolic link, does not lead back to the build
    // folder, so the program finds its settings in this one. Linking fails across file systems,
    // and the copy below then does the work.
    if (::link(QFile::encodeName(exe).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
#endif
    return QFile::copy(exe, target);
}

// Settings as the preparation leaves them for a local emulator on these ports.
QByteArray preparedSettings(quint16 blob, quint16 table, const QString &script)
{
    // The marker stands directly above the connection string, the same order localEmulator()
    // checks in a file the setup wrote. The ports appear nowhere but in the connection string, so
    // whoever needs them has to read them back from there. The table-name key has 13 characters,
    // the length accountOfTheTestServices() expects of a generated one.
    return "[Storage]\n" + nimbrak::setup::emulatorMarker().toUtf8() + "\nConnectionString="
           + LocalEmulator::connectionString(blob, table).toUtf8() + "\nContainer=nimbrak\nEmulator="
           + script.toUtf8() + "\n[Security]\nTableNameKey=abcdefghijklm\n";
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the rows
// for the test of the same name, and init() and cleanup() surround each row, not just each
// function. Tests that start the built program give it an environment and folder of their own and
// do not rely on what init() sets.
class TestSetup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void accountOfTheTestServices();
    void wrongKeyOrSkip_data();
    void wrongKeyOrSkip();
    void localEmulator();
    void preparedEmulatorStartedAndStopped();
    void checkSettingsStartsTheEmulator();
    void programStartsTheEmulator();
    void setupEmulatorPorts();
    void technicalTab_data();
    void technicalTab();
    void emulatorThatFails_data();
    void emulatorThatFails();
    void mailPage_data();
    void mailPage();
    void tableNameOfPrepare_data();
    void tableNameOfPrepare();

private:
    // Made anew by init() and deleted by cleanup(), so no row sees emulator data from another.
    // Deleting the object also removes the folder from disk.
    QTemporaryDir *m_data = nullptr;
};

void TestSetup::init()
{
    // The emulator's data in a folder of the test's own; its script from the test services.
    m_data = new QTemporaryDir;
    // The emulator's data folder is derived from this variable: localEmulator() expects it at
    // nimbrak/azurite below this path. Without it the tests would work in the real data folder of
    // whoever runs them.
    qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
    qputenv("NIMBRAK_AZURITE_JS", qgetenv("NIMBRAK_TEST_AZURITE_JS"));
}

void TestSetup::cleanup()
{
    // Runs after a failed test too. The test's local objects are already destroyed by then, so an
    // emulator they owned has been let go before its data folder is removed.
    delete m_data;
    m_data = nullptr;
}

// Fills the dialog with the test services' account: the check shows both
// services, OK writes an owner-only settings file and a private container and
// the first table, the password shown once logs in as administrator, and the
// new table is the current one.
void TestSetup::accountOfTheTestServices()
{
    NIMBRAK_REQUIRE_ENV(cs, nimbrak::test::kStorageConnectionStringVar);
    const StorageAccount account = StorageAccount::fromConnectionString(cs);
    FormHarness h;
    Person person;
    person.connectionString = cs;
    person.container = uniqueContainer();

    // Both windows are served inside this call by the Person's callbacks, so everything the person
    // saw can be read once it returns.
    const nimbrak::setup::SetupOutcome outcome = nimbrak::setup::RunSetup(h.dir.programDir(), person.runners());
    QVERIFY2(outcome.done, qPrintable(person.afterOk));
    QVERIFY(!outcome.emulator);
    // The port may be anything, but the host and the account in the path are those of the
    // emulator, so this test holds only for such an account and not for one in the cloud.
    QVERIFY2(lineMatches(person.afterCheck, QStringLiteral("^Usługa blobów \\(http://127\\.0\\.0\\.1:\\d+/devstoreaccount1\\): działa \\(200 OK\\)\\.$")),
             qPrintable(person.afterCheck));
    // The 404 also shows that the check only looks: had it made the container itself, this line
    // would read differently.
    QVERIFY2(lineMatches(person.afterCheck, QStringLiteral("^Kontener \"%1\": nie istnieje, odpowiedź 404").arg(person.container)),
             qPrintable(person.afterCheck));
    QVERIFY2(lineMatches(person.afterCheck, QStringLiteral("^Usługa tablic \\(http://127\\.0\\.0\\.1:\\d+/devstoreaccount1\\): działa \\(200 OK\\)\\.$")),
             qPrintable(person.afterCheck));
    // Before OK the container is missing by design: the check says OK makes it.
    QVERIFY2(lineMatches(person.afterCheck, QStringLiteral("^Połączenie z chmurą działa; kontener zostanie utworzony")),
             qPrintable(person.afterCheck));

    // The settings: owner-only, the account, a table-name key and only the password's hash.
    const QString file = h.dir.path(InstallSettings::fileName());
#ifdef Q_OS_WIN
    // Skips only when the file is readable by others and the helper also puts that down to Wine;
    // otherwise the comparison below decides.
    if (nimbrak::config::ReadableByOthersAcl(file) &&
        nimbrak::test::WineKeepsNoAcl(file, nimbrak::config::ReadableByOthersAcl))
        QSKIP("Wine keeps no access list set on a file a rename put in place (it shows one made from the "
              "Unix mode bits)");
#endif
    QCOMPARE(modeBits(file), 0600);
    // An empty environment is passed so that the values compared can only come from the file just
    // written, not from variables of the test process. The other tests that load settings do the
    // same.
    const InstallSettings s = InstallSettings::load(h.dir.programDir(), QProcessEnvironment());
    QCOMPARE(s.storageConnectionString, cs);
    QCOMPARE(s.storageContainer, person.container);
    QCOMPARE(s.tableNameKey.size(), 13);
    QCOMPARE(person.passwordWindows, 1);
    QVERIFY(person.shownPassword.size() >= 12);
    QCOMPARE(person.copied, person.shownPassword);
    // The two checks belong together: the stored form accepts the password shown, while the
    // password itself is nowhere in the file.
    QVERIFY(s.verifyAdminPassword(person.shownPassword));
    QVERIFY(!nimbrak::test::TempProgramDir::readFile(file).contains(person.shownPassword.toUtf8()));
    // The marker belongs to a locally started emulator. An account typed in by hand must not carry
    // it.
    QVERIFY(!nimbrak::test::TempProgramDir::readFile(file).contains(nimbrak::setup::emulatorMarker().toUtf8()));

    // The container exists and is private; the first table exists.
    const nimbrak::cloud::HttpResponse props = containerProperties(account, person.container);
    QCOMPARE(props.status, 200);
    // The service sends this header only for a container with public access, so its absence means
    // private.
    QVERIFY2(props.header("x-ms-blob-public-access").isEmpty(), props.header("x-ms-blob-public-access").constData());
    {
        TAzureClient client(account, apHTTP, 30);
        QBuffer content;
        content.setData("prywatne");
        content.open(QIODevice::ReadOnly);
        TAzureResponseInfo info;
        // The blob must exist before the anonymous request. Without it a refusal could simply mean
        // that there is nothing to read, and would prove nothing about access.
        QVERIFY(client.UploadBlob(person.container, &content, QStringLiteral("a.txt"), info));
        nimbrak::cloud::HttpRequest anonymous;
        anonymous.url = account.blobEndpoint.toUtf8() + "/" + person.container.toUtf8() + "/a.txt";
        QVERIFY(nimbrak::cloud::sendHttp(anonymous).status != 200);
        // Removes the container from the shared account; the login and refresh further down run
        // after it is gone.
        client.DeleteContainer(person.container, info);
    }
    nimbrak::cloud::TableService tables(account);
    QVERIFY(tabletest::serviceHasTable(tables, nimbrak::setup::defaultTable()));

    // The first start goes on to the login: the shown password makes an administrator.
    h.settings = s;
    h.account = account;
    h.setupTable = outcome.table;
    h.dialogs.answerPassword(QStringLiteral("hasło użytkownika")); // config.ini is new: a user password first
    h.dialogs.answerPassword(person.shownPassword);
    TForm2 *form = h.start();
    QVERIFY2(!form->TerminateRequested(), qPrintable(h.dialogs.dump()));
    QCOMPARE(form->AdminMode(), QLatin1Char('T'));
    QCOMPARE(form->TablicaMain, nimbrak::setup::defaultTable());
    h.widget<QPushButton>("Button16")->click();
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    // Both prepared passwords must have been asked for; one left over would mean that a prompt
    // never appeared.
    QCOMPARE(h.dialogs.unusedAnswers(), 0);
    // No secret in what the window wrote.
    QVERIFY(!nimbrak::test::TempProgramDir::readFile(h.configPath()).contains(account.accountKey.toUtf8()));
}

void TestSetup::wrongKeyOrSkip_data()
{
    QTest::addColumn<bool>("skip");
    QTest::newRow("wrong key: 403 named, nothing written") << false;
    QTest::newRow("Pomiń: nothing written") << true;
}

void TestSetup::wrongKeyOrSkip()
{
    QFETCH(bool, skip);
    NIMBRAK_REQUIRE_ENV(cs, nimbrak::test::kStorageConnectionStringVar);
    const StorageAccount real = StorageAccount::fromConnectionString(cs);
    // A well-formed key of the usual length, 64 bytes or 88 characters in Base64, so it gets
    // through parsing and the refusal comes from the service checking the signature.
    const QString wrongKey = QString::fromLatin1(QByteArray(64, '\x33').toBase64());
    nimbrak::test::TempProgramDir dir;
    Person person;
    person.skip = skip;
    // The endpoints are those of the real account, so the requests reach the same services and
    // only the key differs. The four values go in through a single arg() call, which does not look
    // for placeholders inside text it has already inserted.
    person.connectionString = QStringLiteral("DefaultEndpointsProtocol=http;AccountName=%1;AccountKey=%2;BlobEndpoint=%3;TableEndpoint=%4;")
                                  .arg(real.accountName, wrongKey, real.blobEndpoint, real.tableEndpoint);
    person.container = uniqueContainer();

    const nimbrak::setup::SetupOutcome outcome = nimbrak::setup::RunSetup(dir.programDir(), person.runners());
    QVERIFY(!outcome.done);
    QCOMPARE(person.passwordWindows, 0);
    QVERIFY(!QFileInfo::exists(dir.path(InstallSettings::fileName())));
    QVERIFY(!QFileInfo::exists(dir.path(QStringLiteral("config.ini"))));
    // Asked with the right key. The wrong one would be refused with 403 and say nothing about
    // whether the container exists.
    QVERIFY(containerProperties(real, person.container).status == 404);
    // After a skip no check was run, so there are no answers to look at.
    if (skip)
        return;
    // Each service must name its own refusal; an answer about blobs alone would not do.
    for (const char *service : {"blobów", "tablic"}) {
        const QString pattern =
            QStringLiteral("^Usługa %1 \\(.*\\): odmowa, odpowiedź 403 .*\\(AuthorizationFailure\\)\\. "
                           "Sprawdź AccountName i AccountKey")
                .arg(QString::fromUtf8(service));
        QVERIFY2(lineMatches(person.afterCheck, pattern), qPrintable(person.afterCheck));
    }
    QVERIFY2(lineMatches(person.afterCheck, QStringLiteral("^Połączenie z chmurą nie działa w pełni\\.$")),
             qPrintable(person.afterCheck));
    // Present only because OK left the dialog open: the Person keeps these answers just when the
    // dialog was not accepted.
    QVERIFY2(lineMatches(person.afterOk, QStringLiteral("nie można utworzyć, odpowiedź 403")), qPrintable(person.afterOk));
    QVERIFY2(lineMatches(person.afterOk, QStringLiteral("^Ustawień nie zapisano\\.$")), qPrintable(person.afterOk));
    QVERIFY(!person.afterCheck.contains(wrongKey) && !person.afterOk.contains(wrongKey));
}

// "Użyj lokalnego emulatora": the emulator starts with its data in the user's
// folder, the settings carry its marked entry, the login and a refresh work,
// and the emulator stops with the last owner of the setup's outcome.
void TestSetup::localEmulator()
{
    NIMBRAK_SKIP_LINUX_TOOL("node (the local Azurite the program starts)");
    NIMBRAK_REQUIRE_ENV(script, "NIMBRAK_TEST_AZURITE_JS");
    FormHarness h;
    Person person;
    person.container = QStringLiteral("nimbrak");
    // A secret planted in this process before the setup starts the emulator, so that the child's
    // environment can be searched for it. It is removed right after the call, before any check can
    // end the test early, so later tests do not inherit it.
    qputenv("NIMBRAK_MAIL_PASSWORD", "nie-dla-dzieci");
    // Held by pointer so that the test can destroy the outcome, and with it the emulator's owner,
    // at a moment of its choosing.
    auto outcome = std::make_unique<nimbrak::setup::SetupOutcome>(
        nimbrak::setup::RunSetup(h.dir.programDir(), person.runners()));
    qunsetenv("NIMBRAK_MAIL_PASSWORD");
    QVERIFY2(outcome->done, qPrintable(person.afterEmulator + person.afterOk));
    QVERIFY(outcome->emulator && outcome->emulator->startedHere());
    const QString dataDir = m_data->path() + QStringLiteral("/nimbrak/azurite");
    QVERIFY2(lineMatches(person.afterEmulator, QStringLiteral("^Lokalny emulator Azure Storage \\(Azurite\\) działa")),
             qPrintable(person.afterEmulator));
    QVERIFY2(lineMatches(person.afterCheck, QStringLiteral("^Usługa tablic .*: działa \\(200 OK\\)\\.$")), qPrintable(person.afterCheck));

    // The emulator's environment carries none of our secrets.
    const QList<qint64> running = processesOn(dataDir);
    // Exactly one process may work on the data folder; the next line takes the first entry and
    // needs the list not to be empty.
    QCOMPARE(running.size(), 1);
    const QByteArray childEnvironment = environmentOf(running.first());
    // Shows that the environment could be read at all. An empty result would pass the two checks
    // after it without proving anything.
    QVERIFY(childEnvironment.contains("HOME="));
    QVERIFY(!childEnvironment.contains("nie-dla-dzieci"));
    QVERIFY(!childEnvironment.contains("NIMBRAK_MAIL_PASSWORD"));

    const QString file = h.dir.path(InstallSettings::fileName());
    const QByteArray content = nimbrak::test::TempProgramDir::readFile(file);
    QVERIFY(content.contains(nimbrak::setup::emulatorMarker().toUtf8() + "\nConnectionString="));
    QVERIFY(content.contains("Emulator=" + script.toUtf8()));
    const InstallSettings s = InstallSettings::load(h.dir.programDir(), QProcessEnvironment());
    const auto entry = LocalEmulator::fromSettings(s, h.dir.programDir());
    QVERIFY(entry);
    QCOMPARE(entry->dataDir, dataDir);
    // Rebuilding the string from the two ports read out of it must give the same text, so reading
    // and writing agree.
    QCOMPARE(s.storageConnectionString, LocalEmulator::connectionString(entry->blobPort, entry->tablePort));

    h.settings = s;
    h.account = StorageAccount::fromConnectionString(s.storageConnectionString);
    h.setupTable = outcome->table;
    h.dialogs.answerPassword(QStringLiteral("hasło użytkownika"));
    h.dialogs.answerPassword(person.shownPassword);
    TForm2 *form = h.start();
    QVERIFY2(!form->TerminateRequested(), qPrintable(h.dialogs.dump()));
    h.widget<QPushButton>("Button16")->click();
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    // The window is closed while the emulator still answers; only then is the emulator let go.
    h.stop();

    // The checks follow without any waiting, so destroying the last owner has to return only once
    // the process has ended and both ports are closed. The entry is a copy of its own and still
    // gives the ports afterwards.
    outcome.reset();
    QVERIFY(processesOn(dataDir).isEmpty());
    QVERIFY(!LocalEmulator::answers(entry->blobPort));
    QVERIFY(!LocalEmulator::answers(entry->tablePort));
}

// The program's start with the prepared settings and no emulator running (what
// main does): it starts the emulator, the cloud view works, and the emulator
// stops at the end; one that already answers is left alone.
void TestSetup::preparedEmulatorStartedAndStopped()
{
    NIMBRAK_SKIP_LINUX_TOOL("node (the local Azurite the program starts)");
    NIMBRAK_REQUIRE_ENV(script, "NIMBRAK_TEST_AZURITE_JS");
    FormHarness h;
    const quint16 blob = LocalEmulator::freePort(), table = LocalEmulator::freePort();
    h.dir.writeFile(h.dir.path(InstallSettings::fileName()), preparedSettings(blob, table, script));
    // Gives the file the same owner-only rights as one the setup writes itself.
    QFile::setPermissions(h.dir.path(InstallSettings::fileName()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const InstallSettings s = InstallSettings::load(h.dir.programDir(), QProcessEnvironment());
    const auto entry = LocalEmulator::fromSettings(s, h.dir.programDir());
    QVERIFY(entry);
    // The settings name the ports only inside the connection string, so this checks that they are
    // taken from there.
    QCOMPARE(entry->blobPort, blob);
    QCOMPARE(entry->tablePort, table);
    // The starting condition of the test: were something answering already, startedHere() would
    // rightly be false below.
    QVERIFY(!LocalEmulator::answers(blob));

    auto emulator = std::make_unique<LocalEmulator>(*entry);
    QString why;
    QVERIFY2(emulator->ensureRunning(&why), qPrintable(why));
    QVERIFY(emulator->startedHere());
    {
        // A second start finds it answering and starts nothing.
        LocalEmulator again(*entry);
        QVERIFY2(again.ensureRunning(&why), qPrintable(why));
        QVERIFY(!again.startedHere());
    }
    QVERIFY(LocalEmulator::answers(table));

    const StorageAccount account = StorageAccount::fromConnectionString(s.storageConnectionString);
    // A new emulator is empty. In the dialog tests OK makes the container and the first table;
    // here no dialog runs, so they are made directly before the window needs them.
    QVERIFY(nimbrak::setup::PrepareStorage(account, s.storageContainer, nimbrak::setup::defaultTable()).ok);
    h.settings = s;
    h.account = account;
    h.setupTable = nimbrak::setup::defaultTable();
    h.startAsUser();
    h.widget<QPushButton>("Button16")->click();
    QVERIFY2(h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(h.dialogs.dump()));
    h.stop();

    emulator.reset();
    QVERIFY(!LocalEmulator::answers(blob));
    QVERIFY(!LocalEmulator::answers(table));
    QVERIFY(processesOn(entry->dataDir).isEmpty());
}

// The built program: --prepare-storage and --check-settings each start the
// prepared emulator that does not answer, succeed, and leave none running.
void TestSetup::checkSettingsStartsTheEmulator()
{
    NIMBRAK_SKIP_LINUX_TOOL("node (the local Azurite the program starts)");
    NIMBRAK_REQUIRE_ENV(script, "NIMBRAK_TEST_AZURITE_JS");
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(makeProgramFolder(bin));
    const quint16 blob = LocalEmulator::freePort(), table = LocalEmulator::freePort();
    const QString settings = bin + QLatin1Char('/') + InstallSettings::fileName();
    {
        // The block closes the file, and so writes its buffer out, before the program reads it.
        // The rights go in with open(), so the file is never readable by others, not even briefly.
        QFile f(settings);
        QVERIFY(f.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        f.write(preparedSettings(blob, table, script));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Our own variables and the usual connection string variable are taken out, so that the
    // program has only its settings file to go by. keys() returns a list of its own, so removing
    // entries during the loop does not disturb it.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("NIMBRAK_")) || name == QLatin1String("AZURE_STORAGE_CONNECTION_STRING"))
            env.remove(name);
    }
    // Both folders lead below the temporary root, so the emulator's data lands in dataDir and
    // disappears with the root.
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    const QString dataDir = root.filePath(QStringLiteral("data/nimbrak/azurite"));

    // The order matters: the first run leaves the container and table in the data folder, and the
    // second finds them there through a new emulator process.
    for (const QStringList &args : {QStringList{QStringLiteral("--prepare-storage"), QStringLiteral("Nimbrak")},
                                    QStringList{QStringLiteral("--check-settings")}}) {
        // Checked before each run, so a success means that this very run started the emulator
        // itself.
        QVERIFY(!LocalEmulator::answers(blob));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(bin + QLatin1Char('/') + QLatin1String(nimbrak::test::kProgramFileName), args);
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        // The exit code means something only after a normal exit, so both are asked for; on
        // failure the message shows the arguments and all the program printed.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(args.join(' ') + "\n" + out));
        if (args.first() == QLatin1String("--check-settings"))
            QVERIFY2(lineMatches(out, QStringLiteral("^Połączenie z chmurą działa\\.$")), qPrintable(out));
        // Asked as soon as the program has ended: it must have stopped its emulator before
        // leaving, not some time later.
        QVERIFY(processesOn(dataDir).isEmpty());
        QVERIFY(!LocalEmulator::answers(blob));
        QVERIFY(!LocalEmulator::answers(table));
    }
}

// The window program started in a prepared folder with no emulator running
// starts it before the login; killed there, it takes the emulator along.
void TestSetup::programStartsTheEmulator()
{
    NIMBRAK_SKIP_LINUX_TOOL("node (the local Azurite the program starts)");
    NIMBRAK_REQUIRE_ENV(script, "NIMBRAK_TEST_AZURITE_JS");
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(makeProgramFolder(bin));
    const quint16 blob = LocalEmulator::freePort(), table = LocalEmulator::freePort();
    {
        QFile f(bin + QLatin1Char('/') + InstallSettings::fileName());
        QVERIFY(f.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        f.write(preparedSettings(blob, table, script));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("NIMBRAK_")) || name == QLatin1String("AZURE_STORAGE_CONNECTION_STRING"))
            env.remove(name);
    }
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    // Lets the window program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString dataDir = root.filePath(QStringLiteral("data/nimbrak/azurite"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(bin + QLatin1Char('/') + QLatin1String(nimbrak::test::kProgramFileName), {});
    QVERIFY(program.waitForStarted());
    // The login box waits for a person; the emulator is up before it.
    for (int i = 0; i < 600 && !(LocalEmulator::answers(blob) && LocalEmulator::answers(table)); ++i)
        QTest::qWait(100);
    QVERIFY2(LocalEmulator::answers(blob) && LocalEmulator::answers(table),
             qPrintable(QString::fromUtf8(program.readAllStandardError())));
    QCOMPARE(processesOn(dataDir).size(), 1);

    // On Unix this is SIGKILL, so the program gets no chance to run its destructors; the emulator
    // has to end without their help.
    program.kill();
    QVERIFY(program.waitForFinished());
    // Unlike after an orderly end, the emulator may need a moment to go, so up to 300 rounds of
    // 100 ms, about 30 seconds, are allowed.
    for (int i = 0; i < 300 && !processesOn(dataDir).isEmpty(); ++i)
        QTest::qWait(100);
    QVERIFY(processesOn(dataDir).isEmpty());
    QVERIFY(!LocalEmulator::answers(blob));
}

// The preparation's face (--setup-emulator, as scripts/prepare.sh calls it): wanted
// ports held by someone else give other free ones, the holder keeps its own; run
// again at once it keeps the recorded ports and changes nothing. No emulator is
// left running.
void TestSetup::setupEmulatorPorts()
{
    NIMBRAK_SKIP_LINUX_TOOL("node (the local Azurite the program starts)");
    NIMBRAK_REQUIRE_ENV(script, "NIMBRAK_TEST_AZURITE_JS");
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(makeProgramFolder(bin));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("NIMBRAK_")) || name == QLatin1String("AZURE_STORAGE_CONNECTION_STRING"))
            env.remove(name);
    }
    env.insert(QStringLiteral("HOME"), root.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    // Has to come after the loop above, which takes out every variable with this prefix. The
    // folder has no settings file yet, so the script's place is given this way.
    env.insert(QStringLiteral("NIMBRAK_AZURITE_JS"), script);
    const QString dataDir = root.filePath(QStringLiteral("data/nimbrak/azurite"));
    const QString settings = bin + QLatin1Char('/') + InstallSettings::fileName();
    // Returns an empty string on success and otherwise the program's output with a fixed ending,
    // so that a failure without any output is still not mistaken for success.
    const auto prepare = [&](quint16 blob, quint16 table) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(bin + QLatin1Char('/') + QLatin1String(nimbrak::test::kProgramFileName),
                {QStringLiteral("--setup-emulator"), QStringLiteral("--ports"), QString::number(blob),
                 QString::number(table)});
        p.waitForFinished(120000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString() : out + QStringLiteral(" (failed)");
    };

    // Listening on port 0 lets the system pick free ports. Both sockets stay open to the end of
    // the test, so the wanted ports are taken during the first and the second preparation alike.
    QTcpServer holderBlob, holderTable;
    QVERIFY(holderBlob.listen(QHostAddress::LocalHost, 0));
    QVERIFY(holderTable.listen(QHostAddress::LocalHost, 0));
    QString failed = prepare(holderBlob.serverPort(), holderTable.serverPort());
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(holderBlob.isListening() && holderTable.isListening());
    const InstallSettings first = InstallSettings::load(bin, QProcessEnvironment());
    const auto entry = LocalEmulator::fromSettings(first, bin);
    QVERIFY(entry);
    QVERIFY(entry->blobPort != holderBlob.serverPort() && entry->tablePort != holderTable.serverPort());
    QCOMPARE(first.storageContainer, nimbrak::setup::defaultContainer());
    QVERIFY(processesOn(dataDir).isEmpty());
    // Kept byte for byte: the comparison after the second run also catches a value made anew or a
    // line moved, not only changed ports.
    const QByteArray before = nimbrak::test::TempProgramDir::readFile(settings);

    // Asks for the same occupied ports again, which would once more call for others if the
    // recorded ones did not come first.
    failed = prepare(holderBlob.serverPort(), holderTable.serverPort());
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(nimbrak::test::TempProgramDir::readFile(settings), before);
    QVERIFY(processesOn(dataDir).isEmpty());
}

void TestSetup::technicalTab_data()
{
    QTest::addColumn<bool>("admin");
    QTest::newRow("user: refused by the handler") << false;
    QTest::newRow("administrator: the setup opens") << true;
}

// "Funkcje techniczne" opens the setup again, for the administrator only; the
// handler refuses anyone else even when the button is pressed anyway.
void TestSetup::technicalTab()
{
    QFETCH(bool, admin);
    FormHarness h;
    int opened = 0;
    QString container;
    // Counts the openings and notes the container first shown, which tells that the dialog is
    // filled from the present settings. It then skips, so nothing is written.
    h.setupRunners.runSetup = [&](SetupDialog &d) {
        ++opened;
        container = child<QLineEdit>(d, "EdtContainer")->text();
        child<QPushButton>(d, "BtnPomin")->click();
        return d.result();
    };
    h.settings.storageContainer = QStringLiteral("moj-kontener");
    h.writeUserConfig();
    h.dialogs.answerPassword(admin ? QString::fromLatin1(FormHarness::kAdminPassword)
                                   : QString::fromUtf8(FormHarness::kUserPassword));
    h.start();
    QPushButton *button = h.widget<QPushButton>("BtnUstawieniaChmury");
    QCOMPARE(button->isEnabled(), admin);
    // A click on a disabled button does nothing in Qt. Enabling it by force lets the click reach
    // the handler, whose own refusal is what the user row is about.
    button->setEnabled(true);
    button->click();
    QCOMPARE(opened, admin ? 1 : 0);
    if (admin)
        QCOMPARE(container, QStringLiteral("moj-kontener"));
    // The whole list is compared, so the refusal must be the only message shown.
    if (!admin)
        QCOMPARE(h.dialogs.texts(ScriptedDialogs::Message),
                 QStringList{QStringLiteral("Zmiana konta Azure Storage wymaga uprawnień administracyjnych do programu ...")});
    else
        QVERIFY2(h.dialogs.shown().isEmpty() || h.dialogs.texts(ScriptedDialogs::Message).isEmpty(), qPrintable(h.dialogs.dump()));
    QVERIFY(!QFileInfo::exists(h.dir.path(InstallSettings::fileName())));
}

void TestSetup::emulatorThatFails_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logText");
    // The timer of 600000 ms, ten minutes, keeps node alive without opening a port, so only the
    // program's own limit on waiting can end this row.
    QTest::newRow("never answers") << QByteArray("setTimeout(() => {}, 600000);\n")
                                   << QStringLiteral("nie odpowiada na portach") << QString();
    // Writes to the error output and leaves with code 3 at once. The text must come back in the
    // reason, which shows that the end of the log reached it.
    QTest::newRow("ends at once") << QByteArray("console.error(\"port zajęty\"); process.exit(3);\n")
                                  << QStringLiteral("zakończył działanie, zanim zaczął odpowiadać")
                                  << QStringLiteral("port zajęty");
}

// An emulator that never answers or ends at once: a clear Polish reason (with
// its log's end when it ended), and nothing left running.
void TestSetup::emulatorThatFails()
{
    NIMBRAK_SKIP_LINUX_TOOL("node (the emulator script the program starts)");
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    QFETCH(QString, logText);
    QTemporaryDir root;
    const QString js = root.filePath(QStringLiteral("emulator.js"));
    {
        QFile f(js);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script);
    }
    // Set only around the one call that waits. It is taken away before the checks, because a
    // failed check leaves the function and would let the value reach later tests.
    qputenv("NIMBRAK_EMULATOR_WAIT", "3");
    LocalEmulator::Entry entry;
    entry.blobPort = LocalEmulator::freePort();
    entry.tablePort = LocalEmulator::freePort();
    entry.script = js;
    entry.dataDir = root.filePath(QStringLiteral("data"));
    QString why;
    {
        // The block destroys the emulator object before the process list is read, so a script
        // still running after the failed start must be gone by then.
        LocalEmulator emulator(entry);
        const bool started = emulator.ensureRunning(&why);
        qunsetenv("NIMBRAK_EMULATOR_WAIT");
        QVERIFY(!started);
        QVERIFY(!emulator.startedHere());
    }
    QVERIFY2(why.contains(message), qPrintable(why));
    QVERIFY2(why.contains(logText), qPrintable(why));
    // Looks for the script's path, which is among the arguments of the node process started for
    // it.
    QVERIFY(processesOn(js).isEmpty());
}

void TestSetup::mailPage_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("test mail sent, mail settings written") << true;
    QTest::newRow("wrong password: the server's refusal shown") << false;
}

// The optional second page: the test mail goes through the real server, and OK
// writes the mail settings beside the account.
void TestSetup::mailPage()
{
    QFETCH(bool, rightPassword);
    NIMBRAK_REQUIRE_ENV(cs, nimbrak::test::kStorageConnectionStringVar);
    NIMBRAK_REQUIRE_SMTP(server);
    const QString password = rightPassword ? server.password : QStringLiteral("zle-haslo-123");
    nimbrak::test::TempProgramDir dir;
    // Counts by the text of the test mail. The inbox may hold mails from earlier runs, so the test
    // compares with the count taken before and not with a fixed number.
    const auto testMails = [&] {
        return nimbrak::test::mailsWith(server, QStringLiteral("wiadomość próbna")).size();
    };
    const qsizetype before = testMails();
    QString afterTest;
    // Written out here because Person does not touch the mail page.
    nimbrak::setup::SetupRunners runners;
    runners.runSetup = [&](SetupDialog &d) {
        child<QLineEdit>(d, "EdtConnectionString")->setText(cs);
        child<QLineEdit>(d, "EdtContainer")->setText(uniqueContainer());
        child<QLineEdit>(d, "EdtMailHost")->setText(server.hostPort(server.port));
        child<QLineEdit>(d, "EdtMailUser")->setText(server.user);
        child<QLineEdit>(d, "EdtMailPassword")->setText(password);
        child<QLineEdit>(d, "EdtMailAddress")->setText(server.address);
        child<QLineEdit>(d, "EdtMailCaFile")->setText(server.caFile);
        child<QPushButton>(d, "BtnTestMail")->click();
        // Read before OK, while the dialog still shows the answer to the test mail.
        afterTest = child<QPlainTextEdit>(d, "MemoPoczta")->toPlainText();
        child<QPushButton>(d, "BtnOK")->click();
        return d.result();
    };
    runners.runPassword = [](nimbrak::setup::AdminPasswordDialog &d) {
        child<QPushButton>(d, "BtnOK")->click();
        return d.result();
    };
    const nimbrak::setup::SetupOutcome outcome = nimbrak::setup::RunSetup(dir.programDir(), runners);
    // Holds for both rows: a refused test mail does not keep OK from saving the account and the
    // mail settings.
    QVERIFY(outcome.done);
    QVERIFY(!afterTest.contains(password));
    if (rightPassword) {
        QCOMPARE(afterTest, QStringLiteral("Wysłano wiadomość próbną na adres %1.").arg(server.address));
        // Exactly one more, and without waiting: the mail must have arrived by the time the dialog
        // reports it as sent.
        QCOMPARE(testMails(), before + 1);
    } else {
        QVERIFY2(afterTest.startsWith(QStringLiteral("Wiadomość próbna nie została wysłana: ")), qPrintable(afterTest));
        QCOMPARE(testMails(), before);
    }
#ifdef Q_OS_WIN
    const QString file = dir.programDir() + InstallSettings::fileName();
    if (nimbrak::config::ReadableByOthersAcl(file) &&
        nimbrak::test::WineKeepsNoAcl(file, nimbrak::config::ReadableByOthersAcl))
        QSKIP("Wine keeps no access list set on a file a rename put in place (it shows one made from the "
              "Unix mode bits)");
#endif
    const InstallSettings s = InstallSettings::load(dir.programDir(), QProcessEnvironment());
    QCOMPARE(s.mailHost, server.hostPort(server.port));
    QCOMPARE(s.mailUser, server.user);
    // In the second row this is the wrong password, which is saved as typed.
    QCOMPARE(s.mailPassword, password);
    QCOMPARE(s.mailAddress, server.address);
    QCOMPARE(s.mailCaFile, server.caFile);
}

// Makes main() for this class. The slots defined further down run as well, since Qt finds them by
// their declaration in the class and not by their place here.
QTEST_MAIN(TestSetup)
// The table named for --prepare-storage is held to the table service's own rule,
// the reserved name included, before anything connects.
void TestSetup::tableNameOfPrepare_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // The program's own default goes through the same rule, so changing it to a name the service
    // would refuse is noticed here.
    QTest::newRow("the default") << nimbrak::setup::defaultTable() << true;
    // The longest name allowed; the two-character row below is one short of the least, three.
    QTest::newRow("63 characters") << QStringLiteral("a").repeated(63) << true;
    QTest::newRow("two characters") << "ab" << false;
    QTest::newRow("digit first") << "1abc" << false;
    QTest::newRow("reserved") << "Tables" << false;
    // The reserved name is refused in any mix of cases, because table names are compared without
    // regard to case.
    QTest::newRow("reserved, any case") << "tABLES" << false;
}

void TestSetup::tableNameOfPrepare()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // Only the function itself is called, so these rows need neither the test services nor an
    // emulator.
    QCOMPARE(nimbrak::setup::ValidTableName(name), valid);
}

#include "tst_setup.moc"
