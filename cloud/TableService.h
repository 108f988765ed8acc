#pragma once

#include "Error.h"
#include "HttpTransport.h"
#include "StorageAccount.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace nimbrak::cloud {

// ---- Shared Key for the table service (pure functions, so they can be checked
// against fixed inputs) ----

// RFC 1123 date in GMT, as x-ms-date carries it.
QByteArray tableHttpDate(const QDateTime &utc);

// "/" + account + the URL path as sent, plus "?comp=<value>" when the query
// has a comp parameter; the table service signs no other query parameter.
QByteArray tableCanonicalizedResource(const QString &account, const QByteArray &encodedPath,
                                      const QByteArray &encodedQuery);

// VERB \n Content-MD5 \n Content-Type \n Date \n CanonicalizedResource
QByteArray tableStringToSign(const QByteArray &verb, const QByteArray &contentMd5, const QByteArray &contentType,
                             const QByteArray &date, const QByteArray &canonicalizedResource);

// Base64(HMAC-SHA256(decoded key, string-to-sign)).
QByteArray tableSignature(const QByteArray &decodedKey, const QByteArray &stringToSign);

// ---- Entities and their JSON (application/json;odata=nometadata) ----

// One entity as an ordered list of string properties. Values of other JSON
// types written by other tools arrive as their text.
struct TableEntity {
    QList<QPair<QString, QString>> properties;

    void set(const QString &name, const QString &value); // replaces an existing value
    bool contains(const QString &name) const;
    QString value(const QString &name) const;           // empty when absent
};

QByteArray entityToJson(const TableEntity &entity);
// They throw nimbrak::Error with a clear message when the text is not the
// expected JSON; the table list also when it holds a name the service's rule forbids.
TableEntity parseEntityJson(const QByteArray &json);
QList<TableEntity> parseEntityListJson(const QByteArray &json);
QStringList parseTableListJson(const QByteArray &json);

// "<Table>(PartitionKey='k',RowKey='k')": quotes doubled, then percent-encoded.
QByteArray entityResourcePath(const QString &table, const QString &partitionKey, const QString &rowKey);

// ---- Table names ----

// A table name the service accepts: a letter, then 2 to 62 letters or digits (ASCII),
// and not the reserved "Tables". The service decodes the request path before it reads
// the name, so a name outside this rule could address another resource.
bool isValidTableName(const QString &name);

// A table name against the rule; thrown before anything is sent.
class InvalidTableName : public nimbrak::Error {
public:
    explicit InvalidTableName(const QString &name);
};

// Throws InvalidTableName unless isValidTableName(name).
void checkTableName(const QString &name);

// ---- The client ----

// What every call reports: the status line and the service's error code.
struct TableOutcome {
    int status = 0;
    QByteArray reason;        // reason phrase of the status line
    QByteArray errorCode;     // x-ms-error-code, empty on success
    QString errorMessage;     // the service's message from an error body, if any
};

// Reads an error body into errorMessage (and errorCode when the header gave none):
// JSON, or XML where the service answers so; a body we cannot read leaves both alone.
void readTableErrorBody(const QByteArray &body, TableOutcome &outcome);

struct EntityResult : TableOutcome {
    TableEntity entity;       // filled on 200
};

struct EntityPage : TableOutcome {
    QList<TableEntity> entities; // filled on 200
    QByteArray nextPartitionKey; // continuation; both empty on the last page
    QByteArray nextRowKey;
    bool hasMore() const { return !nextPartitionKey.isEmpty() || !nextRowKey.isEmpty(); }
};

// A page as it came: the body is not read yet, so that a caller can read one
// page while the next is on its way.
struct RawEntityPage : TableOutcome {
    QByteArray body;             // JSON of a 200 answer
    QByteArray nextPartitionKey;
    QByteArray nextRowKey;
    bool hasMore() const { return !nextPartitionKey.isEmpty() || !nextRowKey.isEmpty(); }
};

struct TablePage : TableOutcome {
    QStringList tables;
    QByteArray nextTableName; // empty on the last page
};

// A client of the table service over Shared Key. Every call blocks until the
// service answers; a call that gets no answer at all throws TransportError,
// a JSON answer that cannot be read throws nimbrak::Error, and a call with a
// table name against the service's rule throws InvalidTableName without sending.
class TableService {
public:
    using Sender = std::function<HttpResponse(const HttpRequest &)>;

    // Without a sender the calls go through sendHttp.
    explicit TableService(const StorageAccount &account, Sender sender = {});
    ~TableService();
    TableService(const TableService &) = delete;
    TableService &operator=(const TableService &) = delete;

    const StorageAccount &account() const { return m_account; }

    TableOutcome insertEntity(const QString &table, const TableEntity &entity);           // 201
    EntityResult queryEntity(const QString &table, const QString &partitionKey, const QString &rowKey); // 200
    EntityPage queryEntities(const QString &table, const QByteArray &nextPartitionKey = {},
                             const QByteArray &nextRowKey = {});                           // 200
    RawEntityPage fetchEntityPage(const QString &table, const QByteArray &nextPartitionKey = {},
                                  const QByteArray &nextRowKey = {});                      // 200, body unread
    TableOutcome updateEntity(const QString &table, const TableEntity &entity);           // 204, If-Match: *
    TableOutcome deleteEntity(const QString &table, const QString &partitionKey, const QString &rowKey); // 204

    // top > 0 asks for pages of at most that many names.
    TablePage queryTables(const QByteArray &nextTableName = {}, int top = 0);            // 200
    TableOutcome createTable(const QString &name);                                        // 201
    TableOutcome deleteTable(const QString &name);                                        // 204

private:
    HttpResponse send(const QByteArray &method, const QByteArray &resource, const QByteArray &query,
                      const QByteArray &body, const HttpHeaders &extra);

    StorageAccount m_account;
    QByteArray m_decodedKey;
    QByteArray m_endpointPath; // path part of the table endpoint, e.g. /devstoreaccount1
    Sender m_sender;
};

} // namespace nimbrak::cloud
