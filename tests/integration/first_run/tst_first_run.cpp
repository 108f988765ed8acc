// The first run as a newcomer meets it: the run command's preparation
// (scripts/prepare.sh) in a throwaway HOME against the real Azurite, and the
// program's --check-settings against the test services' Azurite. Both run the
// built program with no window system at all.
#include "CloudClientAzure.h"
#include "Fixtures.h"
#include "HttpTransport.h"
#include "InstallSettings.h"
#include "LinuxTools.h"
#include "SharedKey.h"
#include "StorageAccount.h"
#include "TableService.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest/QTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using nimbrak::cloud::HttpRequest;
using nimbrak::cloud::StorageAccount;
using nimbrak::config::InstallSettings;

namespace {

const QString kDevKey = QStringLiteral(
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");

// A port free now; the preparation may still find it taken and move on.
quint16 freePort()
{
    QTcpServer s;
    // Port 0 lets the system choose. The listener closes when s goes out of scope, so the number
    // is released again before the caller uses it.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A program folder of its own: the settings file is read beside the executable.
bool makeProgramFolder(const QString &dir)
{
    const QString exe = nimbrak::test::builtProgram(NIMBRAK_EXE);
    const QString from = QFileInfo(exe).absolutePath() + QLatin1Char('/');
    if (!QDir().mkpath(dir))
        return false;
    // QFile::copy does not overwrite, so the folder must not already hold these files; a second
    // call on the same folder returns false here.
    for (const QString &name :
         {QStringLiteral("file4.wav"), QStringLiteral("BRAK_PLIKU.TXT"), QStringLiteral("nimbrak.ico")}) {
        if (!QFile::copy(from + name, dir + QLatin1Char('/') + name))
            return false;
    }
    const QString target = dir + QLatin1Char('/') + QLatin1String(nimbrak::test::kProgramFileName);
#ifdef Q_OS_UNIX
    // A hard link costs no copying and still counts as a file in the new folder, whereas a
    // symbolic link would be resolved back to the build folder when a Linux program looks up its
    // own path. Linking fails across file systems, and then the copy below takes over.
    if (::link(QFile::encodeName(exe).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
#endif
    return QFile::copy(exe, target);
}

// The test process's environment without any storage, admin or display setting.
QProcessEnvironment cleanEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from env inside the loop is fine.
    for (const QString &name : env.keys()) {
        // NIMBRAK_STORAGE_CONTAINER goes, NIMBRAK_TEST_AZURITE_JS stays. NIMBRAK_SOURCE_DIR goes
        // as well, so a test that needs it has to read it from its own environment. Without the
        // XDG_ variables, the data folder follows from HOME.
        if ((name.startsWith(QLatin1String("NIMBRAK_")) &&
             !name.startsWith(QLatin1String("NIMBRAK_TEST_"))) ||
            name.startsWith(QLatin1String("XDG_")))
            env.remove(name);
    }
    for (const char *name :
         {"AZURE_STORAGE_CONNECTION_STRING", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

// What a finished process left behind. The code stays -1 when the process did not start, ran out
// of time or crashed, so it cannot be mistaken for the 0 or 1 that the tests expect.
struct Ran {
    int code = -1;
    QString out;
    QString err;
};

// With stdoutFile, the output goes to that file, in a session of its own (no terminal).
Ran run(const QString &program, const QStringList &args, const QProcessEnvironment &env,
        const QString &stdoutFile = QString(), int timeoutMs = 180000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (stdoutFile.isEmpty()) {
        p.start(program, args);
    } else {
        p.setStandardOutputFile(stdoutFile);
        // setsid starts the program in a new session, which has no controlling terminal, so it
        // cannot reach the tester's terminal through /dev/tty either.
        p.start(QStringLiteral("setsid"), QStringList{program} + args);
    }
    Ran r;
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process end before p is destroyed.
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish: ") + p.errorString();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Redirected output never reaches QProcess's own buffer, so it is read back from the file.
    // Standard error is still captured through the pipe in both cases.
    r.out = QString::fromUtf8(stdoutFile.isEmpty() ? p.readAllStandardOutput()
                                                   : nimbrak::test::TempProgramDir::readFile(stdoutFile));
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Every file under the folder that holds the text.
QStringList filesHolding(const QString &root, const QByteArray &text)
{
    QStringList found;
    // QDir::Hidden matters here: without it the search would pass over folders such as .local,
    // where the preparation keeps its data. Files that cannot be opened are skipped silently.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << f.fileName();
    }
    return found;
}

// A snapshot for before-and-after comparison. The defaulted operator== compares content,
// permissions and existence but no timestamps, so a file rewritten with the same bytes and mode
// counts as unchanged.
struct FileState {
    QByteArray content;
    QFile::Permissions permissions;
    bool exists = false;
    bool operator==(const FileState &) const = default;
};

// A missing file yields empty content and exists == false, which keeps it distinct from an
// existing empty file.
FileState stateOf(const QString &path)
{
    FileState s;
    QFile f(path);
    s.exists = f.exists();
    if (f.open(QIODevice::ReadOnly))
        s.content = f.readAll();
    s.permissions = f.permissions();
    return s;
}

// Azurite on a data folder, on ports the system picks as it binds them (none
// is probed first and taken by another program meanwhile), for reading back
// what the preparation left there; stopped with the object.
class Emulator {
public:
    // Returns true once both the blob and the table port are known. On failure *why holds the
    // reason together with what Azurite printed, and a process that is still running is left for
    // the destructor to stop.
    bool start(const QString &js, const QString &location, QString *why)
    {
        // With both channels merged, the line loop below sees error messages too, and they end up
        // in the failure text.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("node"),
                        {js, QStringLiteral("--blobHost"), QStringLiteral("127.0.0.1"), QStringLiteral("--blobPort"),
                         QStringLiteral("0"), QStringLiteral("--queueHost"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--queuePort"), QStringLiteral("0"), QStringLiteral("--tableHost"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--tablePort"), QStringLiteral("0"),
                         QStringLiteral("--location"), location, QStringLiteral("--silent"),
                         QStringLiteral("--disableTelemetry")});
        if (!m_process.waitForStarted()) {
            *why = m_process.errorString();
            return false;
        }
        // Azurite says where each service listens once it does.
        static const QRegularExpression listening(
            QStringLiteral("(Blob|Table) service is successfully listening at http://127\\.0\\.0\\.1:(\\d+)"));
        QByteArray said;
        // Up to 600 rounds of at most 100 ms each, so a silent Azurite is given about a minute.
        // The loop ends early when both ports are known or the process exits.
        for (int i = 0; i < 600 && (!blob || !table) && m_process.state() == QProcess::Running; ++i) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                said += line;
                const QRegularExpressionMatch m = listening.match(QString::fromUtf8(line));
                if (m.hasMatch())
                    (m.captured(1) == QLatin1String("Blob") ? blob : table) = quint16(m.captured(2).toUInt());
            }
            if (!blob || !table)
                m_process.waitForReadyRead(100);
        }
        if (blob && table)
            return true;
        *why = QStringLiteral("Azurite did not start: ") + QString::fromUtf8(said + m_process.readAll());
        return false;
    }
    // The account's endpoints moved to where this emulator listens.
    StorageAccount at(StorageAccount account) const
    {
        // Only the endpoints change. The account name and key stay as saved, so requests are
        // signed with what the settings file holds. The account is taken by value, which leaves
        // the caller's copy alone.
        account.blobEndpoint = QStringLiteral("http://127.0.0.1:%1/%2").arg(blob).arg(account.accountName);
        account.tableEndpoint = QStringLiteral("http://127.0.0.1:%1/%2").arg(table).arg(account.accountName);
        return account;
    }
    // Zero means that the service has not yet reported its port; start() waits for both to change.
    quint16 blob = 0, table = 0;

    // terminate() gives Azurite ten seconds to close its data files before it is killed. The
    // object must be destroyed before the temporary folder it works in, so declare it after that
    // folder.
    ~Emulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

private:
    QProcess m_process;
};

// The mode bits (the "user" bits repeat the owner's for the running user).
const QFile::Permissions kOwnerGroupOther = QFile::Permissions::fromInt(0x7077);

// The first capture is the password itself, up to the next white space. preparation() uses both
// the presence of the match and the captured text.
const QRegularExpression
    kPasswordLine(QStringLiteral("Hasło administratora \\(pokazane tylko teraz; zapisano "
                                 "wyłącznie jego skrót\\): (\\S+)"));

} // namespace

// Each _data function supplies the rows for the test it is named after. preparation() starts an
// Azurite of its own on the folder the script filled, while checkSettings() relies on the test
// services' instance already running.
class TestFirstRun : public QObject {
    Q_OBJECT
private slots:
    void preparation_data();
    void preparation();
    void checkSettings_data();
    void checkSettings();
};

void TestFirstRun::preparation_data()
{
    QTest::addColumn<QByteArray>("settingsBefore"); // empty: no file
    QTest::addColumn<QStringList>("environment");   // NAME=value; "~" stands for the test's root folder
    QTest::addColumn<bool>("emulator");             // the settings end pointing at the local emulator
    QTest::addColumn<bool>("password");             // a new administrator password is printed
    QTest::addColumn<bool>("untouched");            // the settings file is left as it was
    QTest::addColumn<bool>("toFile");               // the output goes to a file, not a terminal

    // A complete installation: the key is 64 bytes in base64 and TableNameKey has the 13
    // characters that the test requires later. Since this row expects the file to stay untouched,
    // the file must bring a valid table-name key itself.
    const QByteArray azure =
        "[Storage]\nConnectionString=DefaultEndpointsProtocol=https;AccountName=myaccount;"
        "AccountKey=" +
        QByteArray(64, 'k').toBase64() +
        ";EndpointSuffix=core.windows.net\n"
        "Container=moje-pliki\n[Security]\nTableNameKey=abcdefghijklm\n";
    const QString envAccount =
        QStringLiteral("DefaultEndpointsProtocol=https;AccountName=envaccount;AccountKey=") +
        QString::fromLatin1(QByteArray(64, 'e').toBase64());

    QTest::newRow("fresh, data under ~/.local/share")
        << QByteArray() << QStringList() << true << true << false << false;
    QTest::newRow("fresh, data under XDG_DATA_HOME")
        << QByteArray() << QStringList{QStringLiteral("XDG_DATA_HOME=~/xdg-data")} << true << true << false
        << false;
    // Every line of this file, the comment included, must still be found after the preparation has
    // added its own settings.
    QTest::newRow("settings without an account keep their values")
        << QByteArray("; telefon autora\n[Info]\nPhone=+48 600 000 000\n[Storage]\nContainer=wlasny\n")
        << QStringList() << true << true << false << false;
    // The hash comes from outside, so no password is shown, and the settings file must not receive
    // a PasswordHash entry.
    QTest::newRow("administrator hash given in the environment")
        << QByteArray()
        << QStringList{QStringLiteral("NIMBRAK_ADMIN_PASSWORDHASH=") +
                       nimbrak::config::MakeAdminPasswordHash(QStringLiteral("zadane"))}
        << true << false << false << false;
    QTest::newRow("output sent to a file: no password is made")
        << QByteArray() << QStringList() << true << false << false << true;
    QTest::newRow("account in the settings file")
        << azure << QStringList() << false << false << true << false;
    // In the two environment rows a password is still made and the file still written, but no
    // emulator data folder may appear and the file must not name the emulator's account.
    QTest::newRow("account in NIMBRAK_STORAGE_CONNECTIONSTRING")
        << QByteArray() << QStringList{QStringLiteral("NIMBRAK_STORAGE_CONNECTIONSTRING=") + envAccount}
        << false << true << false << false;
    QTest::newRow("account in AZURE_STORAGE_CONNECTION_STRING")
        << QByteArray() << QStringList{QStringLiteral("AZURE_STORAGE_CONNECTION_STRING=") + envAccount}
        << false << true << false << false;
}

// Runs the script twice in a fresh folder. The first run is judged by its output, the files it
// leaves and the settings as the program loads them; the second must change nothing. Rows that end
// on the emulator go on to start Azurite on the data folder and check the container and table
// stored there.
void TestFirstRun::preparation()
{
    NIMBRAK_SKIP_LINUX_TOOL("bash (scripts/prepare.sh, the run command's preparation)");
    QFETCH(QByteArray, settingsBefore);
    QFETCH(QStringList, environment);
    QFETCH(bool, emulator);
    QFETCH(bool, password);
    QFETCH(bool, untouched);
    QFETCH(bool, toFile);
    NIMBRAK_REQUIRE_ENV(azuriteJs, "NIMBRAK_TEST_AZURITE_JS");
    NIMBRAK_REQUIRE_ENV(source, "NIMBRAK_SOURCE_DIR");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(makeProgramFolder(bin));
    const QString settingsFile = bin + QStringLiteral("/nimbrak-settings.ini");
    if (!settingsBefore.isEmpty()) {
        QFile f(settingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settingsBefore);
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    QProcessEnvironment env = cleanEnvironment(home);
    // This has to follow cleanEnvironment(), which would remove the variable because of its
    // prefix.
    env.insert(QStringLiteral("NIMBRAK_AZURITE_JS"), azuriteJs);
    QString dataHome = home + QStringLiteral("/.local/share");
    for (QString item : environment) {
        // "XDG_DATA_HOME=~/xdg-data" becomes a path below the test's root, and dataHome follows
        // it. The split is at the first equals sign because connection strings contain more of
        // them in their value.
        item.replace(QLatin1Char('~'), root.path());
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        env.insert(item.left(eq), item.mid(eq + 1));
        if (item.startsWith(QLatin1String("XDG_DATA_HOME=")))
            dataHome = item.mid(eq + 1);
    }
    const QString dataDir = dataHome + QStringLiteral("/nimbrak/azurite");

    const quint16 blobPort = freePort(), tablePort = freePort();
    const QStringList args = {source + QStringLiteral("/scripts/prepare.sh"), bin, QStringLiteral("--ports"),
                              QString::number(blobPort), QString::number(tablePort)};
    const FileState before = stateOf(settingsFile);
    const QString output = toFile ? root.filePath(QStringLiteral("output.txt")) : QString();
    const Ran first = run(QStringLiteral("bash"), args, env, output);
    QVERIFY2(first.code == 0, qPrintable(first.out + first.err));
    const FileState afterFirst = stateOf(settingsFile);

    const QRegularExpressionMatch shown = kPasswordLine.match(first.out);
    // Checked in both directions: a password line must appear in rows that expect one and must be
    // absent in the others.
    QCOMPARE(shown.hasMatch(), password);
    if (toFile)
        QVERIFY2(first.err.contains(QStringLiteral("Hasło administratora nie zostało utworzone")),
                 qPrintable(first.err));
    QCOMPARE(QFileInfo::exists(dataDir), emulator);
    // An untouched file must match in content and mode. Otherwise the mode must be 0600: Qt
    // reports that for the owner as 0x6600, and the mask 0x7077 drops the user bits, leaving
    // 0x6000, which is ReadOwner | WriteOwner.
    if (untouched)
        QVERIFY(afterFirst == before);
    else
        QCOMPARE(afterFirst.permissions & kOwnerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // What the settings now say, as the program reads them.
    InstallSettings s;
    try {
        // The empty environment makes the file alone count. Otherwise an account or password hash
        // given through a variable could hide what the preparation did or did not write.
        s = InstallSettings::load(bin, QProcessEnvironment());
    } catch (const std::exception &e) {
        QFAIL(qPrintable(QStringLiteral("settings refused: ") + nimbrak::errorText(e)));
    }
    QVERIFY2(s.tableNameKey.size() == 13, "the installation has no table-name key");
    // split() also yields an empty piece after the last newline, and for rows without a file
    // nothing but an empty piece; contains() accepts those, so only real lines are tested.
    for (const QByteArray &line : settingsBefore.split('\n'))
        QVERIFY2(afterFirst.content.contains(line), line.constData());

    if (password) {
        const QString entered = shown.captured(1);
        QVERIFY2(entered.size() >= 12, qPrintable(entered));
        QVERIFY(s.verifyAdminPassword(entered));
        // A prefix must be refused, which shows that the whole password is compared.
        QVERIFY(!s.verifyAdminPassword(entered.left(4)));
        // The search covers the whole root: program folder, home and emulator data. The rows with
        // a password send their output through a pipe, so the test itself writes no copy of it
        // there.
        const QStringList holding = filesHolding(root.path(), entered.toUtf8());
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
    } else if (!untouched) {
        QVERIFY(!afterFirst.content.contains("PasswordHash"));
    }

    // A second run changes nothing and shows no password again.
    const Ran second = run(QStringLiteral("bash"), args, env, output);
    // With toFile both runs name the same output file. QProcess truncates it on start, so
    // second.out holds the second run's text alone.
    QVERIFY2(second.code == 0, qPrintable(second.out + second.err));
    QVERIFY2(!second.out.contains(QStringLiteral("Hasło administratora")), qPrintable(second.out));
    QVERIFY(stateOf(settingsFile) == afterFirst);

    // Rows with an account of their own end here; what follows reads the emulator's data.
    if (!emulator) {
        QVERIFY(!afterFirst.content.contains("devstoreaccount1"));
        return;
    }

    const StorageAccount saved = StorageAccount::fromConnectionString(s.storageConnectionString);
    // The wanted ports, unless another program took one first; then the ones
    // the preparation said it started the emulator on.
    QRegularExpressionMatch started; // the last start is the one that stayed
    // Takes blob and table port from text such as "na portach 40001/40002." and keeps the last
    // match, since a start may have been retried on other ports.
    for (auto it = QRegularExpression(QStringLiteral("na portach (\\d+)/(\\d+)\\.")).globalMatch(first.out);
         it.hasNext();)
        started = it.next();
    QVERIFY2(started.hasMatch(), qPrintable(first.out));
    // If the blob port is the wanted one, the table port must be too. After a move to other ports,
    // only the agreement with the saved endpoints below is tested.
    if (started.captured(1).toUInt() == blobPort)
        QCOMPARE(started.captured(2).toUInt(), uint(tablePort));
    QCOMPARE(saved.blobEndpoint, QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(started.captured(1)));
    QCOMPARE(saved.tableEndpoint, QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(started.captured(2)));
    const QString container =
        settingsBefore.contains("Container=wlasny") ? QStringLiteral("wlasny") : QStringLiteral("nimbrak");
    QCOMPARE(s.storageContainer, container);

    // The emulator's data persist in the user's folder: the container is there,
    // private (no public-access level, an anonymous read refused, a signed read
    // given), and so is the default table.
    Emulator azurite;
    // azurite was declared after root, so it is destroyed first and has stopped before its data
    // folder is deleted.
    QString why;
    QVERIFY2(azurite.start(azuriteJs, dataDir, &why), qPrintable(why));
    const StorageAccount account = azurite.at(saved);
    TAzureClient client(account, apHTTP, 30);
    QBuffer content;
    content.setData("zawartość pliku");
    content.open(QIODevice::ReadOnly);
    TAzureResponseInfo info;
    // The saved account must be able to write into the container named in the settings, and this
    // blob is also what the two reads below ask for.
    QVERIFY2(client.UploadBlob(container, &content, QStringLiteral("próba.txt"), info),
             qPrintable(info.StatusMsg));
    HttpRequest properties;
    // GET with restype=container asks for the container's properties. The service sends
    // x-ms-blob-public-access only when a public level is set, so an empty value means private.
    properties.method = "GET";
    properties.url = account.blobEndpoint.toUtf8() + "/" + container.toUtf8() + "?restype=container";
    nimbrak::cloud::signBlobRequest(properties, account.accountName, account.accountKey);
    const nimbrak::cloud::HttpResponse props = nimbrak::cloud::sendHttp(properties);
    QCOMPARE(props.status, 200);
    QVERIFY2(props.header("x-ms-blob-public-access").isEmpty(),
             props.header("x-ms-blob-public-access").constData());
    HttpRequest anonymous;
    anonymous.url = account.blobEndpoint.toUtf8() + "/" + container.toUtf8() + "/" +
                    TAzureClient::EncodePath(QStringLiteral("próba.txt"));
    // The signed read below uses a copy of this request and gets 200, so the refusal comes from
    // the lacking signature and not from a wrong address or a dead service.
    QVERIFY(nimbrak::cloud::sendHttp(anonymous).status != 200);
    HttpRequest signedRead = anonymous;
    nimbrak::cloud::signBlobRequest(signedRead, account.accountName, account.accountKey);
    const nimbrak::cloud::HttpResponse got = nimbrak::cloud::sendHttp(signedRead);
    QCOMPARE(got.status, 200);
    QCOMPARE(got.body, QByteArray("zawartość pliku"));

    nimbrak::cloud::TableService tables(account);
    const nimbrak::cloud::TablePage page = tables.queryTables();
    QCOMPARE(page.status, 200);
    // The whole list is compared, so a leftover or additional table fails the test as well.
    QCOMPARE(page.tables, QStringList{QStringLiteral("Nimbrak")});
}

// The patterns need not cover all of the output: lines that none of them matches are allowed. The
// failing rows still expect a line from the blob and the table service, which shows that one
// failure does not end the check.
void TestFirstRun::checkSettings_data()
{
    QTest::addColumn<QString>("change"); // what is wrong with the test services' account
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // patterns, each matching one line of the output

    const QString blob =
        QStringLiteral("^Usługa blobów \\(http://127\\.0\\.0\\.1:\\d+/devstoreaccount1\\): ");
    const QString table =
        QStringLiteral("^Usługa tablic \\(http://127\\.0\\.0\\.1:\\d+/devstoreaccount1\\): ");
    QTest::newRow("everything works") << QString() << 0
                                      << QStringList{blob + QStringLiteral("działa \\(200 OK\\)\\.$"),
                                                     QStringLiteral("^Kontener \"firstrun-check\": istnieje"),
                                                     table + QStringLiteral("działa \\(200 OK\\)\\.$"),
                                                     QStringLiteral("^Połączenie z chmurą działa\\.$")};
    // Both services must refuse the key, each with its own line, and the summary line must say
    // that the connection does not fully work.
    QTest::newRow("wrong key")
        << QStringLiteral("key") << 1
        << QStringList{
               blob + QStringLiteral("odmowa, odpowiedź 403 Server failed to authenticate the request.* "
                                     "\\(AuthorizationFailure\\)\\. Sprawdź AccountName i AccountKey"),
               table + QStringLiteral("odmowa, odpowiedź 403 .*\\(AuthorizationFailure\\)\\. Sprawdź"),
               QStringLiteral("^Połączenie z chmurą nie działa w pełni")};
    QTest::newRow("missing container")
        << QStringLiteral("container") << 1
        << QStringList{blob + QStringLiteral("działa"),
                       QStringLiteral("^Kontener \"nie-ma-takiego\": nie istnieje, odpowiedź 404 .*"
                                      "\\(ContainerNotFound\\)\\.$"),
                       table + QStringLiteral("działa")};
    QTest::newRow("table service unreachable")
        << QStringLiteral("table endpoint") << 1
        << QStringList{blob + QStringLiteral("działa"), table + QStringLiteral("brak połączenia: .+")};
}

// Builds a connection string from the test services' account with at most one part spoiled, hands
// it to the program through the environment and compares exit code and output lines.
void TestFirstRun::checkSettings()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);
    NIMBRAK_REQUIRE_ENV(connection, nimbrak::test::kStorageConnectionStringVar);

    const StorageAccount real = StorageAccount::fromConnectionString(connection);
    {
        TAzureClient client(real, apHTTP, 30);
        TAzureResponseInfo info;
        client.CreateContainer(QStringLiteral("firstrun-check"), bpaPrivate, info);
        // 201 means created just now, 409 that the container already exists, as it may from an
        // earlier row or run on the same services.
        QVERIFY2(info.StatusCode == 201 || info.StatusCode == 409, qPrintable(info.StatusMsg));
    }

    QString key = real.accountKey;
    QString tableEndpoint = real.tableEndpoint;
    QString container = QStringLiteral("firstrun-check");
    // 64 bytes of 0x33 encode as "MzMz..." and make a well-formed key of the usual length, so the
    // refusal has to come from the service and not from reading the settings.
    if (change == QLatin1String("key"))
        key = QString::fromLatin1(QByteArray(64, '\x33').toBase64());
    else if (change == QLatin1String("container"))
        container = QStringLiteral("nie-ma-takiego");
    else if (change == QLatin1String("table endpoint"))
        tableEndpoint =
            QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(nimbrak::test::closedPort());
    // The four values go into one arg() call, which replaces all markers in a single pass, so a
    // percent sign inside a value is not taken for a marker.
    const QString cs =
        QStringLiteral("DefaultEndpointsProtocol=http;AccountName=%1;AccountKey=%2;BlobEndpoint=%3;"
                       "TableEndpoint=%4;")
            .arg(real.accountName, key, real.blobEndpoint, tableEndpoint);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath(QStringLiteral("bin"));
    QVERIFY(makeProgramFolder(bin));
    QProcessEnvironment env = cleanEnvironment(root.path());
    // The program folder has no settings file, so account and container reach the program through
    // these two variables alone.
    env.insert(QStringLiteral("NIMBRAK_STORAGE_CONNECTIONSTRING"), cs);
    env.insert(QStringLiteral("NIMBRAK_STORAGE_CONTAINER"), container);

    const Ran r = run(bin + QLatin1Char('/') + QLatin1String(nimbrak::test::kProgramFileName),
                      {QStringLiteral("--check-settings")}, env);
    // The patterns are matched against standard output, but failure messages and the key checks
    // below use both streams.
    const QString all = r.out + r.err;
    QVERIFY2(r.code == exitCode, qPrintable(all));
    // A console program's lines end in CR LF on Windows.
    const QStringList lines = r.out.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    // Each pattern must match within a single line, since ^ and $ are anchored to the split lines;
    // their order in the output is not tested.
    for (const QString &pattern : expected) {
        const QRegularExpression re(pattern);
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return re.match(l).hasMatch(); }),
            qPrintable(QStringLiteral("no line matches %1 in:\n%2").arg(pattern, all)));
    }
    // No key, neither the real one nor the one given, is ever printed.
    QVERIFY(!all.contains(real.accountKey));
    // In rows that keep the real key this repeats the check above; in the wrong-key row it covers
    // the replacement.
    QVERIFY(!all.contains(key));
    // The first 12 characters are looked for as well, so a shortened key in a message fails too.
    QVERIFY(!all.contains(key.left(12)));
}

QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_first_run.moc"
