#pragma once

// Helpers for the table tests against Azurite: the account from the test
// services' environment and scratch tables that are removed afterwards.

#include "Fixtures.h"
#include "StorageAccount.h"
#include "TableService.h"

#include <QRandomGenerator>
#include <QTest>

namespace tabletest {

using namespace nimbrak::cloud;

// The account of the running Azurite, or a failed test when there is none.
inline bool azuriteAccount(StorageAccount &account)
{
    const QString cs = nimbrak::test::requireEnv(nimbrak::test::kStorageConnectionStringVar, __FILE__, __LINE__);
    if (cs.isEmpty())
        return false;
    account = StorageAccount::fromConnectionString(cs);
    return true;
}

#define REQUIRE_AZURITE(account)                                                                   \
    ::nimbrak::cloud::StorageAccount account;                                                      \
    if (!::tabletest::azuriteAccount(account))                                                     \
        return;

// Tests of several programs share one Azurite: every table gets its own name.
inline QString uniqueTableName(const char *stem = "t")
{
    return QString::fromLatin1(stem) +
           QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 36);
}

// A table made for one test and deleted when the test ends, whatever its outcome.
class ScratchTable {
public:
    ScratchTable(TableService &service, const char *stem = "t")
        : m_service(service), m_name(uniqueTableName(stem))
    {
        const TableOutcome o = m_service.createTable(m_name);
        m_created = o.status == 201;
        if (!m_created)
            QTest::qFail(qPrintable(QStringLiteral("cannot create table %1: %2 %3")
                                        .arg(m_name)
                                        .arg(o.status)
                                        .arg(QString::fromUtf8(o.reason))),
                         __FILE__, __LINE__);
    }
    ~ScratchTable()
    {
        try {
            m_service.deleteTable(m_name);
        } catch (...) {
        }
    }
    bool ok() const { return m_created; }
    QString name() const { return m_name; }

private:
    TableService &m_service;
    QString m_name;
    bool m_created = false;
};

inline TableEntity row(const QString &key, const QList<QPair<QString, QString>> &texts = {})
{
    TableEntity e;
    e.set(QStringLiteral("PartitionKey"), key);
    e.set(QStringLiteral("RowKey"), key);
    for (const auto &t : texts)
        e.set(t.first, t.second);
    return e;
}

inline TableEntity fullRow(int id, const QString &temat = QStringLiteral("temat"))
{
    const QString key = QString::number(id).rightJustified(4, QLatin1Char('0'));
    return row(key, {{QStringLiteral("Temat"), temat},
                     {QStringLiteral("Opis"), QStringLiteral("opis ") + key},
                     {QStringLiteral("NazwaAzure"), QStringLiteral("AZURE_2024030507080904551%1.pdf").arg(id % 10)},
                     {QStringLiteral("SciezkaLokal"), QStringLiteral("plik%1.pdf").arg(key)}});
}

// Inserts rows, failing the test at the first that the service refuses.
inline bool insertRows(TableService &service, const QString &table, const QList<int> &ids)
{
    for (int id : ids) {
        const TableOutcome o = service.insertEntity(table, fullRow(id));
        if (o.status != 201) {
            QTest::qFail(qPrintable(QStringLiteral("insert of id %1 refused: %2 %3")
                                        .arg(id)
                                        .arg(o.status)
                                        .arg(QString::fromUtf8(o.errorCode))),
                         __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

// Every entity of a table, all pages; a refused page fails the test (a refusal
// must never read as an empty table).
inline QList<TableEntity> allEntities(TableService &service, const QString &table)
{
    QList<TableEntity> all;
    QByteArray pk, rk;
    do {
        const RawEntityPage page = service.fetchEntityPage(table, pk, rk);
        if (page.status != 200) {
            QTest::qFail(qPrintable(QStringLiteral("listing of table %1 refused: %2 %3")
                                        .arg(table)
                                        .arg(page.status)
                                        .arg(QString::fromUtf8(page.errorCode))),
                         __FILE__, __LINE__);
            return all;
        }
        all += parseEntityListJson(page.body);
        pk = page.nextPartitionKey;
        rk = page.nextRowKey;
    } while (!pk.isEmpty() || !rk.isEmpty());
    return all;
}

using nimbrak::test::closedPort;

// Whether the service lists a table of that name (any case), over every page.
inline bool serviceHasTable(TableService &service, const QString &name)
{
    QByteArray next;
    do {
        const TablePage page = service.queryTables(next);
        if (page.status != 200) {
            QTest::qFail(qPrintable(QStringLiteral("listing refused: %1").arg(page.status)), __FILE__,
                         __LINE__);
            return false;
        }
        if (page.tables.contains(name, Qt::CaseInsensitive))
            return true;
        next = page.nextTableName;
    } while (!next.isEmpty());
    return false;
}

} // namespace tabletest
