#pragma once

#include "StorageAccount.h"

#include <QString>
#include <QStringList>

// Setting up the installation's storage: the checks of `--check-settings`, the
// container and first table of `--prepare-storage` and of the setup dialog, and
// the writing of the settings file. One path behind both faces.
namespace nimbrak::setup {

inline QString defaultTable() { return QStringLiteral("Nimbrak"); }
inline QString defaultContainer() { return QStringLiteral("nimbrak"); }

// One Polish line per answer; no line quotes a key.
struct Report {
    QStringList lines;
    bool ok = false;
    // Only the container is missing: what the setup's OK creates.
    bool onlyContainerMissing = false;
};

// Reaches the blob service, the container and the table service; a line for each.
Report CheckStorage(const nimbrak::cloud::StorageAccount &account, const QString &container);

// Creates the container (private: no anonymous access) and the table when missing.
Report PrepareStorage(const nimbrak::cloud::StorageAccount &account, const QString &container,
                      const QString &table);

// The service's rules, for the dialog's own checks.
bool ValidContainerName(const QString &name);
bool ValidTableName(const QString &name);

// 13 random letters and digits, for [Security] TableNameKey.
QString NewTableNameKey();
// Twelve characters in three groups that cannot be mistaken for one another.
QString NewAdminPassword();

// What the setup writes into nimbrak-settings.ini.
struct Choice {
    QString connectionString;
    QString container;
    // The local emulator's entry: the marker comment goes before the
    // connection string and its script into [Storage] Emulator.
    bool emulator = false;
    QString emulatorScript;
    // [Mail]; written when the host is given.
    QString mailHost, mailUser, mailPassword, mailAddress, mailCaFile;
    // False: the account comes from the environment; only the key and the password are made.
    bool writeAccount = true;
    // False where a new password could not be shown: no hash is made then.
    bool makeAdminPassword = true;
};

struct Written {
    QString settingsFile;
    QString tableNameKey;  // the key now in the file (kept when there was one)
    QString adminPassword; // made here and shown once; empty when a hash was kept
};

// Writes the choice into PROGRAM_DIR/nimbrak-settings.ini, owner-only (0600)
// from its first byte, each write atomic; keeps every other value. Makes the
// table-name key and the administrator password when the file has none.
// Throws nimbrak::Error.
Written WriteSettings(const QString &programDir, const Choice &choice);

// The comment line that marks the prepared local emulator's entry.
inline QString emulatorMarker() { return QStringLiteral("; lokalny emulator Azurite (scripts/run.sh)"); }

} // namespace nimbrak::setup
