#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

namespace nimbrak::catalogue {

struct LocalEntry {
    qint64 id = 0;
    QString temat;
    QString sciezkaLokal;
    QString nazwaAzure;      // empty when NULL
    bool nazwaAzureNull = true;
    QString opis;
};

// The one connection to "azurelok.db" and every statement the program runs on
// the table "azure". Values travel only as named parameters. Every failing call
// throws nimbrak::Error carrying SQLite's own error text (e.g. "database is locked").
class LocalDatabase {
public:
    explicit LocalDatabase(const QString &connectionName = QStringLiteral("azurelok"));
    ~LocalDatabase();
    LocalDatabase(const LocalDatabase &) = delete;
    LocalDatabase &operator=(const LocalDatabase &) = delete;

    // Shared cache, locking mode NORMAL, synchronous NORMAL, busy timeout 3000 ms;
    // opens (creating the file when missing) by running "PRAGMA busy_timeout = 3000;".
    void configure(const QString &fileName = QStringLiteral("azurelok.db"));
    bool isOpen() const;
    // The exact CREATE TABLE IF NOT EXISTS statement; opens first when closed.
    void createTable();
    // "SELECT * FROM azure", rows in ascending id.
    QList<LocalEntry> loadAll();
    // The same rows shaped as the local grid's records: id (qint64), Temat,
    // SciezkaLokal, NazwaAzure, Opis, texts as text (NULL becomes empty text).
    QVector<QVector<QVariant>> loadRecords();
    void insertEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis);
    int deleteEntry(qint64 id);                 // rows deleted
    qint64 maxId();                             // SELECT IFNULL(MAX(id), 0) FROM azure
    void resetIdCounter();                      // sqlite_sequence set to maxId, or removed at 0
    void setNazwaAzure(qint64 id, const QString &blobName);

    QString connectionName() const { return m_connectionName; }
    QString fileName() const { return m_fileName; }

private:
    void ensureOpen();
    void close();

    QString m_connectionName;
    QString m_fileName = QStringLiteral("azurelok.db");
    bool m_registered = false;
};

} // namespace nimbrak::catalogue
