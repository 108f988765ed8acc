#include "Sqlite.h"

#include "Error.h"

#include <QByteArray>

#include <sqlite3.h>

#ifdef Q_OS_WIN
#include "OwnerOnlyJournals_win.h"
#include "OwnerOnly_win.h"

#include <QFile>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nimbrak::catalogue::sqlite {

namespace {

[[noreturn]] void failWith(sqlite3 *db, int code)
{
    const char *text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw Error(QString::fromUtf8(text));
}

// A new database file is made owner-only before SQLite opens it, whatever the
// umask: the catalogue is private. On Unix SQLite gives its journal and WAL files
// the mode of the database; on Windows they get an owner-only list as they are
// made. An existing file keeps the mode its owner chose.
void createOwnerOnly(const QByteArray &name)
{
#ifdef Q_OS_UNIX
    if (name.isEmpty() || name.startsWith(':') || name.startsWith("file:"))
        return;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
#elif defined(Q_OS_WIN)
    if (name.isEmpty() || name.startsWith(':') || name.startsWith("file:"))
        return;
    QFile file(QString::fromUtf8(name));
    if (file.open(QIODevice::NewOnly)) {
        file.close();
        platform::RestrictToOwner(file.fileName());
    }
#else
    Q_UNUSED(name);
#endif
}

} // namespace

Connection::~Connection()
{
    close();
}

void Connection::open(const QString &fileName)
{
    close();
    const QByteArray name = fileName.toUtf8();
    createOwnerOnly(name);
#ifdef Q_OS_WIN
    InstallOwnerOnlyJournals();
#endif
    sqlite3 *db = nullptr;
    // A connection belongs to the thread that opened it (the window's; transfers on
    // other threads never touch the catalogue), so it goes without its own mutex:
    // locking it at every step and column read was a sixth of a whole load.
    const int rc = sqlite3_open_v2(
        name.constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw Error(text);
    }
    m_db = db;
}

void Connection::close()
{
    if (!m_db)
        return;
    // _v2: statements still alive keep the handle until they are finalized.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void Connection::exec(const QString &sql)
{
    Statement statement(*this, sql);
    statement.run();
}

int Connection::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool Connection::isReadOnly() const
{
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

int Connection::errorCode() const
{
    return m_db ? sqlite3_errcode(m_db) : SQLITE_MISUSE;
}

void Connection::fail() const
{
    failWith(m_db, SQLITE_MISUSE);
}

Statement::Statement(Connection &connection, const QString &sql) : m_connection(connection)
{
    if (!connection.isOpen())
        throw Error(QString::fromUtf8(sqlite3_errstr(SQLITE_MISUSE)));
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(connection.handle(), text.constData(), int(text.size()), &m_stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        connection.fail();
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

int Statement::index(const char *name) const
{
    const int i = sqlite3_bind_parameter_index(m_stmt, name);
    if (i == 0)
        throw Error(QStringLiteral("Brak parametru %1 w poleceniu SQL").arg(QString::fromUtf8(name)));
    return i;
}

void Statement::bind(const char *name, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // A null pointer would bind NULL: the empty text must stay text.
    static const char empty[] = "";
    const char *data = bytes.isEmpty() ? empty : bytes.constData();
    if (sqlite3_bind_text(m_stmt, index(name), data, int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_connection.fail();
}

void Statement::bind(const char *name, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, index(name), sqlite3_int64(value)) != SQLITE_OK)
        m_connection.fail();
}

void Statement::bindNull(const char *name)
{
    if (sqlite3_bind_null(m_stmt, index(name)) != SQLITE_OK)
        m_connection.fail();
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_connection.fail();
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 Statement::int64(int column) const
{
    return qint64(sqlite3_column_int64(m_stmt, column));
}

QString Statement::text(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return QStringLiteral("");
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

QByteArrayView Statement::utf8(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return QByteArrayView();
    return QByteArrayView(text, sqlite3_column_bytes(m_stmt, column));
}

Transaction::Transaction(Connection &connection, Kind kind) : m_connection(connection)
{
    connection.exec(kind == Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    m_active = true;
}

Transaction::~Transaction()
{
    if (!m_active || !m_connection.isOpen())
        return;
    // Some errors (a full disk, an interrupt) have rolled back already; then
    // this ROLLBACK fails and there is nothing more to undo.
    sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    m_connection.exec(QStringLiteral("COMMIT"));
    m_active = false;
}

} // namespace nimbrak::catalogue::sqlite
