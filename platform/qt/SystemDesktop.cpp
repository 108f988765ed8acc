#include "SystemDesktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#undef MessageBox
#else
#include <sys/stat.h>
#endif

namespace nimbrak::platform {

namespace {

#ifndef Q_OS_WIN
bool g_umaskSaved = false;
mode_t g_userUmask = 022;
#endif

// Long enough for xdg-open to find no handler on a busy machine, short enough
// not to be felt before the opened application shows.
constexpr int kOpenerFailureWaitMs = 1500;

} // namespace

void KeepNewFilesPrivate()
{
#ifndef Q_OS_WIN
    const mode_t previous = ::umask(077);
    if (!g_umaskSaved) {
        g_userUmask = previous;
        g_umaskSaved = true;
    }
#endif
}

QProcessEnvironment ChildEnvironment(const QProcessEnvironment &from)
{
    QProcessEnvironment scrubbed = from;
    static const char *const kSecretParts[] = {"KEY",  "PASSWORD", "CONNECTIONSTRING",
                                               "HASH", "SECRET",   "TOKEN"};
    for (const QString &name : from.keys()) {
        const QString upper = name.toUpper();
        bool secret = upper == QLatin1String("AZURE_STORAGE_CONNECTION_STRING");
        if (upper.startsWith(QLatin1String("NIMBRAK_"))) {
            for (const char *part : kSecretParts)
                secret = secret || upper.contains(QLatin1String(part));
        }
        if (secret)
            scrubbed.remove(name);
    }
    return scrubbed;
}

bool DetachedProcessLauncher::startDetached(const QString &program, const QStringList &arguments,
                                            const QString &workingDir)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(ChildEnvironment());
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // A console program (7-Zip) runs without a window of its own.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags &= ~DWORD(CREATE_NEW_CONSOLE);
        args->flags |= CREATE_NO_WINDOW;
    });
#endif
    return process.startDetached();
}

#ifndef Q_OS_WIN // SystemFileOpener_win.cpp
bool SystemFileOpener::open(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
#ifdef Q_OS_MACOS
    return QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
#else
    // xdg-open waits for the application it starts, and ends at once with a
    // failure when nothing opens the file: wait only that short while, then
    // leave it running on its own (it is not ended with us).
    auto *process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({absolute});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProcessEnvironment(ChildEnvironment());
    // The opened application is the user's: it creates files as the user set.
    const mode_t ours = g_umaskSaved ? ::umask(g_userUmask) : 0;
    process->start();
    if (g_umaskSaved)
        ::umask(ours);
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    if (process->waitForFinished(kOpenerFailureWaitMs)) {
        const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
        delete process;
        return opened;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    return true;
#endif
}
#endif

} // namespace nimbrak::platform
