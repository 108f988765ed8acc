#include "StorageAccount.h"

#include "Error.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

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
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 64)
        throw Error(QStringLiteral("Klucz konta Azure Storage (AccountKey) nie jest poprawnym kluczem: "
                                   "oczekiwano tekstu Base64 kodującego 64 bajty."));
}

} // namespace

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
        const int eq = trimmed.indexOf(QLatin1Char('='));
        if (eq <= 0)
            throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: element bez \"=\" "
                                       "(oczekiwano par Nazwa=Wartość rozdzielonych \";\")."));
        parts.insert(trimmed.left(eq).trimmed().toLower(), trimmed.mid(eq + 1).trimmed());
    }

    StorageAccount a;
    if (parts.value(QStringLiteral("usedevelopmentstorage")).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        const QString proxy = trimSlash(parts.value(QStringLiteral("developmentstorageproxyuri"),
                                                    QStringLiteral("http://127.0.0.1")));
        a.accountName = QString::fromLatin1(kDevAccount);
        a.accountKey = QString::fromLatin1(kDevKey);
        a.blobEndpoint = proxy + QStringLiteral(":10000/") + a.accountName;
        a.tableEndpoint = proxy + QStringLiteral(":10002/") + a.accountName;
        return a;
    }

    const QString name = parts.value(QStringLiteral("accountname"));
    const QString key = parts.value(QStringLiteral("accountkey"));
    if (name.isEmpty())
        throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: brak AccountName."));
    if (key.isEmpty())
        throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: brak AccountKey."));
    checkKey(key);

    const QString protocol = parts.value(QStringLiteral("defaultendpointsprotocol"), QStringLiteral("https")).toLower();
    if (protocol != QLatin1String("https") && protocol != QLatin1String("http"))
        throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: DefaultEndpointsProtocol "
                                   "musi mieć wartość https albo http."));
    const QString suffix = parts.value(QStringLiteral("endpointsuffix"), QStringLiteral("core.windows.net"));
    a = forAccount(name, key, protocol == QLatin1String("https"), suffix);
    if (parts.contains(QStringLiteral("blobendpoint")))
        a.blobEndpoint = trimSlash(parts.value(QStringLiteral("blobendpoint")));
    if (parts.contains(QStringLiteral("tableendpoint")))
        a.tableEndpoint = trimSlash(parts.value(QStringLiteral("tableendpoint")));
    for (const QString *ep : {&a.blobEndpoint, &a.tableEndpoint}) {
        if (!ep->startsWith(QLatin1String("http://")) && !ep->startsWith(QLatin1String("https://")))
            throw Error(QStringLiteral("Niepoprawny łańcuch połączenia Azure Storage: adres usługi musi "
                                       "zaczynać się od http:// albo https://."));
    }
    return a;
}

} // namespace nimbrak::cloud
