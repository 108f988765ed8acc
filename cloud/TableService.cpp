/*
 * Turns table and row operations into signed HTTP requests and their answers into outcomes. Each
 * operation that takes a table name checks it first, then builds an encoded path and query and
 * hands them to send, which adds the common headers, signs and passes the request to the sender. A
 * refusal by the service comes back as a status in the outcome, not as an exception, so callers
 * must look at it before using the data. The account, decoded key and base address are set in the
 * constructor and only read afterwards.
 */
#include "TableService.h"

#include "Error.h"
#include "SharedKey.h"

#include <QUrl>

namespace nimbrak::cloud {

namespace {

const QByteArray kVersion = "2019-02-02";
const QByteArray kAccept = "application/json;odata=nometadata";
const QByteArray kJson = "application/json";

// Encodes everything but ASCII letters, digits and "-", ".", "_", "~", so a "/" or "?" inside a
// key cannot end the path segment.
QByteArray encodeSegment(const QString &text) { return QUrl::toPercentEncoding(text); }

} // namespace

// ---- table names ----

bool isValidTableName(const QString &name)
{
    if (name.size() < 3 || name.size() > 63)
        return false;
    const auto letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    // The length check above guarantees that there is a first character to read.
    if (!letter(name[0]))
        return false;
    for (const QChar c : name) {
        if (!letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    // Compared without regard to case, so "tables" is refused too; the path "Tables" addresses the
    // list of tables, as in queryTables and createTable.
    return name.compare(QLatin1String("Tables"), Qt::CaseInsensitive) != 0;
}

InvalidTableName::InvalidTableName(const QString &name)
    : Error(
          QStringLiteral("Niepoprawna nazwa tabeli w chmurze: \"%1\". Nazwa tabeli musi zaczynać się literą, "
                         "mieć od 3 do 63 znaków i składać się tylko z liter łacińskich bez znaków "
                         "diakrytycznych i cyfr (nazwa Tables jest zastrzeżona).")
              .arg(name))
{
}

void checkTableName(const QString &name)
{
    if (!isValidTableName(name))
        throw InvalidTableName(name);
}

QByteArray entityResourcePath(const QString &table, const QString &partitionKey, const QString &rowKey)
{
    // Quotes must be doubled before encoding, since afterwards each is "%27" and there is nothing
    // left to double. The key "a'b" becomes "a''b" and then "a%27%27b".
    QString pk = partitionKey, rk = rowKey;
    pk.replace(QLatin1Char('\''), QLatin1String("''"));
    rk.replace(QLatin1Char('\''), QLatin1String("''"));
    return encodeSegment(table) + "(PartitionKey='" + encodeSegment(pk) + "',RowKey='" + encodeSegment(rk) + "')";
}

// ---- the client ----

TableService::TableService(const StorageAccount &account, Sender sender)
    : m_account(account), m_sender(std::move(sender))
{
    // Decoded once here, because every request is signed with the raw bytes.
    m_decodedKey = QByteArray::fromBase64(m_account.accountKey.toLatin1());
    m_base = m_account.tableEndpoint.toUtf8();
    while (m_base.endsWith('/'))
        m_base.chop(1);
    // Tests the member, not the parameter, which has already been moved from.
    if (!m_sender)
        m_sender = &sendHttp;
}

TableService::~TableService() = default;

// Expects resource and query already percent-encoded, as they go into the URL unchanged. Returns
// whatever status came back; judging it is left to the caller.
HttpResponse TableService::send(const QByteArray &method, const QByteArray &resource, const QByteArray &query,
                                const QByteArray &body, const HttpHeaders &extra)
{
    HttpRequest req;
    req.method = method;
    req.url = m_base + '/' + resource + (query.isEmpty() ? QByteArray() : '?' + query);
    req.headers = {
        {"x-ms-version", kVersion},
        {"Accept", kAccept},
        {"DataServiceVersion", "3.0"},
        {"MaxDataServiceVersion", "3.0;NetFx"},
    };
    // The content type is part of the signed message, so it has to be in place before signing and
    // is sent only when there is a body.
    if (!body.isEmpty())
        req.headers.append({"Content-Type", kJson});
    req.headers += extra;
    req.body = body;
    req.caFile = m_account.caFile;
    req.timeoutSeconds = m_account.timeoutSeconds;
    // An insert or a delete sent twice reports a conflict or a missing row for work it did.
    req.freshConnection = method == "POST" || method == "DELETE";
    // Signing comes last because the signature covers the method, path and headers; a change to
    // these after this line would make the service refuse the request.
    signTableRequest(req, m_account.accountName, m_decodedKey);
    return m_sender(req);
}

TableOutcome TableService::insertEntity(const QString &table, const TableEntity &entity)
{
    checkTableName(table);
    return outcomeOf(send("POST", encodeSegment(table), {}, entityToJson(entity), {}));
}

EntityResult TableService::queryEntity(const QString &table, const QString &partitionKey, const QString &rowKey)
{
    checkTableName(table);
    const HttpResponse r = send("GET", entityResourcePath(table, partitionKey, rowKey), {}, {}, {});
    EntityResult o;
    // Assigns only the base part of the result, so the entity stays as constructed unless the
    // status is 200.
    static_cast<ServiceOutcome &>(o) = outcomeOf(r);
    if (r.status == 200)
        o.entity = parseEntityJson(r.body);
    return o;
}

RawEntityPage TableService::fetchEntityPage(const QString &table, const QByteArray &nextPartitionKey,
                                            const QByteArray &nextRowKey, const QList<QByteArray> &select)
{
    checkTableName(table);
    QByteArray query;
    // "%24" is the encoded "$". Commas are exempted from encoding as they separate the names:
    // RowKey and Temat give "%24select=RowKey,Temat".
    if (!select.isEmpty())
        query = "%24select=" + QUrl::toPercentEncoding(QString::fromLatin1(select.join(',')), ",");
    // The continuation values are sent back encoded, so that a "&" or "=" inside one is not read
    // as query syntax. Each is added only when present, since hasMore is true with either of them.
    if (!nextPartitionKey.isEmpty())
        query += (query.isEmpty() ? "" : "&") + QByteArray("NextPartitionKey=") +
                 QUrl::toPercentEncoding(QString::fromLatin1(nextPartitionKey));
    if (!nextRowKey.isEmpty())
        query += (query.isEmpty() ? "" : "&") + QByteArray("NextRowKey=") +
                 QUrl::toPercentEncoding(QString::fromLatin1(nextRowKey));
    HttpResponse r = send("GET", encodeSegment(table) + "()", query, {}, {});
    RawEntityPage o;
    // The outcome is taken while r still has its body, which is moved out below; the headers are
    // not touched by that move.
    static_cast<ServiceOutcome &>(o) = outcomeOf(r);
    if (r.status == 200) {
        o.body = std::move(r.body);
        o.nextPartitionKey = r.header("x-ms-continuation-NextPartitionKey");
        o.nextRowKey = r.header("x-ms-continuation-NextRowKey");
    }
    return o;
}

// The keys in the path come from the entity itself, so it must carry PartitionKey and RowKey.
// "If-Match: *" overwrites the row whatever its version, and makes a missing row an error; without
// the header the service would insert it.
TableOutcome TableService::updateEntity(const QString &table, const TableEntity &entity)
{
    checkTableName(table);
    return outcomeOf(send("PUT",
                          entityResourcePath(table, entity.value(QStringLiteral("PartitionKey")),
                                             entity.value(QStringLiteral("RowKey"))),
                          {}, entityToJson(entity), {{"If-Match", "*"}}));
}

TableOutcome TableService::deleteEntity(const QString &table, const QString &partitionKey, const QString &rowKey)
{
    checkTableName(table);
    // The service demands an If-Match on a delete; "*" removes the row even if someone changed it
    // since it was read.
    return outcomeOf(
        send("DELETE", entityResourcePath(table, partitionKey, rowKey), {}, {}, {{"If-Match", "*"}}));
}

// With top 5 and the continuation "abc" the query is "%24top=5&NextTableName=abc". A top of 0 or
// less leaves the page size to the service. To read on, pass nextTableName from the previous page
// until it comes back empty.
TablePage TableService::queryTables(const QByteArray &nextTableName, int top)
{
    QByteArray query;
    if (top > 0)
        query = "%24top=" + QByteArray::number(top);
    if (!nextTableName.isEmpty())
        query += (query.isEmpty() ? "" : "&") + QByteArray("NextTableName=") +
                 QUrl::toPercentEncoding(QString::fromLatin1(nextTableName));
    const HttpResponse r = send("GET", "Tables", query, {}, {});
    TablePage o;
    static_cast<ServiceOutcome &>(o) = outcomeOf(r);
    if (r.status == 200) {
        o.tables = parseTableListJson(r.body);
        o.nextTableName = r.header("x-ms-continuation-NextTableName");
    }
    return o;
}

TableOutcome TableService::createTable(const QString &name)
{
    checkTableName(name);
    TableEntity body;
    // A new table is posted as an entity with this single property to the "Tables" list; the name
    // travels in the body, not in the path.
    body.set(QStringLiteral("TableName"), name);
    return outcomeOf(send("POST", "Tables", {}, entityToJson(body), {}));
}

TableOutcome TableService::deleteTable(const QString &name)
{
    checkTableName(name);
    QString quoted = name;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return outcomeOf(send("DELETE", "Tables('" + encodeSegment(quoted) + "')", {}, {}, {}));
}

} // namespace nimbrak::cloud
