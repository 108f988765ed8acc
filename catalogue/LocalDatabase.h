#pragma once

#include "ClientDataSet.h"
#include "Sqlite.h"

#include <QString>

namespace nimbrak::catalogue {

// The one connection to "azurelok.db" and every statement the program runs on
// the table "azure". Values travel only as named parameters. Every failing call
// throws nimbrak::Error carrying SQLite's own error text (e.g. "database is locked").
class LocalDatabase {
public:
    LocalDatabase() = default;
    LocalDatabase(const LocalDatabase &) = delete;
    LocalDatabase &operator=(const LocalDatabase &) = delete;

    // Shared cache, locking mode NORMAL, synchronous NORMAL, busy timeout 3000 ms;
    // opens (creating the file when missing) by running "PRAGMA busy_timeout = 3000;".
    // A file this user may only read opens read-only: reading works, writes fail.
    // A file that is not a database is found out by the first statement that
    // reads it, not here.
    void configure(const QString &fileName = QStringLiteral("azurelok.db"));
    bool isOpen() const { return m_connection.isOpen(); }
    // The exact CREATE TABLE IF NOT EXISTS statement; opens first when closed.
    void createTable();
    // "SELECT * FROM azure", rows in ascending id, packed for the local grid: id
    // (qint64), Temat, SciezkaLokal, NazwaAzure, Opis, texts as text (NULL
    // becomes empty text).
    TClientDataSet::PackedRecords loadPacked();
    void insertEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis);
    int deleteEntry(qint64 id); // rows deleted
    qint64 maxId();             // SELECT IFNULL(MAX(id), 0) FROM azure
    void resetIdCounter();      // sqlite_sequence set to maxId, or removed at 0
    void setNazwaAzure(qint64 id, const QString &blobName);

    QString fileName() const { return m_fileName; }
    // The open connection itself, for a statement of the caller's own.
    sqlite::Connection &connection() { return m_connection; }

private:
    void ensureOpen();
    template <class OnRow> void selectAll(OnRow onRow);

    sqlite::Connection m_connection;
    QString m_fileName = QStringLiteral("azurelok.db");
    bool m_synchronousPending = false;
};

} // namespace nimbrak::catalogue
