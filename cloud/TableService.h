#pragma once

#include "EntityJson.h"
#include "Error.h"
#include "HttpTransport.h"
#include "ServiceOutcome.h"
#include "StorageAccount.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace nimbrak::cloud {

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

// What every call reports: the status line, the service's error code and message.
using TableOutcome = ServiceOutcome;

struct EntityResult : TableOutcome {
    TableEntity entity;       // filled on 200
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

    TableOutcome insertEntity(const QString &table, const TableEntity &entity);           // 201
    EntityResult queryEntity(const QString &table, const QString &partitionKey, const QString &rowKey); // 200
    // `select` names the properties to send back (all when empty); a named property a
    // row lacks comes back as null.
    RawEntityPage fetchEntityPage(const QString &table, const QByteArray &nextPartitionKey = {},
                                  const QByteArray &nextRowKey = {},
                                  const QList<QByteArray> &select = {});                  // 200, body unread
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
    QByteArray m_base; // the table endpoint without a trailing "/"
    Sender m_sender;
};

} // namespace nimbrak::cloud
