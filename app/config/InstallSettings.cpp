#include "InstallSettings.h"

#include "Error.h"
#include "IniFile.h"
#include "StorageAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace nimbrak::config {

namespace {

struct Field {
    const char *section;
    const char *key;
    QString InstallSettings::*member;
};

const Field kFields[] = {
    {"Storage", "ConnectionString", &InstallSettings::storageConnectionString},
    {"Storage", "Container", &InstallSettings::storageContainer},
    {"Storage", "CaFile", &InstallSettings::storageCaFile},
    {"Mail", "Host", &InstallSettings::mailHost},
    {"Mail", "User", &InstallSettings::mailUser},
    {"Mail", "Password", &InstallSettings::mailPassword},
    {"Mail", "Address", &InstallSettings::mailAddress},
    {"Mail", "CaFile", &InstallSettings::mailCaFile},
    {"Admin", "PasswordHash", &InstallSettings::adminPasswordHash},
    {"Security", "TableNameKey", &InstallSettings::tableNameKey},
    {"Info", "Phone", &InstallSettings::infoPhone},
    {"Info", "Email", &InstallSettings::infoEmail},
};

const QString kAzureVariable = QStringLiteral("AZURE_STORAGE_CONNECTION_STRING");

QString envName(const Field &f)
{
    return QStringLiteral("NIMBRAK_%1_%2").arg(QLatin1String(f.section), QLatin1String(f.key)).toUpper();
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A shell word for the suggested command; plain paths stay unquoted.
QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString q = path;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// An account key or a shared access signature in a connection string.
bool connectionStringHasSecret(const QString &cs)
{
    for (const QString &item : cs.split(QLatin1Char(';'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString name = item.left(eq).trimmed();
        if ((name.compare(QLatin1String("AccountKey"), Qt::CaseInsensitive) == 0
             || name.compare(QLatin1String("SharedAccessSignature"), Qt::CaseInsensitive) == 0)
            && !item.mid(eq + 1).trimmed().isEmpty())
            return true;
    }
    return false;
}

bool readableByOthers(const QString &path)
{
#ifdef Q_OS_UNIX
    return QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
#else
    Q_UNUSED(path);
    return false;
#endif
}

std::size_t fieldIndex(QString InstallSettings::*member)
{
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (kFields[i].member == member)
            return i;
    }
    return 0;
}

bool validTableNameKey(const QString &key)
{
    if (key.size() != 13)
        return false;
    for (const QChar c : key) {
        if (c.unicode() >= 256)
            return false;
    }
    return true;
}

} // namespace

InstallSettings InstallSettings::load(const QString &programDir, const QProcessEnvironment &env)
{
    InstallSettings s;
    s.settingsFile = programDir.isEmpty() ? fileName() : QDir(programDir).filePath(fileName());

    // Where each value came from, for messages that tell the user what to fix.
    QString source[std::size(kFields)];

    const QFileInfo info(s.settingsFile);
    if (info.exists()) {
        QFile probe(s.settingsFile);
        if (!info.isFile() || !probe.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Nie można odczytać pliku ustawień \"%1\"; sprawdź, czy jest zwykłym "
                                       "plikiem, który program może czytać.")
                            .arg(shown(s.settingsFile)));
        const IniFile ini(s.settingsFile);
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            const Field &f = kFields[i];
            s.*f.member = ini.readString(QLatin1String(f.section), QLatin1String(f.key));
            source[i] = QStringLiteral("[%1] %2 w pliku \"%3\"")
                            .arg(QLatin1String(f.section), QLatin1String(f.key), shown(s.settingsFile));
        }

        const bool holdsSecret = connectionStringHasSecret(s.storageConnectionString) || !s.mailPassword.isEmpty()
                                 || !s.adminPasswordHash.isEmpty();
        if (holdsSecret && readableByOthers(s.settingsFile))
            throw Error(QStringLiteral("Plik ustawień \"%1\" zawiera dane poufne, a mogą go odczytać inni "
                                       "użytkownicy. Zostaw prawo odczytu tylko właścicielowi (polecenie: "
                                       "chmod 600 %2) i uruchom program ponownie.")
                            .arg(shown(s.settingsFile), shellWord(s.settingsFile)));
    }

    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const QString name = envName(kFields[i]);
        const QString value = env.value(name);
        if (!value.isEmpty()) {
            s.*kFields[i].member = value;
            source[i] = QStringLiteral("zmienna środowiskowa %1").arg(name);
        }
    }
    QString csSource = source[fieldIndex(&InstallSettings::storageConnectionString)];
    if (s.storageConnectionString.isEmpty()) {
        s.storageConnectionString = env.value(kAzureVariable);
        csSource = QStringLiteral("zmienna środowiskowa %1").arg(kAzureVariable);
    }

    if (!s.storageConnectionString.isEmpty()) {
        try {
            (void)cloud::StorageAccount::fromConnectionString(s.storageConnectionString);
        } catch (const Error &e) {
            QString why = e.message().trimmed();
            if (!why.endsWith(QLatin1Char('.')))
                why += QLatin1Char('.');
            throw Error(QStringLiteral("%1 Źródło: %2.").arg(why, csSource));
        }
    }

    if (!s.tableNameKey.isEmpty() && !validTableNameKey(s.tableNameKey)) {
        throw Error(QStringLiteral("Klucz nazwy tablicy (%1) musi mieć dokładnie 13 znaków, każdy o kodzie "
                                   "poniżej 256. Popraw go i uruchom program ponownie.")
                        .arg(source[fieldIndex(&InstallSettings::tableNameKey)]));
    }

    if (!s.adminPasswordHash.isEmpty() && !IsAdminPasswordHash(s.adminPasswordHash)) {
        throw Error(QStringLiteral("Skrót hasła administratora (%1) ma niepoprawną postać. Utwórz go poleceniem "
                                   "nimbrak --hash-admin-password (hasło podaj na standardowym wejściu).")
                        .arg(source[fieldIndex(&InstallSettings::adminPasswordHash)]));
    }
    return s;
}

} // namespace nimbrak::config
