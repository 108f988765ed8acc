#pragma once

#include <QStringList>
#include <QTextStream>

#include <optional>

// The program's face without a window: options that need no display.
namespace nimbrak::commandline {

// Runs the option in args[1] and returns the exit code, or nothing when the
// arguments ask for the window. Messages are Polish; no secret is printed.
//   --help, --version
//   --check-settings           reaches the blob and the table service of the
//                              configured account and says what works; the
//                              prepared local emulator runs for that time
//   --prepare-storage TABLE    creates the container (private) and
//                              the table if missing; used by scripts/run.sh
// The settings are read from programDir (see ProgramFolder).
std::optional<int> Run(const QStringList &args, const QString &programDir, QTextStream &out,
                       QTextStream &err);

QString HelpText();

} // namespace nimbrak::commandline
