#include "LocalDatabase.h"

#include "Error.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <memory>

namespace nimbrak::catalogue {

namespace {

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS azure (id INTEGER PRIMARY KEY AUTOINCREMENT, Temat CHAR[50], "
    "SciezkaLokal CHAR[150],   NazwaAzure CHAR[50],   Opis CHAR[300])");
const QString kSelectAll = QStringLiteral("SELECT * FROM azure");
const QString kInsert = QStringLiteral(
    "INSERT INTO azure (Temat, SciezkaLokal, Opis) VALUES (:Temat, :SciezkaLokal, :Opis)");
const QString kDelete = QStringLiteral("DELETE FROM azure WHERE id = :id");
const QString kMaxId = QStringLiteral("SELECT IFNULL(MAX(id), 0) FROM azure");
const QString kSetSequence = QStringLiteral("UPDATE sqlite_sequence SET seq = :lastid WHERE name = :tbl");
const QString kDropSequence = QStringLiteral("DELETE FROM sqlite_sequence WHERE name = :tbl");
const QString kSetNazwaAzure = QStringLiteral("UPDATE azure SET  NazwaAzure = :NazwaAzure  WHERE ID = :ID");
const QString kTableName = QStringLiteral("azure");

// Qt's own text joins its words ("Unable to fetch row") with SQLite's; the user
// is better served by SQLite's message alone.
QString sqliteText(const QSqlError &error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.driverText();
    if (text.isEmpty())
        text = error.text();
    return text;
}

[[noreturn]] void fail(const QSqlError &error)
{
    throw Error(sqliteText(error));
}

// A null QString would be bound as NULL; the columns hold text, empty included.
QString asText(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

QSqlQuery prepared(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError());
    return q;
}

void run(QSqlQuery &q)
{
    if (!q.exec())
        fail(q.lastError());
}

void runDirect(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(sql))
        fail(q.lastError());
    // A statement that yields rows has done its reading only once stepped.
    while (q.next()) {
    }
    if (q.lastError().isValid())
        fail(q.lastError());
}

sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}

struct Columns {
    int id = -1, temat = -1, sciezkaLokal = -1, nazwaAzure = -1, opis = -1;
};

struct StatementDeleter {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void failSqlite(sqlite3 *h)
{
    throw Error(QString::fromUtf8(sqlite3_errmsg(h)));
}

QString textAt(sqlite3_stmt *s, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    if (!text)
        return QStringLiteral("");
    return QString::fromUtf8(text, sqlite3_column_bytes(s, column));
}

// "SELECT * FROM azure", one call per row. Qt SQL passes every value through
// its row cache of QVariants, which makes a large table load several times
// slower than SQLite reads it; the bulk read therefore steps the connection's
// own handle (same busy timeout, same shared cache).
template <class OnRow>
void selectAll(const QSqlDatabase &db, OnRow onRow)
{
    sqlite3 *h = handleOf(db);
    if (!h)
        throw Error(QStringLiteral("Brak połączenia z bazą danych SQLite"));
    const QByteArray sql = kSelectAll.toUtf8();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        failSqlite(h);
    Statement stmt(raw);

    // Columns found by name, as a table made elsewhere may order them otherwise.
    Columns c;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        const char *name = sqlite3_column_name(raw, i);
        if (!name)
            continue;
        if (sqlite3_stricmp(name, "id") == 0)
            c.id = i;
        else if (sqlite3_stricmp(name, "Temat") == 0)
            c.temat = i;
        else if (sqlite3_stricmp(name, "SciezkaLokal") == 0)
            c.sciezkaLokal = i;
        else if (sqlite3_stricmp(name, "NazwaAzure") == 0)
            c.nazwaAzure = i;
        else if (sqlite3_stricmp(name, "Opis") == 0)
            c.opis = i;
    }
    for (auto [index, name] : {std::pair{c.id, "id"}, {c.temat, "Temat"}, {c.sciezkaLokal, "SciezkaLokal"},
                               {c.nazwaAzure, "NazwaAzure"}, {c.opis, "Opis"}}) {
        if (index < 0)
            throw Error(QStringLiteral("no such column: %1").arg(QLatin1String(name)));
    }

    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            failSqlite(h);
        onRow(raw, c);
    }
}

} // namespace

LocalDatabase::LocalDatabase(const QString &connectionName)
    : m_connectionName(connectionName)
{
}

LocalDatabase::~LocalDatabase()
{
    close();
}

void LocalDatabase::close()
{
    if (!m_registered)
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_registered = false;
}

void LocalDatabase::configure(const QString &fileName)
{
    close();
    if (QSqlDatabase::contains(m_connectionName))
        throw Error(QStringLiteral("Połączenie z bazą danych \"%1\" jest już używane").arg(m_connectionName));

    m_fileName = fileName;
    m_registered = true;
    try {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        if (!db.isValid())
            fail(db.lastError());
        db.setDatabaseName(fileName);
        db.setConnectOptions(QStringLiteral("QSQLITE_ENABLE_SHARED_CACHE"));
        if (!db.open())
            fail(db.lastError());

        runDirect(db, QStringLiteral("PRAGMA busy_timeout = 3000;"));
        runDirect(db, QStringLiteral("PRAGMA locking_mode = NORMAL;"));
        runDirect(db, QStringLiteral("PRAGMA synchronous = NORMAL;"));
        // SQLite opens lazily: reading the schema is what reveals a file that
        // is not a database, so it fails here rather than at the first insert.
        runDirect(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));

        // A file it may not write is opened read-only without a word; every
        // later insert would then fail. Refuse it now.
        sqlite3 *h = handleOf(db);
        if (h && sqlite3_db_readonly(h, "main") == 1)
            throw Error(QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY)));
    } catch (...) {
        close();
        throw;
    }
}

bool LocalDatabase::isOpen() const
{
    return m_registered && QSqlDatabase::database(m_connectionName, false).isOpen();
}

void LocalDatabase::ensureOpen()
{
    if (!isOpen())
        configure(m_fileName);
}

void LocalDatabase::createTable()
{
    ensureOpen();
    runDirect(QSqlDatabase::database(m_connectionName, false), kCreateTable);
}

QList<LocalEntry> LocalDatabase::loadAll()
{
    ensureOpen();
    QList<LocalEntry> entries;
    selectAll(QSqlDatabase::database(m_connectionName, false), [&entries](sqlite3_stmt *s, const Columns &c) {
        LocalEntry e;
        e.id = sqlite3_column_int64(s, c.id);
        e.temat = textAt(s, c.temat);
        e.sciezkaLokal = textAt(s, c.sciezkaLokal);
        e.nazwaAzureNull = sqlite3_column_type(s, c.nazwaAzure) == SQLITE_NULL;
        e.nazwaAzure = textAt(s, c.nazwaAzure);
        e.opis = textAt(s, c.opis);
        entries.append(std::move(e));
    });
    return entries;
}

QVector<QVector<QVariant>> LocalDatabase::loadRecords()
{
    ensureOpen();
    QVector<QVector<QVariant>> rows;
    selectAll(QSqlDatabase::database(m_connectionName, false), [&rows](sqlite3_stmt *s, const Columns &c) {
        QVector<QVariant> r;
        r.reserve(5);
        r.append(QVariant(qint64(sqlite3_column_int64(s, c.id))));
        r.append(QVariant(textAt(s, c.temat)));
        r.append(QVariant(textAt(s, c.sciezkaLokal)));
        r.append(QVariant(textAt(s, c.nazwaAzure)));
        r.append(QVariant(textAt(s, c.opis)));
        rows.append(std::move(r));
    });
    return rows;
}

void LocalDatabase::insertEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis)
{
    ensureOpen();
    QSqlQuery q = prepared(QSqlDatabase::database(m_connectionName, false), kInsert);
    q.bindValue(QStringLiteral(":Temat"), asText(temat));
    q.bindValue(QStringLiteral(":SciezkaLokal"), asText(sciezkaLokal));
    q.bindValue(QStringLiteral(":Opis"), asText(opis));
    run(q);
}

int LocalDatabase::deleteEntry(qint64 id)
{
    ensureOpen();
    QSqlQuery q = prepared(QSqlDatabase::database(m_connectionName, false), kDelete);
    q.bindValue(QStringLiteral(":id"), id);
    run(q);
    return q.numRowsAffected();
}

qint64 LocalDatabase::maxId()
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    q.setForwardOnly(true);
    if (!q.exec(kMaxId))
        fail(q.lastError());
    if (!q.next())
        fail(q.lastError());
    return q.value(0).toLongLong();
}

void LocalDatabase::resetIdCounter()
{
    const qint64 last = maxId();
    QSqlQuery q = prepared(QSqlDatabase::database(m_connectionName, false),
                           last != 0 ? kSetSequence : kDropSequence);
    if (last != 0)
        q.bindValue(QStringLiteral(":lastid"), last);
    q.bindValue(QStringLiteral(":tbl"), kTableName);
    run(q);
}

void LocalDatabase::setNazwaAzure(qint64 id, const QString &blobName)
{
    ensureOpen();
    QSqlQuery q = prepared(QSqlDatabase::database(m_connectionName, false), kSetNazwaAzure);
    q.bindValue(QStringLiteral(":NazwaAzure"), asText(blobName));
    q.bindValue(QStringLiteral(":ID"), id);
    run(q);
}

} // namespace nimbrak::catalogue
