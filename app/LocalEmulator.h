#pragma once

#include "InstallSettings.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

class QProcess;

namespace nimbrak::setup {

// The local storage emulator (Azurite) an installation was set up with: the
// settings file marks its entry, and the program starts it when it does not
// answer and stops it again when the object goes, if it started it.
class LocalEmulator {
public:
    struct Entry {
        quint16 blobPort = 0;
        quint16 tablePort = 0;
        QString script;  // azurite.js; empty when none was found
        QString dataDir; // where its data live
    };

    // The entry when the connection string in force is the prepared emulator's:
    // the marker line in the settings file and Azurite's development account on
    // 127.0.0.1 ports.
    static std::optional<Entry> fromSettings(const nimbrak::config::InstallSettings &settings,
                                             const QString &programDir);

    // NIMBRAK_AZURITE_JS, else the script recorded in the settings, else the npm
    // install beside the program's source tree or folder; empty when none exists.
    static QString findScript(const QString &programDir, const QString &recorded = QString());
    // $XDG_DATA_HOME/nimbrak/azurite, ~/.local/share/nimbrak/azurite by default.
    static QString defaultDataDir();
    static QString connectionString(quint16 blobPort, quint16 tablePort);
    // Something answers HTTP on the loopback port.
    static bool answers(quint16 port);
    static bool portFree(quint16 port);
    static quint16 freePort();
    // The emulator's usual ports.
    static constexpr quint16 kBlobPort = 10000;
    static constexpr quint16 kTablePort = 10002;
    // The wanted ports into ENTRY when both are free, other free ones otherwise;
    // true when the wanted ones were taken.
    static bool choosePorts(Entry &entry, quint16 wantBlob = kBlobPort, quint16 wantTable = kTablePort);

    explicit LocalEmulator(Entry entry);
    ~LocalEmulator();
    LocalEmulator(const LocalEmulator &) = delete;
    LocalEmulator &operator=(const LocalEmulator &) = delete;

    const Entry &entry() const { return m_entry; }
    // True when both services answer, started here if need be; otherwise a
    // Polish reason in *why.
    bool ensureRunning(QString *why);
    bool startedHere() const;
    void stop();

private:
    Entry m_entry;
    std::unique_ptr<QProcess> m_process;
};

} // namespace nimbrak::setup
