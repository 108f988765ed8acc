#pragma once

#include <QString>

// Where the program keeps config.ini, its settings, the catalogue and its
// working folders. A program run from its own folder (the build, a copied
// folder) keeps them there. An installed program cannot write beside itself,
// so each user gets a program folder of their own, holding copies of the files
// the program uses beside itself: on Linux (bin/ beside share/nimbrak/, e.g.
// the Debian package under /usr) $XDG_DATA_HOME/nimbrak/ (by default
// ~/.local/share/nimbrak/) with a link to the executable for the desktop
// shortcut; on Windows (a folder that takes no new file, under Program Files)
// %LOCALAPPDATA%\Nimbrak.
struct ProgramFolder {
    QString dir;         // ends in "/"
    QString resourceDir; // installed: where the files beside the program are, else empty
    bool perUser() const { return !resourceDir.isEmpty(); }

    static ProgramFolder locate(const QString &executableDir);

    // Creates the per-user folder and puts in what is missing; a no-op for a
    // program run from its own folder. Throws nimbrak::Error naming the path
    // that could not be made.
    void prepare(const QString &executablePath) const;

    // The file the desktop shortcut starts.
    QString programFile(const QString &executablePath) const;

private:
    void copyBesideFiles() const;
    static QString withSlash(QString path);
};
