#include "LocalDatabase.h"

#include "Error.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace nimbrak::catalogue {

namespace {

const QString kCreateTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS azure (id INTEGER PRIMARY KEY AUTOINCREMENT, Temat CHAR[50], "
                   "SciezkaLokal CHAR[150],   NazwaAzure CHAR[50],   Opis CHAR[300])");
const QString kSelectAll = QStringLiteral("SELECT * FROM azure");
const QString kInsert =
    QStringLiteral("INSERT INTO azure (Temat, SciezkaLokal, Opis) VALUES (:Temat, :SciezkaLokal, :Opis)");
const QString kDelete = QStringLiteral("DELETE FROM azure WHERE id = :id");
const QString kMaxId = QStringLiteral("SELECT IFNULL(MAX(id), 0) FROM azure");
const QString kSetSequence = QStringLiteral("UPDATE sqlite_sequence SET seq = :lastid WHERE name = :tbl");
const QString kDropSequence = QStringLiteral("DELETE FROM sqlite_sequence WHERE name = :tbl");
const QString kSetNazwaAzure = QStringLiteral("UPDATE azure SET  NazwaAzure = :NazwaAzure  WHERE ID = :ID");
const QString kTableName = QStringLiteral("azure");
const QString kSynchronous = QStringLiteral("PRAGMA synchronous = NORMAL;");

struct Columns {
    int id = -1, temat = -1, sciezkaLokal = -1, nazwaAzure = -1, opis = -1;
};

// Columns found by name, as a table made elsewhere may order them otherwise.
Columns columnsOf(const sqlite::Statement &s)
{
    Columns c;
    for (int i = 0; i < s.columnCount(); ++i) {
        const QString name = s.columnName(i);
        const auto is = [&name](const char *wanted) {
            return name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
        };
        if (is("id"))
            c.id = i;
        else if (is("Temat"))
            c.temat = i;
        else if (is("SciezkaLokal"))
            c.sciezkaLokal = i;
        else if (is("NazwaAzure"))
            c.nazwaAzure = i;
        else if (is("Opis"))
            c.opis = i;
    }
    for (auto [index, name] : {std::pair{c.id, "id"},
                               {c.temat, "Temat"},
                               {c.sciezkaLokal, "SciezkaLokal"},
                               {c.nazwaAzure, "NazwaAzure"},
                               {c.opis, "Opis"}}) {
        if (index < 0)
            throw Error(QStringLiteral("no such column: %1").arg(QLatin1String(name)));
    }
    return c;
}

} // namespace

void LocalDatabase::configure(const QString &fileName)
{
    m_connection.close();
    m_fileName = fileName;
    m_synchronousPending = false;
    try {
        m_connection.open(fileName);
        m_connection.exec(QStringLiteral("PRAGMA busy_timeout = 3000;"));
        m_connection.exec(QStringLiteral("PRAGMA locking_mode = NORMAL;"));
        try {
            m_connection.exec(kSynchronous);
        } catch (const Error &) {
            // This pragma reads the schema. A file that is not a database is
            // reported by the first statement that uses it (creating the
            // table), which runs the pragma again first.
            if (m_connection.errorCode() != SQLITE_NOTADB)
                throw;
            m_synchronousPending = true;
        }
    } catch (...) {
        m_connection.close();
        throw;
    }
}

void LocalDatabase::ensureOpen()
{
    if (!isOpen())
        configure(m_fileName);
    if (m_synchronousPending) {
        m_connection.exec(kSynchronous);
        m_synchronousPending = false;
    }
}

void LocalDatabase::createTable()
{
    ensureOpen();
    m_connection.exec(kCreateTable);
}

template <class OnRow> void LocalDatabase::selectAll(OnRow onRow)
{
    ensureOpen();
    sqlite::Statement s(m_connection, kSelectAll);
    const Columns c = columnsOf(s);
    while (s.step())
        onRow(s, c);
}

TClientDataSet::PackedRecords LocalDatabase::loadPacked()
{
    TClientDataSet::PackedRecords rows(5);
    // The texts take about the file's size: one block that large is mapped at
    // once rather than copied at each doubling; what stays unused is given back.
    // Rows: at most the highest id (ids only grow), and a row takes some bytes of the file.
    const qint64 fileSize = QFileInfo(m_fileName).size();
    rows.reserve(qBound<qint64>(0, maxId(), fileSize / 16), fileSize);
    selectAll([&rows](const sqlite::Statement &s, const Columns &c) {
        rows.addInteger(s.int64(c.id));
        rows.addText(s.utf8(c.temat));
        rows.addText(s.utf8(c.sciezkaLokal));
        rows.addText(s.utf8(c.nazwaAzure));
        rows.addText(s.utf8(c.opis));
    });
    rows.squeeze();
    return rows;
}

void LocalDatabase::insertEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis)
{
    ensureOpen();
    sqlite::Statement q(m_connection, kInsert);
    q.bind(":Temat", temat);
    q.bind(":SciezkaLokal", sciezkaLokal);
    q.bind(":Opis", opis);
    q.run();
}

int LocalDatabase::deleteEntry(qint64 id)
{
    ensureOpen();
    sqlite::Statement q(m_connection, kDelete);
    q.bind(":id", id);
    q.run();
    return m_connection.changes();
}

qint64 LocalDatabase::maxId()
{
    ensureOpen();
    sqlite::Statement q(m_connection, kMaxId);
    if (!q.step())
        throw Error(QString::fromUtf8(sqlite3_errstr(SQLITE_NOTFOUND)));
    return q.int64(0);
}

void LocalDatabase::resetIdCounter()
{
    ensureOpen();
    // The highest id and the counter change together: an insert by another
    // process cannot slip in between. Taking the write lock first lets the
    // busy timeout apply to it.
    sqlite::Transaction transaction(m_connection, sqlite::Transaction::Immediate);
    const qint64 last = maxId();
    {
        sqlite::Statement q(m_connection, last != 0 ? kSetSequence : kDropSequence);
        if (last != 0)
            q.bind(":lastid", last);
        q.bind(":tbl", kTableName);
        q.run();
    }
    transaction.commit();
}

void LocalDatabase::setNazwaAzure(qint64 id, const QString &blobName)
{
    ensureOpen();
    sqlite::Statement q(m_connection, kSetNazwaAzure);
    q.bind(":NazwaAzure", blobName);
    q.bind(":ID", id);
    q.run();
}

} // namespace nimbrak::catalogue
