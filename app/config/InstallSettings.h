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
    // Longest wait for the mail server's connection and for any one of its
    // replies; not read from the file (tests lower them).
    int mailConnectTimeoutSeconds = 20;
    int mailReplyTimeoutSeconds = 60;

    static QString fileName() { return QStringLiteral("nimbrak-settings.ini"); }

    // Throws nimbrak::Error with a Polish message naming the file and the fix when
    // the file holds a secret (an AccountKey or SharedAccessSignature in the
    // connection string, [Mail] Password, [Admin] PasswordHash) and is readable by
    // group or others (POSIX); the file's own text decides, on any line and in any
    // encoding, not the values read from it. The file may be UTF-8 or, with a byte
    // order mark, UTF-8 or UTF-16 (see IniFile). It throws too when the file exists
    // but cannot be read. Otherwise it throws one message listing every value that cannot be right, each line
    // naming section, key and file (or variable): a malformed connection string or a key that is not Base64
    // of 64 bytes, a container name outside the service's rule, a CaFile that is not a readable file, a mail
    // host that is not host[:port], an address that is not one plain address, a table-name key not of 13
    // characters below 256, an administrator hash not of the form MakeAdminPasswordHash gives, a phone with
    // other characters. A missing file or a missing value is no error: the feature that needs it says so when
    // used. An environment variable overrides only when it is set to a non-empty value. No message quotes a
    // value.
    static InstallSettings load(const QString &programDir,
                                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

    bool hasStorage() const { return !storageConnectionString.isEmpty(); }
    // False while nothing of [Mail] is set: mail was never set up, which is not
    // the same as a setting that is missing from it.
    bool mailSetUp() const
    {
        return !mailHost.trimmed().isEmpty() || !mailUser.isEmpty() || !mailPassword.isEmpty() ||
               !mailAddress.isEmpty();
    }
    // False when no administrator password is configured.
    bool verifyAdminPassword(const QString &entered) const;
};

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>" of the password, fresh salt.
QString MakeAdminPasswordHash(const QString &password);
// Constant-time comparison; false for a stored value of any other form.
bool CheckAdminPasswordHash(const QString &stored, const QString &entered);
// True when `stored` has the form MakeAdminPasswordHash gives.
bool IsAdminPasswordHash(const QString &stored);

} // namespace nimbrak::config
