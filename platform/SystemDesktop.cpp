/*
 * Finds the desktop folder, opens files and starts programs without waiting for them to finish. On
 * Windows and macOS a file goes to the desktop services; elsewhere SystemFileOpener passes it to
 * xdg-open through DetachedProcessLauncher.
 */
#include "SystemDesktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace nimbrak::platform {

QString desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

bool DetachedProcessLauncher::startDetached(const QString &program, const QStringList &arguments,
                                            const QString &workingDir)
{
    // A detached program is not tied to this local object and keeps running after it is destroyed.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool SystemFileOpener::open(const QString &path)
{
    // An absolute path also keeps a file named like "-a.pdf" from being read as an option by
    // xdg-open.
    const QString absolute = QFileInfo(path).absoluteFilePath();
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
#else
    DetachedProcessLauncher launcher;
    return launcher.startDetached(QStringLiteral("xdg-open"), {absolute});
#endif
}

} // namespace nimbrak::platform
