#pragma once

#include <QString>

// The shortcut that starts the program in its own folder, on the user's desktop.
namespace nimbrak::utilities {

// The program file a shortcut starts: a fixed name, not the running one's.
QString ProgramFileName();

// The desktop entry (freedesktop.org) for the target; arguments is a command
// line, split at blanks with double quotes grouping, each part quoted again by
// the entry's own rules; iconFile may be empty. The working folder is the
// target's folder.
QString DesktopEntryText(const QString &linkName, const QString &target, const QString &arguments,
                         const QString &iconFile);

// Writes the shortcut into the user's desktop folder, replacing one of the same
// name: "<linkName>.desktop" (a shell link "<linkName>.lnk" on Windows). Never
// creates the desktop folder: without one the entry goes into the user's menu
// ($XDG_DATA_HOME/applications). Returns the file written. Throws
// nimbrak::Error with the system's text.
QString CreateDesktopShortcut(const QString &linkName, const QString &target, const QString &arguments,
                           const QString &iconFile);

} // namespace nimbrak::utilities
