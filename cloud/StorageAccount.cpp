/*
 * Turns a storage connection string into a StorageAccount ready for signing requests, or throws an
 * Error with a Polish message. fromConnectionString splits the text into a map of settings and
 * then takes one of two ways: the emulator's fixed account, or a named account whose default
 * endpoints come from forAccount and may be replaced by explicit ones. A name and key read from
 * the string are checked before the endpoints are built, the endpoints once they are final.
 * Nothing is kept between calls.
 */
#include "StorageAccount.h"

#include "Error.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QUrl>

namespace nimbrak::cloud {

namespace {

const char kDevAccount[] = "devstoreaccount1";
// Azurite's well-known development key; public by design.
const char kDevKey[] = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

QString trimSlash(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

void checkKey(const QString &key)
{
    const QByteArray raw = key.toLatin1();
    // The decoder has to stop at a bad character: by default it skips such characters, and a
    // mistyped key would show up only later, as a refused signature. The 64 bytes asked for are 88
    // characters of Base64, the last two of them "=".
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 64)
        throw Error(QStringLiteral("Klucz konta Azure Storage (AccountKey) nie jest poprawnym kluczem: "
                                   "oczekiwano tekstu Base64 kodującego 64 bajty."));
}

const QString kBadString = QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: ");

// An address the requests can go to: http or https, a host, nothing that would
// change where a request goes or what it carries (user, query, fragment). The
// emulator's proxy names only the host: the ports are the emulator's own.
void checkEndpoint(const QString &key, const QString &value, bool hostOnly)
{
    // StrictMode makes malformed text invalid, where QUrl's default mode would try to repair it
    // and hide the mistake.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw Error(kBadString +
                    QStringLiteral("adres usługi %1 musi zaczynać się od http:// albo https://.").arg(key));
    bool plain = !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    // A port of -1 means that the address names none. One given here would collide with the
    // ":10000/" and ":10002/" that fromConnectionString appends to the host.
    if (hostOnly)
        plain = plain && url.port() == -1 && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!plain)
        throw Error(kBadString +
                    (hostOnly ? QStringLiteral("adres %1 może zawierać tylko http:// albo https:// i nazwę "
                                               "serwera (bez portu, ścieżki i zapytania): emulator "
                                               "używa portów 10000 i 10002.")
                              : QStringLiteral("adres usługi %1 musi zawierać nazwę serwera i nie może "
                                               "zawierać użytkownika, zapytania (?) ani fragmentu (#)."))
                        .arg(key));
}

} // namespace

bool isValidAccountName(const QString &name)
{
    if (name.size() < 3 || name.size() > 24)
        return false;
    for (const QChar c : name) {
        // Explicit ranges rather than QChar::isLower or isDigit, which also accept letters and
        // digits outside ASCII, such as "ł".
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) &&
            !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return true;
}

// fromConnectionString does not go through here: it tests isValidAccountName itself, so that its
// message can say that the connection string is at fault.
void checkAccountName(const QString &name)
{
    if (!isValidAccountName(name))
        throw Error(QStringLiteral(
                        "Niepoprawna nazwa konta Azure Storage (AccountName) \"%1\": nazwa konta musi mieć "
                        "od 3 do 24 znaków i składać się tylko z małych liter łacińskich i cyfr.")
                        .arg(name));
}

StorageAccount StorageAccount::forAccount(const QString &name, const QString &key, bool useHttps,
                                          const QString &endpointSuffix)
{
    StorageAccount a;
    a.accountName = name;
    a.accountKey = key;
    const QString scheme = useHttps ? QStringLiteral("https") : QStringLiteral("http");
    a.blobEndpoint = QStringLiteral("%1://%2.blob.%3").arg(scheme, name, endpointSuffix);
    a.tableEndpoint = QStringLiteral("%1://%2.table.%3").arg(scheme, name, endpointSuffix);
    return a;
}

StorageAccount StorageAccount::fromConnectionString(const QString &connectionString)
{
    QMap<QString, QString> parts; // keys compared without regard to case
    const QStringList items = connectionString.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const QString trimmed = item.trimmed();
        if (trimmed.isEmpty())
            continue;
        // Split at the first "=" only, because a Base64 key may end in "=" signs that belong to
        // the value. Position 0 would mean a value without a name, so it is refused along with a
        // missing "=".
        const int eq = trimmed.indexOf(QLatin1Char('='));
        if (eq <= 0)
            throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: element bez \"=\" "
                                       "(oczekiwano par Nazwa=Wartość rozdzielonych \";\")."));
        // A setting given twice keeps its last value, because insert replaces the earlier one.
        parts.insert(trimmed.left(eq).trimmed().toLower(), trimmed.mid(eq + 1).trimmed());
    }

    StorageAccount a;
    // The emulator setting wins over the rest: any AccountName, AccountKey or endpoint in the same
    // string is ignored. A value other than "true" falls through to the ordinary account below.
    if (parts.value(QStringLiteral("usedevelopmentstorage")).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        const QString proxyText =
            parts.value(QStringLiteral("developmentstorageproxyuri"), QStringLiteral("http://127.0.0.1"));
        checkEndpoint(QStringLiteral("DevelopmentStorageProxyUri"), proxyText, true);
        const QUrl proxy(proxyText);
        const QString base =
            proxy.scheme().toLower() + QStringLiteral("://") + proxy.authority(QUrl::FullyEncoded);
        a.accountName = QString::fromLatin1(kDevAccount);
        a.accountKey = QString::fromLatin1(kDevKey);
        a.blobEndpoint = base + QStringLiteral(":10000/") + a.accountName;
        a.tableEndpoint = base + QStringLiteral(":10002/") + a.accountName;
        return a;
    }

    const QString name = parts.value(QStringLiteral("accountname"));
    const QString key = parts.value(QStringLiteral("accountkey"));
    if (name.isEmpty())
        throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: brak AccountName."));
    if (!isValidAccountName(name))
        throw Error(kBadString +
                    QStringLiteral("nazwa konta (AccountName) \"%1\" musi mieć od 3 do 24 znaków i "
                                   "składać się tylko z małych liter łacińskich i cyfr.")
                        .arg(name));
    if (key.isEmpty())
        throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: brak AccountKey."));
    checkKey(key);

    // The protocol shapes only the default endpoints; an explicit BlobEndpoint or TableEndpoint
    // brings its own scheme. A wrong value is refused even when both are given.
    const QString protocol = parts.value(QStringLiteral("defaultendpointsprotocol"), QStringLiteral("https")).toLower();
    if (protocol != QLatin1String("https") && protocol != QLatin1String("http"))
        throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: DefaultEndpointsProtocol "
                                   "musi mieć wartość https albo http."));
    const QString suffix = parts.value(QStringLiteral("endpointsuffix"), QStringLiteral("core.windows.net"));
    a = forAccount(name, key, protocol == QLatin1String("https"), suffix);
    // Presence decides, not content: "BlobEndpoint=" with nothing after it replaces the default
    // and is then refused by checkEndpoint, instead of quietly sending requests to the public
    // cloud.
    if (parts.contains(QStringLiteral("blobendpoint")))
        a.blobEndpoint = trimSlash(parts.value(QStringLiteral("blobendpoint")));
    if (parts.contains(QStringLiteral("tableendpoint")))
        a.tableEndpoint = trimSlash(parts.value(QStringLiteral("tableendpoint")));
    // Checked last so that text from EndpointSuffix is covered as well as explicit addresses: a
    // suffix containing "?" would give the URL a query and is refused here.
    checkEndpoint(QStringLiteral("BlobEndpoint"), a.blobEndpoint, false);
    checkEndpoint(QStringLiteral("TableEndpoint"), a.tableEndpoint, false);
    return a;
}

} // namespace nimbrak::cloud
