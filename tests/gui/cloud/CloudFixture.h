#pragma once

// The main window against Azurite: a table and a container of its own per test
// (private unless a test asks for public reads: the program signs every blob
// request), and readers of what the cloud holds afterwards.

#include "AzuriteTables.h"
#include "FaultProxy.h"
#include "FormHarness.h"
#include "blob_test_server.h"

#include "CloudClientAzure.h"
#include "TableService.h"
#include "azure2.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace cloudtest {

using nimbrak::cloud::StorageAccount;
using nimbrak::cloud::TableEntity;
using nimbrak::cloud::TableService;
using nimbrak::test::FormHarness;
using nimbrak::test::ScriptedDialogs;

inline const QString kRule(83, QLatin1Char('-'));

// What Azurite answers a request signed with a wrong key.
// A loopback peer's request passed on to the real service (ORIGIN: scheme, host
// and port), and its answer handed back as the service gave it.
inline blobtest::Reply forwardTo(const QByteArray &origin, const blobtest::ReceivedRequest &r)
{
    // The target is joined to the origin without a separator. Host, length and connection headers
    // belong to the incoming connection, so they are dropped and sendHttp opens its own exchange;
    // the remaining headers, such as the authorization, pass unchanged.
    nimbrak::cloud::HttpRequest request;
    request.method = r.method;
    request.url = origin + r.target;
    request.body = r.body;
    for (const auto &[name, value] : r.headers) {
        const QByteArray lower = name.toLower();
        if (lower != "host" && lower != "content-length" && lower != "connection" && lower != "expect")
            request.headers.append({name, value});
    }
    const nimbrak::cloud::HttpResponse answer = nimbrak::cloud::sendHttp(request);
    QByteArray extra;
    // The body is already complete here, so headers that described its framing on the wire must
    // not be repeated: a kept chunked marker would contradict a body sent with a plain length.
    for (const auto &[name, value] : answer.headers) {
        const QByteArray lower = name.toLower();
        if (lower != "content-length" && lower != "transfer-encoding" && lower != "connection" &&
            lower != "keep-alive")
            extra += name + ": " + value + "\r\n";
    }
    return blobtest::Reply::answer(answer.status, answer.reason, answer.body, extra);
}

inline QByteArray wrongKeyAnswer()
{
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Error>\n  "
                            "<Code>AuthorizationFailure</Code>\n"
                            "  <Message>Server failed to authenticate the request. Make sure the value of "
                            "the Authorization header is "
                            "formed correctly including the signature.</Message>\n</Error>";
    // The length is computed from the body, so its text can be edited freely. The empty line ends
    // the headers, and closing the connection makes the client open a new one for its next
    // request.
    return "HTTP/1.1 403 Forbidden\r\nx-ms-error-code: AuthorizationFailure\r\nContent-Type: "
           "application/xml\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Owns everything one test uses. init() must succeed before start(), and the helpers that touch
// the window need the form that start() sets.
class CloudFixture {
public:
    ~CloudFixture()
    {
        // The program is stopped first, while its container, table and events still exist; the
        // members are destroyed only after this body. An empty container name means none was
        // created. Exceptions are swallowed because one leaving a destructor would end the whole
        // test run.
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
    bool init(TBlobPublicAccess access = bpaPrivate)
    {
        if (!tabletest::azuriteAccount(account))
            return false;
        // The account must be filled in before this, since the service is built from it and the
        // scratch table in turn from the service.
        service = std::make_unique<TableService>(account);
        table = std::make_unique<tabletest::ScratchTable>(*service, "cw");
        if (!table->ok())
            return false;
        // Lower case is required: Azure container names may not hold capitals, while table names
        // may.
        container = QStringLiteral("cw") + tabletest::uniqueTableName("c").toLower();
        TAzureClient client(account, apHTTPS, 30);
        TAzureResponseInfo info;
        if (!client.CreateContainer(container, access, info)) {
            QTest::qFail(qPrintable(QStringLiteral("cannot create container: %1 %2")
                                        .arg(info.StatusCode)
                                        .arg(info.StatusMsg)),
                         __FILE__, __LINE__);
            // Clearing the name keeps the destructor from deleting a container that was never
            // made.
            container.clear();
            return false;
        }
        h.account = account;
        h.settings.storageContainer = container;
        // Both recorders append to one list, so the order between a sound and an opened file can
        // be checked.
        h.sound.events = &events;
        h.opener.events = &events;
        return true;
    }

    // Logs in (administrator or user) and points the data module at the scratch table.
    TForm2 *start(bool admin)
    {
        // The notification mail after an export has tests of its own.
        h.writeUserConfig("mail=N\n");
        // Queued before h.start(), because the login dialog is answered while that call runs.
        h.dialogs.answerPassword(
            QString::fromUtf8(admin ? FormHarness::kAdminPassword : FormHarness::kUserPassword));
        form = h.start();
        h.dm->SetTableName(table->name());
        if (form->TerminateRequested() || !h.dialogs.texts(ScriptedDialogs::Error).isEmpty())
            QTest::qFail(qPrintable(QStringLiteral("start-up failed:\n%1\n%2")
                                        .arg(h.dialogs.dump(), h.logTail("MemoLog").join(QLatin1Char('\n')))),
                         __FILE__, __LINE__);
        // Cleared only after the check above, which needs the start-up dialogs and log. From here
        // on, a test sees just what its own steps cause.
        h.dialogs.clear();
        events.clear();
        markLogs();
        return form;
    }

    // Like a user's click, this does nothing while the button is disabled.
    void refresh() { h.widget<QPushButton>("Button16")->click(); }
    void trigger(const char *action) { form->findChild<QAction *>(QString::fromLatin1(action))->trigger(); }
    QWidget *currentTab() const { return h.widget<QTabWidget>("PageControl1")->currentWidget(); }

    // Lines the activity log gained since start(), the same in all four logs.
    QStringList logs() const
    {
        // The mark is taken from MemoLog alone and applied to each log, which works because they
        // are expected to be identical. With 5 lines at the mark and 7 now, mid(5) leaves the last
        // two.
        const QStringList first = h.logTail("MemoLog").mid(m_logBase);
        for (const QString &name : FormHarness::logNames())
            if (h.logTail(qPrintable(name)).mid(m_logBase) != first)
                QTest::qFail(qPrintable(QStringLiteral("log %1 differs from MemoLog").arg(name)), __FILE__,
                             __LINE__);
        return first;
    }
    void markLogs() { m_logBase = int(h.logTail("MemoLog").size()); }

    // Reads the data set behind the grid, in its row order, not the painted cells; no records give
    // an empty list.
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
        // Read through the fixture's own service, so the result does not depend on what the window
        // shows. Empty values keep their separators: "k1|T||b.txt|" has neither Opis nor
        // SciezkaLokal.
        QStringList rows;
        for (const TableEntity &e : tabletest::allEntities(*service, table->name()))
            rows << QStringList{e.value("RowKey"), e.value("Temat"), e.value("Opis"), e.value("NazwaAzure"),
                                e.value("SciezkaLokal")}
                        .join(QLatin1Char('|'));
        return rows;
    }

    // Writes straight to the table, past the window. Opis is derived from the key, so key "7" gets
    // "opis 7". Only 201 (Created) counts as success; a key already present is refused and fails
    // the test.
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
        // The data has to be set before opening, as QBuffer ignores setData() on an open buffer.
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        TAzureResponseInfo info;
        if (!client.UploadBlobNew(container, &buffer, name, info))
            QTest::qFail(qPrintable(QStringLiteral("cannot store blob %1: %2").arg(name, info.StatusMsg)),
                         __FILE__, __LINE__);
    }

    // Blob names in the container; a refused listing fails the test.
    QStringList blobs() const
    {
        TAzureClient client(account, apHTTPS, 30);
        TAzureResponseInfo info;
        QStringList names = client.ListBlobsNames(container, QString(), true, info);
        // The status is checked because an empty list alone could mean either an empty container
        // or a refused request.
        if (info.StatusCode != 200)
            QTest::qFail(qPrintable(QStringLiteral("listing of container %1 refused: %2 %3")
                                        .arg(container)
                                        .arg(info.StatusCode)
                                        .arg(info.StatusMsg)),
                         __FILE__, __LINE__);
        // Sorted so that comparisons do not depend on the order of upload or listing.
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
    // Declared after service, and therefore destroyed before it.
    std::unique_ptr<tabletest::ScratchTable> table;
    QString container;
    // Null until start() has run.
    TForm2 *form = nullptr;
    QStringList events; // sound and opened files, in order

private:
    // Number of MemoLog lines that logs() skips; moved forward by markLogs().
    int m_logBase = 0;
};

// Adds an entry through "Dodaj do Bazy Lokalnej"; returns the program's copy of the file.
inline QString addLocal(CloudFixture &f, const QString &temat, const QString &fileName, const QByteArray &content)
{
    const QString source = f.h.dir.root() + QStringLiteral("/src/") + fileName;
    f.h.dir.writeFile(source, content);
    f.h.widget<QLineEdit>("EdtTemat")->setText(temat);
    f.h.widget<QLineEdit>("EdtOpis")->setText(QStringLiteral("Opis: ") + temat);
    f.h.widget<QLineEdit>("EdtSciezkaDoNazwaPliku")->setText(source);
    f.h.dialogs.answerConfirm(true);
    f.h.widget<QPushButton>("Button1")->click();
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
    // As the program keeps it: with the system's separators.
    return QDir::toNativeSeparators(f.h.dir.path(QStringLiteral("PLIKI_OUT/") + fileName));
}

} // namespace cloudtest
