#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of SQLite's C API: a connection, a prepared statement with named
// parameters and a transaction. Every failure throws nimbrak::Error with SQLite's
// own message ("database is locked", "file is not a database", ...).
namespace nimbrak::catalogue::sqlite {

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Read-write, created when missing, in shared-cache mode. A file the process
    // may not write is opened read-only by SQLite itself; writes then fail.
    void open(const QString &fileName);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Runs one statement to its end, discarding any rows.
    void exec(const QString &sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    bool isReadOnly() const;

    int errorCode() const;
    [[noreturn]] void fail() const;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

class Statement {
public:
    Statement(Connection &connection, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Named parameters as written in the statement (":Temat"). A text is bound
    // as text, the empty text included; NULL only through bindNull.
    void bind(const char *name, const QString &text);
    void bind(const char *name, qint64 value);
    void bindNull(const char *name);

    // Next row: true while there is one, false at the end.
    bool step();
    // Steps to the end.
    void run();
    // Ready to run again; every parameter back to NULL.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    // NULL reads as the empty text.
    QString text(int column) const;
    // The same text undecoded; valid until the next step or reset.
    QByteArrayView utf8(int column) const;

private:
    int index(const char *name) const;

    Connection &m_connection;
    sqlite3_stmt *m_stmt = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless committed. The
// destructor never throws: a failed rollback is left to SQLite, which rolls
// back by itself when the connection closes.
class Transaction {
public:
    enum Kind { Deferred, Immediate };
    explicit Transaction(Connection &connection, Kind kind = Deferred);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    bool isActive() const { return m_active; }

private:
    Connection &m_connection;
    bool m_active = false;
};

} // namespace nimbrak::catalogue::sqlite
