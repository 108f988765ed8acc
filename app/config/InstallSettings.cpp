/*
 * Builds the installation's settings by laying environment variables over an INI file, and refuses
 * to return a result that holds a malformed value. One table ties section, key and struct member
 * together; it drives the file read, the variable names and the sources named in errors. load()
 * keeps a fixed order: read the file, test its permissions if it holds a secret, apply the
 * variables, then validate. The first two steps throw at once, while validation gathers its
 * findings into a single error.
 */
#include "InstallSettings.h"

#include "Error.h"
#include "IniFile.h"
#include "StorageAccount.h"
#ifdef Q_OS_WIN
#include "FileAccess_win.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace nimbrak::config {

namespace {

// The pointer to member lets one loop fill every setting without code per field.
struct Field {
    const char *section;
    const char *key;
    QString InstallSettings::*member;
};

// A row's index also addresses its entry in source[] of load(). A new row is read from the file
// and gets its variable without further code, but a rule for its value needs a check() call of its
// own.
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

// Has no row in the table, as its name is not built from a section and key; load() consults it
// last, when the connection string is still empty.
const QString kAzureVariable = QStringLiteral("AZURE_STORAGE_CONNECTION_STRING");

// Mail and CaFile give NIMBRAK_MAIL_CAFILE.
QString envName(const Field &f)
{
    return QStringLiteral("NIMBRAK_%1_%2").arg(QLatin1String(f.section), QLatin1String(f.key)).toUpper();
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifndef Q_OS_WIN
// A shell word for the suggested command; plain paths stay unquoted.
QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString q = path;
    // Within single quotes a shell takes everything literally but the quote itself, so each one
    // closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}
#endif

// An account key or a shared access signature in a connection string.
bool connectionStringHasSecret(const QString &cs)
{
    for (const QString &item : cs.split(QLatin1Char(';'))) {
        // Only the first "=" separates name from value, as a Base64 key may itself end in "=":
        // AccountKey=abc== has the value abc==.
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

bool secretKeyName(const QString &name)
{
    return name.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("PasswordHash"), Qt::CaseInsensitive) == 0;
}

// Whether any line of the file, in whatever section, commented out or not,
// carries a secret. Judged on the file's text, not on the values read from it,
// so an encoding or a layout the reader does not take cannot hide a key from
// the permission check; a file of UTF-16 without a mark is looked at with its
// zero bytes dropped.
bool fileHoldsSecret(const QByteArray &raw)
{
    QStringList texts{IniFile::decodeText(raw)};
    // An ASCII letter in UTF-16 is its own byte and a zero byte, so dropping the zeros leaves
    // readable names in either byte order.
    if (raw.contains('\0'))
        texts << QString::fromLatin1(QByteArray(raw).replace('\0', QByteArray()));
    for (const QString &text : std::as_const(texts)) {
        for (const QString &rawLine : text.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
            const QString line = rawLine.trimmed();
            if (connectionStringHasSecret(line))
                return true;
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && !line.mid(eq + 1).trimmed().isEmpty()) {
                QString name = line.left(eq).trimmed();
                // Comment signs may be stacked or spaced: "; # Password=x" is reduced to Password,
                // so a commented-out secret counts too.
                while (name.startsWith(QLatin1Char(';')) || name.startsWith(QLatin1Char('#')))
                    name = name.mid(1).trimmed();
                if (secretKeyName(name))
                    return true;
            }
        }
    }
    return false;
}

bool readableByOthers(const QString &path)
{
#ifdef Q_OS_UNIX
    return QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
#elif defined(Q_OS_WIN)
    return ReadableByOthersAcl(path);
#else
    Q_UNUSED(path);
    return false;
#endif
}

// The command that leaves the file to its owner alone.
QString ownerOnlyCommand(const QString &path)
{
#ifdef Q_OS_WIN
    return QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\"").arg(shown(path));
#else
    return QStringLiteral("chmod 600 ") + shellWord(path);
#endif
}

std::size_t fieldIndex(QString InstallSettings::*member)
{
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (kFields[i].member == member)
            return i;
    }
    // This is the connection string's row, so a member without a row would be reported under that
    // name; every call in load() passes a member that has one.
    return 0;
}

bool matches(const char *pattern, const QString &value)
{
    // The Unicode option widens \s to blanks beyond ASCII, such as the no-break space, so
    // validAddress() refuses those too.
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::UseUnicodePropertiesOption)
        .match(value)
        .hasMatch();
}

// The service's rule for a blob container name.
bool validContainer(const QString &name)
{
    // A first character, 1 to 61 more and a last one make 3 to 63. The lookahead refuses a double
    // hyphen: my-data passes, my--data does not.
    return matches("^[a-z0-9](?!.*--)[a-z0-9-]{1,61}[a-z0-9]$", name);
}

// host or host:port; the host a DNS name, an IPv4 address or [IPv6].
bool validHost(const QString &value)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                                          "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)(?::([0-9]{1,5}))?$"))
            .match(value);
    if (!m.hasMatch())
        return false;
    // The pattern admits any one to five digits, so the range is tested apart: mail:70000 matches
    // but is refused, as is mail:0. Without a port the group is empty and the host alone is
    // enough.
    const QString port = m.captured(2);
    return port.isEmpty() || (port.toInt() >= 1 && port.toInt() <= 65535);
}

// One plain address (local@domain): no blanks, no list, no display name, no
// characters that could end a mail header. Letters outside ASCII are allowed.
bool validAddress(const QString &value)
{
    if (value.size() > 254)
        return false;
    // Domain labels exclude the dot and are joined by single ones, so a@b..c fails, while a@b
    // passes.
    return matches("^[^\\s\\x00-\\x1f\\x7f@<>()\\[\\],;:\"\\\\]+@"
                   "[^\\s\\x00-\\x1f\\x7f@<>()\\[\\],;:\"\\\\.]+(\\.[^\\s\\x00-\\x1f\\x7f@<>()\\[\\],;:\"\\\\.]+)*$",
                   value);
}

bool validPhone(const QString &value)
{
    // The digit count keeps mere punctuation, such as "+-()", from passing.
    return matches("^[+0-9 ()./-]+$", value) && value.count(QRegularExpression(QStringLiteral("[0-9]"))) >= 3;
}

bool readableFile(const QString &path)
{
    QFile f(path);
    return QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly);
}

bool validTableNameKey(const QString &key)
{
    // Counted in UTF-16 units. Codes below 256 fit the single byte per key character that the
    // scrambling in Login.cpp uses, so no bits of the key are dropped.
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
    // With an empty programDir the bare name is relative, so the file is looked for in the current
    // working folder.
    s.settingsFile = programDir.isEmpty() ? fileName() : QDir(programDir).filePath(fileName());

    // Where each value came from, for messages that tell the user what to fix.
    QString source[std::size(kFields)];

    const QFileInfo info(s.settingsFile);
    if (info.exists()) {
        QFile probe(s.settingsFile);
        // readString() returns its default when the file cannot be opened, so without this probe
        // an unreadable file would pass for one with no settings.
        if (!info.isFile() || !probe.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Nie można odczytać pliku ustawień \"%1\"; sprawdź, czy jest zwykłym "
                                       "plikiem, który program może czytać.")
                            .arg(shown(s.settingsFile)));
        const QByteArray raw = probe.readAll();
        probe.close();
        const IniFile ini(s.settingsFile);
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            const Field &f = kFields[i];
            // An absent key gives an empty string, which the rest of load() treats as not set.
            s.*f.member = ini.readString(QLatin1String(f.section), QLatin1String(f.key));
            source[i] = QStringLiteral("[%1] %2 w pliku \"%3\"")
                            .arg(QLatin1String(f.section), QLatin1String(f.key), shown(s.settingsFile));
        }

        // The parsed values are tested besides the raw text: in ConnectionString=AccountKey=abc
        // the scan takes ConnectionString as the item's name, and only the value shows the key.
        // This comes before the overrides, since a variable that replaces a secret does not remove
        // it from the file.
        const bool holdsSecret = connectionStringHasSecret(s.storageConnectionString) || !s.mailPassword.isEmpty()
                                 || !s.adminPasswordHash.isEmpty() || fileHoldsSecret(raw);
        if (holdsSecret && readableByOthers(s.settingsFile))
            throw Error(QStringLiteral("Plik ustawień \"%1\" zawiera dane poufne, a mogą go odczytać inni "
                                       "użytkownicy. Zostaw prawo odczytu tylko właścicielowi (polecenie: "
                                       "%2) i uruchom program ponownie.")
                            .arg(shown(s.settingsFile), ownerOnlyCommand(s.settingsFile)));
    }

    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const QString name = envName(kFields[i]);
        const QString value = env.value(name);
        if (!value.isEmpty()) {
            s.*kFields[i].member = value;
            source[i] = QStringLiteral("[%1] %2 ze zmiennej środowiskowej %3")
                            .arg(QLatin1String(kFields[i].section), QLatin1String(kFields[i].key), name);
        }
    }
    QString csSource = source[fieldIndex(&InstallSettings::storageConnectionString)];
    if (s.storageConnectionString.isEmpty()) {
        s.storageConnectionString = env.value(kAzureVariable);
        csSource = QStringLiteral("[Storage] ConnectionString ze zmiennej środowiskowej %1").arg(kAzureVariable);
    }

    // Every value that cannot be right, each naming where it came from.
    QStringList problems;
    // The test has already run when this is called, even for an empty value, whose result is then
    // ignored. The hint about comments is needed because the file reader keeps everything after
    // "=": "Host=mail ; main" yields "mail ; main" as the host.
    const auto check = [&](QString InstallSettings::*member, bool ok, const QString &what) {
        const QString &value = s.*member;
        if (value.isEmpty() || ok)
            return;
        QString line = QStringLiteral("%1: %2").arg(source[fieldIndex(member)], what);
        if (value.contains(QLatin1Char(';')))
            line += QStringLiteral(" (komentarz musi stać w osobnym wierszu zaczynającym się od \";\")");
        problems << line + QLatin1Char('.');
    };

    if (!s.storageConnectionString.isEmpty()) {
        // Parsed only to learn whether it is accepted; the result is dropped. Catching the error
        // here lets the remaining values still be examined.
        try {
            (void)cloud::StorageAccount::fromConnectionString(s.storageConnectionString);
        } catch (const Error &e) {
            QString why = e.message().trimmed();
            if (!why.endsWith(QLatin1Char('.')))
                why += QLatin1Char('.');
            problems << QStringLiteral("%1 Źródło: %2.").arg(why, csSource);
        }
    }
    check(&InstallSettings::storageContainer, validContainer(s.storageContainer),
          QStringLiteral("nazwa kontenera musi mieć od 3 do 63 znaków: małe litery, cyfry i pojedyncze łączniki, "
                         "na początku i na końcu litera albo cyfra"));
    check(&InstallSettings::storageCaFile, readableFile(s.storageCaFile),
          QStringLiteral("wskazany plik certyfikatów nie istnieje albo nie można go odczytać"));
    check(&InstallSettings::mailHost, validHost(s.mailHost),
          QStringLiteral("oczekiwano nazwy serwera poczty, opcjonalnie z numerem portu (serwer:port)"));
    check(&InstallSettings::mailAddress, validAddress(s.mailAddress),
          QStringLiteral("to nie jest pojedynczy adres e-mail (nazwa@domena)"));
    check(&InstallSettings::mailCaFile, readableFile(s.mailCaFile),
          QStringLiteral("wskazany plik certyfikatów nie istnieje albo nie można go odczytać"));
    check(&InstallSettings::tableNameKey, validTableNameKey(s.tableNameKey),
          QStringLiteral("klucz nazwy tablicy musi mieć dokładnie 13 znaków, każdy o kodzie poniżej 256"));
    check(&InstallSettings::adminPasswordHash, IsAdminPasswordHash(s.adminPasswordHash),
          QStringLiteral("skrót hasła administratora ma niepoprawną postać; utwórz go poleceniem "
                         "nimbrak --hash-admin-password (hasło podaj na standardowym wejściu)"));
    check(&InstallSettings::infoPhone, validPhone(s.infoPhone),
          QStringLiteral("numer telefonu może zawierać tylko cyfry, odstępy i znaki + - ( ) . /"));
    check(&InstallSettings::infoEmail, validAddress(s.infoEmail),
          QStringLiteral("to nie jest pojedynczy adres e-mail (nazwa@domena)"));

    // One error carries all the lines, so a single run shows everything to be corrected.
    if (!problems.isEmpty())
        throw Error(QStringLiteral("Niepoprawne ustawienia instalacji. Popraw je i uruchom program ponownie.\n")
                    + problems.join(QLatin1Char('\n')));
    return s;
}

} // namespace nimbrak::config
