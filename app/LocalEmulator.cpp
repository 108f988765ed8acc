/*
 * Finds, starts, probes and stops the local Azurite process that stands in for Azure Storage. The
 * static functions recognise the prepared entry in the settings, locate the script and choose
 * ports; an object then takes such an entry and manages one process for it. ensureRunning first
 * probes both ports and starts node only if one of them is silent, then polls until both answer,
 * the process ends or the time runs out. The object stops only a process it started itself, at the
 * latest in its destructor.
 */
#include "LocalEmulator.h"

#include "HttpTransport.h"
#include "IniFile.h"
#include "StorageAccount.h"
#include "FileCopy.h"
#include "StorageSetup.h"
#include "SystemDesktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace nimbrak::setup {

namespace {

// The name goes into the connection string and the probe's URL, and the pattern in fromSettings
// spells it out again, so they must change together.
const QString kAccount = QStringLiteral("devstoreaccount1");
// Azurite's well-known development key; public by design.
const QString kDevKey = QStringLiteral(
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");
const QString kScriptInPackage = QStringLiteral("node_modules/azurite/dist/src/azurite.js");

// The marker must fill a whole line, apart from white space at its ends. A file that cannot be
// opened counts as unmarked.
bool fileHasMarker(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray marker = emulatorMarker().toUtf8();
    while (!f.atEnd()) {
        if (f.readLine().trimmed() == marker)
            return true;
    }
    return false;
}

// The end of the emulator's log, for a message that says why it stopped.
QString logTail(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char('\n'));
    // Keeps at most the last 20 lines: of 50 lines it starts at index 30, and of 5 it starts at 0
    // and returns them all.
    return lines.mid(qMax(0, int(lines.size()) - 20)).join(QLatin1Char('\n'));
}

// How long a started emulator may take to answer. An unset, non-numeric, zero or negative variable
// gives 30 seconds.
int waitSeconds()
{
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("NIMBRAK_EMULATOR_WAIT", &ok);
    return ok && s > 0 ? s : 30;
}

} // namespace

std::optional<LocalEmulator::Entry> LocalEmulator::fromSettings(const nimbrak::config::InstallSettings &settings,
                                                                const QString &programDir)
{
    // Matches the exact form that connectionString writes, including the order of the parts and
    // the last semicolon. If one changes, the other must follow, or a prepared installation is no
    // longer recognised. The key may be any text without a semicolon.
    static const QRegularExpression prepared(QStringLiteral(
        "^DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=[^;]+;"
        "BlobEndpoint=http://127\\.0\\.0\\.1:([0-9]+)/devstoreaccount1;"
        "TableEndpoint=http://127\\.0\\.0\\.1:([0-9]+)/devstoreaccount1;$"));
    const QRegularExpressionMatch m = prepared.match(settings.storageConnectionString);
    // The marker is required besides the pattern, so a development account that someone entered by
    // hand is not taken for the prepared one.
    if (!m.hasMatch() || settings.settingsFile.isEmpty() || !fileHasMarker(settings.settingsFile))
        return std::nullopt;
    Entry e;
    e.blobPort = quint16(m.captured(1).toUInt());
    e.tablePort = quint16(m.captured(2).toUInt());
    // The script may come back empty; the entry is still valid, because an emulator that already
    // answers needs no script.
    e.script = findScript(programDir, nimbrak::config::IniFile(settings.settingsFile)
                                          .readString(QStringLiteral("Storage"), QStringLiteral("Emulator")));
    e.dataDir = defaultDataDir();
    return e;
}

QString LocalEmulator::findScript(const QString &programDir, const QString &recorded)
{
    const QString named = qEnvironmentVariable("NIMBRAK_AZURITE_JS");
    // A variable that names no existing file gives an empty result instead of a further search, so
    // a wrong path is not silently replaced by another install.
    if (!named.isEmpty())
        return QFileInfo(named).isFile() ? named : QString();
    if (!recorded.isEmpty() && QFileInfo(recorded).isFile())
        return recorded;
    // build/bin/nimbrak beside the source tree's npm install, or a folder holding one.
    QStringList roots{programDir};
    if (QCoreApplication::instance())
        roots << QCoreApplication::applicationDirPath();
    for (const QString &root : std::as_const(roots)) {
        if (root.isEmpty())
            continue;
        // The nearest folder is tried last. For a root of /src/build/bin the first candidate is
        // /src/node_modules/azurite/dist/src/azurite.js.
        for (const QString &up : {QStringLiteral("../.."), QStringLiteral(".."), QStringLiteral(".")}) {
            const QString candidate = QDir::cleanPath(QDir(root).filePath(up + QLatin1Char('/') + kScriptInPackage));
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return QString();
}

QString LocalEmulator::defaultDataDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/nimbrak/azurite");
}

QString LocalEmulator::connectionString(quint16 blobPort, quint16 tablePort)
{
    // The first arg call fills both places of %1 and the key in one pass. Each later call fills
    // the lowest number left, so the blob port must come before the table port.
    return QStringLiteral("DefaultEndpointsProtocol=http;AccountName=%1;AccountKey=%2;"
                          "BlobEndpoint=http://127.0.0.1:%3/%1;TableEndpoint=http://127.0.0.1:%4/%1;")
        .arg(kAccount, kDevKey)
        .arg(blobPort)
        .arg(tablePort);
}

bool LocalEmulator::answers(quint16 port)
{
    nimbrak::cloud::HttpRequest r;
    r.url = "http://127.0.0.1:" + QByteArray::number(port) + "/" + kAccount.toLatin1() + "?comp=list";
    r.timeoutSeconds = 2;
    try {
        // Any HTTP status counts, even a refusal of this unsigned request: the question is only
        // whether a server speaks HTTP there. A failed or timed-out request throws and means no.
        return nimbrak::cloud::sendHttp(r).status > 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool LocalEmulator::portFree(quint16 port)
{
    // Listening is the test itself. The server closes when the function returns, which frees the
    // port again.
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, port);
}

quint16 LocalEmulator::freePort()
{
    QTcpServer s;
    // Port 0 lets the system pick an unused port. It is released on return so that the emulator
    // can bind it.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool LocalEmulator::choosePorts(Entry &entry, quint16 wantBlob, quint16 wantTable)
{
    // The ports are taken as a pair: if 10000 is busy and 10002 is free, both are replaced and the
    // result is false.
    if (portFree(wantBlob) && portFree(wantTable)) {
        entry.blobPort = wantBlob;
        entry.tablePort = wantTable;
        return true;
    }
    entry.blobPort = freePort();
    entry.tablePort = freePort();
    return false;
}

LocalEmulator::LocalEmulator(Entry entry) : m_entry(std::move(entry)) {}

LocalEmulator::~LocalEmulator()
{
    stop();
}

bool LocalEmulator::startedHere() const
{
    // Tells whether this object's process is running now. An emulator that was already answering
    // before leaves it false.
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool LocalEmulator::ensureRunning(QString *why)
{
    // An emulator that already answers is used as it is and stays outside this object's control,
    // so stop will not end it.
    if (answers(m_entry.blobPort) && answers(m_entry.tablePort))
        return true;
    const QString ports = QStringLiteral("%1/%2").arg(m_entry.blobPort).arg(m_entry.tablePort);
    if (m_entry.script.isEmpty()) {
        *why = QStringLiteral("Lokalny emulator Azure Storage (Azurite) nie odpowiada na portach %1, a nie "
                              "znaleziono go, by go uruchomić (zmienna NIMBRAK_AZURITE_JS albo "
                              "scripts/install-deps.sh).")
                   .arg(ports);
        return false;
    }
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        *why = QStringLiteral("Nie znaleziono programu node, który uruchamia lokalny emulator Azure Storage "
                              "(Azurite): zainstaluj go (scripts/install-deps.sh).");
        return false;
    }
    if (!nimbrak::platform::MakeOwnerOnlyPath(m_entry.dataDir)) {
        *why = QStringLiteral("Nie można utworzyć folderu danych emulatora \"%1\".")
                   .arg(QDir::toNativeSeparators(m_entry.dataDir));
        return false;
    }
    // The log lies in the data folder, which is why that folder has to exist before the process is
    // set up.
    const QString log = m_entry.dataDir + QStringLiteral("/azurite.log");

    // Ends a process from an earlier call that no longer answers, so that it does not hold the
    // ports or the data.
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(nimbrak::platform::ChildEnvironment());
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Standard output starts the log afresh at each run, and standard error is appended to the
    // same file.
    m_process->setStandardOutputFile(log);
    m_process->setStandardErrorFile(log, QIODevice::Append);
#ifdef Q_OS_LINUX
    // A program that ends without its destructors (killed) takes its emulator along.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    // All services are bound to loopback. The queue service is not used by the connection string,
    // so it gets any free port and cannot collide with a fixed one.
    m_process->start(node, {m_entry.script, QStringLiteral("--blobHost"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--blobPort"), QString::number(m_entry.blobPort),
                            QStringLiteral("--queueHost"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--queuePort"), QString::number(freePort()),
                            QStringLiteral("--tableHost"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--tablePort"), QString::number(m_entry.tablePort),
                            QStringLiteral("--location"), m_entry.dataDir, QStringLiteral("--silent"),
                            QStringLiteral("--disableTelemetry")});
    if (!m_process->waitForStarted()) {
        *why = QStringLiteral("Nie można uruchomić lokalnego emulatora Azure Storage (Azurite): %1")
                   .arg(m_process->errorString());
        m_process.reset();
        return false;
    }
    const int seconds = waitSeconds();
    QDeadlineTimer deadline(seconds * 1000);
    // Both ports must answer in the same round. Waiting 100 ms for the process to end also serves
    // as the pause between probes and notices an early exit, for which the end of the log is added
    // to the reason.
    while (!(answers(m_entry.blobPort) && answers(m_entry.tablePort))) {
        if (m_process->waitForFinished(100) || m_process->state() == QProcess::NotRunning) {
            *why = QStringLiteral("Lokalny emulator Azure Storage (Azurite) zakończył działanie, zanim zaczął "
                                  "odpowiadać na portach %1. Dziennik: %2\n%3")
                       .arg(ports, QDir::toNativeSeparators(log), logTail(log));
            m_process.reset();
            return false;
        }
        if (deadline.hasExpired()) {
            // An emulator that missed the deadline is stopped, so a failed call leaves no process
            // behind.
            stop();
            *why = QStringLiteral("Lokalny emulator Azure Storage (Azurite) nie odpowiada na portach %1 po %2 s. "
                                  "Dziennik: %3")
                       .arg(ports)
                       .arg(seconds)
                       .arg(QDir::toNativeSeparators(log));
            return false;
        }
    }
    return true;
}

// Does nothing when this object holds no process, so repeated calls are harmless.
void LocalEmulator::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // The emulator is first asked to end and has 10 seconds to close its data; only then is it
        // killed. The last wait lets the process finish before its object is destroyed.
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    m_process.reset();
}

} // namespace nimbrak::setup
