#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace nimbrak::config {

// Settings of the installation: nimbrak-settings.ini beside the executable, each
// value overridable by NIMBRAK_<SECTION>_<KEY>; AZURE_STORAGE_CONNECTION_STRING
// is read when neither names a connection string. Secrets here are never logged,
// shown or written anywhere else.
struct InstallSettings {
    QString storageConnectionString; // [Storage] ConnectionString
    QString storageContainer;        // [Storage] Container
    QString storageCaFile;           // [Storage] CaFile
    QString mailHost, mailUser, mailPassword, mailAddress, mailCaFile; // [Mail]
    QString adminPasswordHash;       // [Admin] PasswordHash (salted, slow)
    QString tableNameKey;            // [Security] TableNameKey, 13 characters below 256
    QString infoPhone, infoEmail;    // [Info]
    QString settingsFile;            // where they were read from

    static QString fileName() { return QStringLiteral("nimbrak-settings.ini"); }

    // Throws nimbrak::Error with a Polish message naming the file and the fix when:
    // the file holds a secret and is readable by group or others (POSIX), the
    // table-name key is not of 13 characters below 256, the connection string is
    // malformed or its key is not Base64 of 64 bytes. A missing file or a missing
    // value is no error: the feature that needs it says so when used.
    static InstallSettings load(const QString &programDir,
                                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

    bool hasStorage() const { return !storageConnectionString.isEmpty(); }
    bool hasTableNameKey() const { return !tableNameKey.isEmpty(); }
    bool hasMail() const { return !mailHost.isEmpty() && !mailAddress.isEmpty(); }
    // False when no administrator password is configured.
    bool verifyAdminPassword(const QString &entered) const;
};

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>" of the password, fresh salt.
QString MakeAdminPasswordHash(const QString &password);
bool CheckAdminPasswordHash(const QString &stored, const QString &entered);

} // namespace nimbrak::config
