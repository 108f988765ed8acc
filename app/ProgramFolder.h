#pragma once

#include <QString>

// Where the program keeps config.ini, its settings, the catalogue and its
// working folders. A program run from its own folder (the build, a copied
// folder) keeps them there. An installed program (bin/ beside share/nimbrak/,
// e.g. the Debian package under /usr) cannot write beside itself, so each user
// gets a program folder of their own: $XDG_DATA_HOME/nimbrak/ (by default
// ~/.local/share/nimbrak/), holding copies of the files the program uses beside
// itself and a link to the executable for the desktop shortcut.
struct ProgramFolder {
    QString dir;         // ends in "/"
    QString resourceDir; // installed: <prefix>/share/nimbrak/, else empty
    bool perUser() const { return !resourceDir.isEmpty(); }

    static ProgramFolder locate(const QString &executableDir);

    // Creates the per-user folder and puts in what is missing; a no-op for a
    // program run from its own folder. Throws nimbrak::Error naming the path
    // that could not be made.
    void prepare(const QString &executablePath) const;
};
