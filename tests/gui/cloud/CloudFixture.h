#pragma once

// The main window against Azurite: a table and a container of its own per test
// (public blob reads, as the fetch reads blobs anonymously), a forwarding proxy
// that can cut the table service off in the middle of a workflow, and readers of
// what the cloud holds afterwards.

#include "AzuriteTables.h"
#include "FormHarness.h"
#include "blob_test_server.h"

#include "CloudClientAzure.h"
#include "HttpTransport.h"
#include "TableService.h"
#include "azure2.h"

#include <QAction>
#include <QBuffer>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

#include <atomic>
#include <memory>

namespace cloudtest {

using nimbrak::cloud::StorageAccount;
using nimbrak::cloud::TableEntity;
using nimbrak::cloud::TableService;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;

inline const QString kRule(83, QLatin1Char('-'));

// Passes requests on to a real service while `mode` says so; otherwise drops the
// connection (a service out of reach) or spoils the signature (a wrong key).
class TableProxy {
public:
    enum Mode { Forward, Drop, WrongKey };

    explicit TableProxy(const QString &serviceEndpoint)
        : m_origin(originOf(serviceEndpoint)),
          m_server([this](const blobtest::ReceivedRequest &r) { return handle(r); })
    {
    }

    // The same account path on the proxy's port, so the signed path is unchanged.
    QString endpoint(const QString &serviceEndpoint) const
    {
        const QUrl url(serviceEndpoint);
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(url.path());
    }
    void setMode(Mode mode) { m_mode = mode; }
    // Forward this many more requests, then drop every later one.
    void forwardOnly(int count) { m_budget = count; }

private:
    static QByteArray originOf(const QString &endpoint)
    {
        const QUrl url(endpoint);
        return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port()).toUtf8();
    }

    blobtest::Reply handle(const blobtest::ReceivedRequest &r)
    {
        if (m_budget >= 0 && m_budget-- == 0)
            m_mode = Drop;
        if (m_mode == Drop)
            return blobtest::Reply::drop();
        nimbrak::cloud::HttpRequest forward;
        forward.method = r.method;
        forward.url = m_origin + r.target;
        forward.body = r.body;
        for (const auto &[name, value] : r.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "expect")
                continue;
            if (lower == "authorization" && m_mode == WrongKey)
                forward.headers.append({name, value.left(value.size() - 8) + "AAAAAAA="});
            else
                forward.headers.append({name, value});
        }
        const nimbrak::cloud::HttpResponse answer = nimbrak::cloud::sendHttp(forward);
        QByteArray extra;
        for (const auto &[name, value] : answer.headers) {
            const QByteArray lower = name.toLower();
            if (lower != "content-length" && lower != "transfer-encoding" && lower != "connection" &&
                lower != "keep-alive")
                extra += name + ": " + value + "\r\n";
        }
        return blobtest::Reply::answer(answer.status, answer.reason, answer.body, extra);
    }

    QByteArray m_origin;
    std::atomic<Mode> m_mode{Forward};
    std::atomic<int> m_budget{-1};
    blobtest::ScriptedHttpServer m_server;
};

class CloudFixture {
public:
    ~CloudFixture()
    {
        h.stop();
        if (!container.isEmpty()) {
            TAzureClient client(account, apHTTPS, 30);
            TAzureResponseInfo info;
            try {
                client.DeleteContainer(container, info);
            } catch (...) {
            }
        }
    }

    // Azurite's account, a scratch table and a container; false (test failed) without them.
    bool init()
    {
        if (!tabletest::azuriteAccount(account))
            return false;
        service = std::make_unique<TableService>(account);
        table = std::make_unique<tabletest::ScratchTable>(*service, "cw");
        if (!table->ok())
            return false;
        container = QStringLiteral("cw") + tabletest::uniqueTableName("c").toLower();
        TAzureClient client(account, apHTTPS, 30);
        TAzureResponseInfo info;
        if (!client.CreateContainer(container, bpaBlob, info)) {
            QTest::qFail(qPrintable(QStringLiteral("cannot create container: %1 %2")
                                        .arg(info.StatusCode)
                                        .arg(info.StatusMsg)),
                         __FILE__, __LINE__);
            container.clear();
            return false;
        }
        h.account = account;
        h.settings.storageContainer = container;
        h.sound.events = &events;
        h.opener.events = &events;
        return true;
    }

    // Logs in (administrator or user) and points the data module at the scratch table.
    TForm2 *start(bool admin)
    {
        h.writeUserConfig();
        h.dialogs.answerPassword(
            QString::fromUtf8(admin ? FormHarness::kAdminPassword : FormHarness::kUserPassword));
        form = h.start();
        h.dm->SetTableName(table->name());
        if (form->TerminateRequested() || !h.dialogs.texts(ScriptedDialogs::Error).isEmpty())
            QTest::qFail(qPrintable(QStringLiteral("start-up failed:\n%1\n%2")
                                        .arg(h.dialogs.dump(), h.logTail("MemoLog").join(QLatin1Char('\n')))),
                         __FILE__, __LINE__);
        h.dialogs.clear();
        events.clear();
        markLogs();
        return form;
    }

    void refresh() { h.widget<QPushButton>("Button16")->click(); }
    void trigger(const char *action) { form->findChild<QAction *>(QString::fromLatin1(action))->trigger(); }
    QWidget *currentTab() const { return h.widget<QTabWidget>("PageControl1")->currentWidget(); }

    // Lines the activity log gained since start(), the same in all four logs.
    QStringList logs() const
    {
        const QStringList first = h.logTail("MemoLog").mid(m_logBase);
        for (const QString &name : FormHarness::logNames())
            if (h.logTail(qPrintable(name)).mid(m_logBase) != first)
                QTest::qFail(qPrintable(QStringLiteral("log %1 differs from MemoLog").arg(name)), __FILE__,
                             __LINE__);
        return first;
    }
    void markLogs() { m_logBase = int(h.logTail("MemoLog").size()); }

    QStringList gridColumn(const QString &field) const
    {
        QStringList values;
        for (int row = 0; row < form->ClientDataSet2->RecordCount(); ++row)
            values << form->ClientDataSet2->value(row, field).toString();
        return values;
    }

    // The table's rows as "key|Temat|Opis|NazwaAzure|SciezkaLokal".
    QStringList cloudRows() const
    {
        QStringList rows;
        for (const TableEntity &e : tabletest::allEntities(*service, table->name()))
            rows << QStringList{e.value("RowKey"), e.value("Temat"), e.value("Opis"), e.value("NazwaAzure"),
                                e.value("SciezkaLokal")}
                        .join(QLatin1Char('|'));
        return rows;
    }

    void insertRow(const QString &key, const QString &temat, const QString &nazwaAzure,
                   const QString &sciezkaLokal)
    {
        const auto o =
            service->insertEntity(table->name(), tabletest::row(key, {{"Temat", temat},
                                                                      {"Opis", QStringLiteral("opis ") + key},
                                                                      {"NazwaAzure", nazwaAzure},
                                                                      {"SciezkaLokal", sciezkaLokal}}));
        if (o.status != 201)
            QTest::qFail(qPrintable(QStringLiteral("insert of %1 refused: %2").arg(key).arg(o.status)),
                         __FILE__, __LINE__);
    }

    void putBlob(const QString &name, const QByteArray &content)
    {
        TAzureClient client(account, apHTTPS, 30);
        QBuffer buffer;
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        TAzureResponseInfo info;
        if (!client.UploadBlobNew(container, &buffer, name, info))
            QTest::qFail(qPrintable(QStringLiteral("cannot store blob %1: %2").arg(name, info.StatusMsg)),
                         __FILE__, __LINE__);
    }

    // Blob names in the container.
    QStringList blobs() const
    {
        TAzureClient client(account, apHTTPS, 30);
        TAzureResponseInfo info;
        QStringList names = client.ListBlobsNames(container, QString(), true, info);
        names.sort();
        return names;
    }

    QByteArray blobContent(const QString &name) const
    {
        TAzureClient client(account, apHTTPS, 30);
        TAzureResponseInfo info;
        const auto stream = client.DownloadBlob(container, name, info);
        if (info.StatusCode != 200)
            QTest::qFail(qPrintable(QStringLiteral("cannot read blob %1: %2").arg(name, info.StatusMsg)),
                         __FILE__, __LINE__);
        return stream->data();
    }

    FormHarness h;
    StorageAccount account;
    std::unique_ptr<TableService> service;
    std::unique_ptr<tabletest::ScratchTable> table;
    QString container;
    TForm2 *form = nullptr;
    QStringList events; // sound and opened files, in order

private:
    int m_logBase = 0;
};

} // namespace cloudtest
