/*
 * Works out where a shortcut goes and writes it there: a shell link through COM on Windows, a text
 * entry elsewhere. CreateDesktopShortcut settles the folder first, then calls writeShellLink, or
 * has DesktopEntryText build the content and saves it through a QSaveFile. The text entry is
 * escaped in two layers whose order matters: execArgument quotes each part for the command line,
 * then entryValue escapes the finished line for the file format. Failures reported by the system
 * leave as Error.
 */
#include "DesktopShortcut.h"

#include "Desktop.h"
#include "Error.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#undef MessageBox
#endif

namespace nimbrak::utilities {

namespace {

// Keeps the trailing separator, so "/opt/app/run" gives "/opt/app/" and a file in a drive's root
// still names that root. Without a separator lastIndexOf gives -1, left(0) follows and the result
// is empty.
QString folderOf(const QString &target)
{
    const qsizetype slash =
        std::max(target.lastIndexOf(QLatin1Char('/')), target.lastIndexOf(QLatin1Char('\\')));
    return target.left(slash + 1);
}

// Escapes of a string value in a desktop entry.
QString entryValue(QString text)
{
    // The backslash goes first: done later, it would double the backslashes that the other
    // replacements put in.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

// One argument of Exec: quoted when it holds a reserved character, "%" doubled
// so that no part of a path reads as a field code.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    // An empty argument needs quotes too; unquoted it would vanish from the command line instead
    // of arriving as "".
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                               [](QChar c) { return reserved.contains(c); });
    if (needsQuotes) {
        quoted.clear();
        for (QChar c : argument) {
            // Inside the quotes only these four characters take a backslash; the other reserved
            // ones are covered by the quotes themselves.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // Runs for unquoted arguments as well, since "%" is not among the reserved characters: "50%"
    // becomes 50%% without quotes.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

#ifdef Q_OS_WIN
// The system allocates the message buffer, so it is freed here with LocalFree, which accepts null
// when no message was found. The fallback then shows the code as eight hex digits, such as
// 0x80004005. Trimming drops the line break that ends system messages.
QString systemText(HRESULT result)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(result), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                                : QStringLiteral("0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
    LocalFree(buffer);
    return text;
}

void check(HRESULT result)
{
    if (FAILED(result))
        throw Error(systemText(result));
}

// The pointer refers to the string's own data: the QString must stay alive and unchanged while it
// is in use.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

void writeShellLink(const QString &linkPath, const QString &target, const QString &arguments,
                    const QString &iconFile)
{
    // COM may already be on for this thread (Qt starts OLE): then it stays on.
    const HRESULT init = CoInitialize(nullptr);
    // RPC_E_CHANGED_MODE means the thread already runs COM in another mode, which is usable here.
    // It counts as a failed code, so the guard below leaves COM alone; S_FALSE counts as success
    // and does need its matching CoUninitialize.
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        throw Error(systemText(init));
    const auto uninit = qScopeGuard([init] {
        if (SUCCEEDED(init))
            CoUninitialize();
    });

    IShellLinkW *link = nullptr;
    check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                           reinterpret_cast<void **>(&link)));
    // Set up only after the check, so it never sees a null pointer. Guards run in reverse order:
    // both interfaces are released before COM is shut down.
    const auto releaseLink = qScopeGuard([link] { link->Release(); });
    const QString nativeTarget = QDir::toNativeSeparators(target);
    check(link->SetPath(wide(nativeTarget)));
    check(link->SetArguments(wide(arguments)));
    const QString workingFolder = folderOf(nativeTarget);
    check(link->SetWorkingDirectory(wide(workingFolder)));
    if (!iconFile.isEmpty()) {
        const QString nativeIcon = QDir::toNativeSeparators(iconFile);
        check(link->SetIconLocation(wide(nativeIcon), 0));
    }

    IPersistFile *file = nullptr;
    check(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)));
    const auto releaseFile = qScopeGuard([file] { file->Release(); });
    const QString nativeLink = QDir::toNativeSeparators(linkPath);
    check(file->Save(wide(nativeLink), TRUE));
}
#endif

} // namespace

QString ProgramFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Nimbrak.exe");
#else
    return QStringLiteral("nimbrak");
#endif
}

QString DesktopEntryText(const QString &linkName, const QString &target, const QString &arguments,
                         const QString &iconFile)
{
    QString exec = execArgument(target);
    // Splitting and quoting again turns --name "My data" into two arguments, of which only the
    // second gets quotes in the entry.
    for (const QString &argument : QProcess::splitCommand(arguments))
        exec += QLatin1Char(' ') + execArgument(argument);
    // The three values go in through one arg() call, which does not look for placeholders in
    // inserted text; with chained calls a "%2" in a name or path would be replaced. Exec passes
    // both layers: a path part a\b becomes "a\\b" in execArgument and "a\\\\b" in the file.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=%1\n"
                                  "Exec=%2\n"
                                  "Path=%3\n")
                       .arg(entryValue(linkName), entryValue(exec), entryValue(folderOf(target)));
    if (!iconFile.isEmpty())
        text += QStringLiteral("Icon=%1\n").arg(entryValue(iconFile));
    return text;
}

QString CreateDesktopShortcut(const QString &linkName, const QString &target, const QString &arguments,
                              const QString &iconFile)
{
    QString desktop = nimbrak::platform::desktopFolder();
#ifndef Q_OS_WIN
    // No desktop folder (a desktop without icons, a minimal session): the
    // entry goes into the user's menu instead.
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir()) {
        // If the menu folder cannot be made, desktop keeps its value: an empty one is refused just
        // below, a folder that does not exist fails when the file is opened.
        const QString menu = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        if (!menu.isEmpty() && QDir().mkpath(menu))
            desktop = menu;
    }
#endif
    if (desktop.isEmpty())
        throw Error(QStringLiteral("Nie można ustalić folderu pulpitu"));
    if (!desktop.endsWith(QLatin1Char('/')) && !desktop.endsWith(QLatin1Char('\\')))
        desktop += QLatin1Char('/');

#ifdef Q_OS_WIN
    const QString linkPath = desktop + linkName + QStringLiteral(".lnk");
    writeShellLink(linkPath, target, arguments, iconFile);
#else
    const QString linkPath = desktop + linkName + QStringLiteral(".desktop");
    const auto failed = [&linkPath](const QString &reason) {
        return Error(QStringLiteral("Nie można utworzyć skrótu %1: %2").arg(linkPath, reason));
    };
    // Written beside and renamed into place: a second shortcut replaces the first whole.
    QSaveFile file(linkPath);
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file.errorString());
    const QByteArray content = DesktopEntryText(linkName, target, arguments, iconFile).toUtf8();
    // Flushing here brings out write errors, such as a full disk, while the new content can still
    // be dropped and an existing shortcut stays as it was.
    if (file.write(content) != content.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw failed(reason);
    }
    // Desktops start only entries that are marked executable.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                             QFileDevice::ExeOther)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw failed(reason);
    }
    // The rename comes last, after content and mode (0755) are set, so the entry never appears in
    // place half written or not executable.
    if (!file.commit())
        throw failed(file.errorString());
#endif
    return linkPath;
}

} // namespace nimbrak::utilities
