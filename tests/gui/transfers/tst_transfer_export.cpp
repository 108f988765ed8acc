// The export's upload as a long transfer: cancelled at its start, middle and end,
// its progress, a peer that stops reading, and a file that changes while it is sent.
#include "LinuxTools.h"
#include "TransferFixture.h"

#include "FaultProxy.h"
#include "NodeScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace transfertest;
using nimbrak::platform::TransferDirection;

namespace {

// These log lines are compared character for character, so a change of wording in the program has
// to be repeated here.
const QString kLocalDone = QStringLiteral("Poprawiono rekord w lokalnej tablicy [azure].");
const QString kCloudDone = QStringLiteral("Wybrany wiersz z danymi został wysłany do Azure Table Starage !");
const QString kMailDone = QStringLiteral("E-mail do autora został wysłany pomyślnie ...");
// What f.events must hold after an export. The tests that look at it expect this one entry after a
// cancelled, stalled or refused upload just as after a successful one.
const QString kCue = QStringLiteral("sound file4.wav");

// What the export logs before the outcome of the upload is known. Tests append uploadedLine() for
// a success or the mail lines; after a failed upload without mail this must be the whole log.
QStringList rowsWritten()
{
    return {cloudtest::kRule, kLocalDone, cloudtest::kRule, kCloudDone};
}

QString uploadedLine(const QString &path)
{
    // The two-argument arg() fills both places in one pass, so a percent sign and digit inside the
    // path are not taken for a placeholder.
    return QStringLiteral("Wysłano plik: %1 do Azure ! ; nowa nazwa w Azure to: %2")
        .arg(path, ExportBlobName);
}

// The cloud row of the export names the blob, whatever became of the upload.
bool cloudRowNames(const CloudFixture &f, const QString &blob)
{
    // The fields of a row are joined with a vertical bar and counted from zero, so section 3 is
    // the fourth field: X in a|b|c|X|e.
    for (const QString &row : f.cloudRows())
        if (row.section(QLatin1Char('|'), 3, 3) == blob)
            return true;
    return false;
}

} // namespace

// Each test builds its own CloudFixture, sets endpoint, time limit and block threshold before
// start(), then adds a local file and exports row 0. Since start() empties the dialogs and events
// and marks the logs, the checks see only what came after it.
class TestTransferExport : public QObject {
    Q_OBJECT
private slots:
    void cancelled_data();
    void cancelled();
    void progressRisesToTheSize();
    void peerStopsReading();
    void fileChangesWhileSent_data();
    void fileChangesWhileSent();
    void largeFileGoesUpAsBlocks();
    void blockListRefused();
};

// Combines the moment of cancelling with the two ways of sending, a single request or blocks. The
// start is tried only with the single request.
void TestTransferExport::cancelled_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("blocks"); // above the block threshold
    QTest::newRow("at the start") << "start" << false;
    QTest::newRow("in the middle") << "middle" << false;
    QTest::newRow("after the last byte") << "end" << false;
    QTest::newRow("blocks: in the middle") << "middle" << true;
    QTest::newRow("blocks: after the last byte") << "end" << true;
}

// A failed upload in every other respect: the rows stay, the cue and the mail follow.
void TestTransferExport::cancelled()
{
    QFETCH(QString, when);
    QFETCH(bool, blocks);
    NIMBRAK_REQUIRE_SMTP(server);
    CloudFixture f;
    if (!f.init())
        return;
    // Twice the 1 MiB threshold that the block rows set below, so those rows do go up as blocks.
    const qint64 size = 2 * MiB;
    // Stays null in the start and end rows, which talk to the service directly, so it may be
    // dereferenced only in the middle rows. It has to live to the end of the test because the
    // program's endpoint points at it.
    std::unique_ptr<SlowBlobProxy> proxy;
    if (when == "middle") {
        // About 800 KiB/s: the upload is half done after more than a second.
        proxy = std::make_unique<SlowBlobProxy>(f.account.blobEndpoint, 16 * 1024, 20);
        // Only the program's account goes through the proxy; f.account keeps the address of the
        // service behind it.
        f.h.account.blobEndpoint = proxy->endpoint(f.account.blobEndpoint);
    }
    if (blocks)
        f.h.blockUploadThreshold = 1 * MiB;
    start(f, &server);
    // Part of the row's text, so that the mail of this very run can be told from others in the
    // test mailbox.
    const QString token = nimbrak::test::uniqueToken();
    addLocal(f, QStringLiteral("Anulowany ") + token, QStringLiteral("plik.bin"),
             nimbrak::test::randomBytes(size, 5));
    // For 2 MiB the cancel points are 0, 1048576 and 2097152 bytes.
    f.h.transfers.cancelAt(when == "start" ? 0 : when == "middle" ? size / 2 : size);

    // The checks follow without any waiting, so they rely on the export being over when the click
    // returns.
    exportFirstRow(f);

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Anulowano wysyłanie pliku.")});
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    // Holds for the end rows too: a cancel after the last byte must still leave no blob, although
    // both rows go on naming it.
    QCOMPARE(f.blobs(), QStringList());
    QVERIFY(cloudRowNames(f, ExportBlobName));
    QCOMPARE(f.form->ClientDataSet1->FieldByName("NazwaAzure").toString(), ExportBlobName);
    QCOMPARE(f.logs(), rowsWritten() + QStringList({QString(45, QLatin1Char('-')), kMailDone}));
    QCOMPARE(f.events, QStringList{kCue});
    QCOMPARE(nimbrak::test::mailsWith(server, token).size(), 1);

    // One transfer also in the block rows: the blocks are shown as one file, not as a window for
    // each.
    QCOMPARE(f.h.transfers.transfers.size(), 1);
    const auto &t = f.h.transfers.last();
    QCOMPARE(t.direction, TransferDirection::Upload);
    QCOMPARE(t.fileName, QStringLiteral("plik.bin"));
    QCOMPARE(t.startTotal, size);
    QVERIFY(t.ended);
    // Cancelled at zero, the transfer may have shown nothing at all. checkRising() reports an
    // empty list as an error, so this row has to return before it.
    if (when == "start") {
        QCOMPARE(t.cancelledAt, qint64(0));
        QVERIFY(t.done.isEmpty() || t.done.constLast() < size);
        return;
    }
    QVERIFY2(checkRising(t.done, size).isEmpty(), qPrintable(checkRising(t.done, size)));
    // Progress comes in steps, so the cancel may land somewhat past the half; what matters is that
    // the last value shown stays below the size.
    if (when == "middle") {
        // Stopped at once: the rest of the file never went out, nothing reached the service.
        QVERIFY2(
            t.cancelledAt >= size / 2 && t.done.constLast() < size,
            qPrintable(
                QStringLiteral("cancelled at %1, last shown %2").arg(t.cancelledAt).arg(t.done.constLast())));
        // The proxy forwards a request only once its body is complete. The block row gives zero as
        // well: the default block is larger than 5 MiB (see largeFileGoesUpAsBlocks), so the 2 MiB
        // file is a single block and half of it is an unfinished request.
        QCOMPARE(proxy->forwarded("PUT"), 0);
    } else {
        QCOMPARE(t.cancelledAt, size);
    }
}

// A transfer that lasts shows the window; what it showed climbs to exactly the
// file's size, and the blob is the file.
void TestTransferExport::progressRisesToTheSize()
{
    CloudFixture f;
    if (!f.init())
        return;
    SlowBlobProxy proxy(f.account.blobEndpoint, 16 * 1024, 20);
    f.h.account.blobEndpoint = proxy.endpoint(f.account.blobEndpoint);
    start(f);
    // 1572871 bytes, about two seconds at the proxy's pace. The odd 7 bytes make the last piece a
    // short one, so an end value rounded to whole pieces would be noticed.
    const qint64 size = 3 * MiB / 2 + 7;
    const QByteArray content = nimbrak::test::randomBytes(size, 8);
    const QString path = addLocal(f, QStringLiteral("Postęp"), QStringLiteral("postęp.bin"), content);

    exportFirstRow(f);

    QVERIFY2(f.h.dialogs.shown().size() == 1, qPrintable(f.h.dialogs.dump())); // the confirmation only
    QCOMPARE(f.logs(), rowsWritten() + QStringList{uploadedLine(path)});
    QCOMPARE(f.blobContent(ExportBlobName), content);
    const auto &t = f.h.transfers.last();
    QVERIFY(t.shown);
    QVERIFY(t.ended);
    // -1 stands for a transfer that was not cancelled.
    QCOMPARE(t.cancelledAt, qint64(-1));
    QVERIFY2(checkRising(t.done, size).isEmpty(), qPrintable(checkRising(t.done, size)));
    QCOMPARE(t.done.constLast(), size);
    // Without this a jump from 0 straight to the size would also count as rising.
    QVERIFY2(t.done.size() >= 5, "the window saw the upload move");
    for (qint64 total : t.totals)
        QCOMPARE(total, size);
}

// The peer takes a little and then nothing: after the stall limit the upload ends
// with a message naming the file and the seconds, and no blob is left.
void TestTransferExport::peerStopsReading()
{
    CloudFixture f;
    if (!f.init())
        return;
    // The pause of 5 s between two reads outlasts the 2 s limit set below, so the upload runs into
    // the limit while the proxy is pausing.
    SlowBlobProxy proxy(f.account.blobEndpoint, 16 * 1024, 5000);
    f.h.account.blobEndpoint = proxy.endpoint(f.account.blobEndpoint);
    // The number returns in the expected message as "przez 2 s"; change both together.
    f.h.account.timeoutSeconds = 2;
    start(f);
    // Must be well above what the socket buffers take in by themselves, or the client could hand
    // over the whole file before it notices the stall.
    const qint64 size = 4 * MiB;
    addLocal(f, QStringLiteral("Stoi"), QStringLiteral("stoi.bin"), nimbrak::test::randomBytes(size, 6));

    exportFirstRow(f);

    QCOMPARE(
        f.h.dialogs.texts(ScriptedDialogs::Message),
        QStringList{QStringLiteral("Plik „stoi.bin” nie został wysłany: Przekroczono limit czasu: przez 2 s "
                                   "nie przesłano żadnych danych.")});
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(f.blobs(), QStringList());
    QCOMPARE(proxy.forwarded("PUT"), 0);
    QVERIFY(cloudRowNames(f, ExportBlobName));
    QCOMPARE(f.logs(), rowsWritten());
    QCOMPARE(f.events, QStringList{kCue}); // as after any failed upload
    const auto &t = f.h.transfers.last();
    QVERIFY(t.shown);
    QVERIFY(t.done.constLast() < size);
}

// The first two changes must make the upload fail, the last two must leave it successful; the test
// branches on that.
void TestTransferExport::fileChangesWhileSent_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("shrinks") << "shrink";
    QTest::newRow("shrinks to nothing") << "empty";
    // The open file is still read whole: what arrives is the file as it was opened.
    QTest::newRow("vanishes from the folder") << "remove";
    QTest::newRow("grows") << "grow";
}

void TestTransferExport::fileChangesWhileSent()
{
    QFETCH(QString, change);
#ifdef Q_OS_WIN
    if (change == "remove")
        QSKIP("Windows removes no file that is open without shared delete (the upload reads it): it cannot "
              "vanish mid-upload there");
#endif
    CloudFixture f;
    if (!f.init())
        return;
    SlowBlobProxy proxy(f.account.blobEndpoint, 16 * 1024, 20);
    f.h.account.blobEndpoint = proxy.endpoint(f.account.blobEndpoint);
    start(f);
    const qint64 size = 2 * MiB;
    const QByteArray content = nimbrak::test::randomBytes(size, 4);
    const QString path = addLocal(f, QStringLiteral("Zmienny"), QStringLiteral("zmienny.bin"), content);
    bool changed = false;
    // Runs inside exportFirstRow(), while the file is being sent, and works on locals of this test
    // by reference. A QVERIFY in here leaves only the lambda, but its failure is still recorded
    // for the test.
    f.h.transfers.onProgress = [&](qint64 done) {
        // Progress keeps arriving after the change, so the flag limits it to one. At 1 MiB sent,
        // shrinking to size / 4 = 512 KiB puts the end of the file behind the reading position.
        if (changed || done < 1 * MiB)
            return;
        changed = true;
        QFile file(path);
        if (change == "shrink")
            QVERIFY(file.resize(size / 4));
        else if (change == "empty")
            QVERIFY(file.resize(0));
        else if (change == "remove")
            QVERIFY(file.remove());
        else if (change == "grow") {
            // Doubles the file to 4 MiB while the request has announced 2 MiB; the added bytes
            // must not appear in the blob.
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(nimbrak::test::randomBytes(size, 9)), size);
        }
    };

    exportFirstRow(f);

    // Guards against a pass in which the hook never reached 1 MiB and the file stayed as it was.
    QVERIFY(changed);
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    const auto &t = f.h.transfers.last();
    QVERIFY2(checkRising(t.done, size).isEmpty(), qPrintable(checkRising(t.done, size)));
    if (change == "shrink" || change == "empty") {
        QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message),
                 QStringList{QStringLiteral(
                     "Plik „zmienny.bin” zmienił się w trakcie wysyłania i nie został "
                     "wysłany: Dane do wysłania skończyły się przed zapowiedzianą długością.")});
        QCOMPARE(f.blobs(), QStringList());
        // The body stopped short of the announced length, so the proxy never had a whole request
        // to forward.
        QCOMPARE(proxy.forwarded("PUT"), 0);
        QCOMPARE(f.logs(), rowsWritten());
    } else {
        QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Message).isEmpty(), qPrintable(f.h.dialogs.dump()));
        QCOMPARE(f.blobContent(ExportBlobName), content); // the length it had when the upload began
        QCOMPARE(t.done.constLast(), size);
        QCOMPARE(f.logs(), rowsWritten() + QStringList{uploadedLine(path)});
    }
    QCOMPARE(f.events, QStringList{kCue});
}

// Above the threshold the file goes up in blocks and arrives as one blob, byte for
// byte, whose committed block list the official client reads back.
void TestTransferExport::largeFileGoesUpAsBlocks()
{
    CloudFixture f;
    if (!f.init())
        return;
    f.h.blockUploadThreshold = 1 * MiB;
    start(f);
    const qint64 size = 2 * TAzureClient::kDefaultBlockSize + 5 * MiB + 123; // three blocks, the last short
    const QByteArray content = nimbrak::test::randomBytes(size, 12);
    const QString path = addLocal(f, QStringLiteral("Bloki"), QStringLiteral("bloki.bin"), content);

    exportFirstRow(f);

    QVERIFY2(f.h.dialogs.shown().size() == 1, qPrintable(f.h.dialogs.dump())); // the confirmation only
    QCOMPARE(f.logs(), rowsWritten() + QStringList{uploadedLine(path)});
    QCOMPARE(f.blobs(), QStringList{ExportBlobName});
    QVERIFY(f.blobContent(ExportBlobName) == content);
    // The checks above need no node; those below read the block list through it.
    NIMBRAK_SKIP_LINUX_TOOL("node (the official JavaScript client)");
    const nimbrak::test::NodeScriptResult list = nimbrak::test::runNodeScript(
        QStringLiteral("blob_interop.js"),
        {QStringLiteral("blocks"), f.container, ExportBlobName, QStringLiteral("-")});
    QVERIFY2(list.ok(), qPrintable(list.error));
    const QJsonObject blocks = QJsonDocument::fromJson(list.output).object();
    const QJsonArray committed = blocks.value(QStringLiteral("committed")).toArray();
    // At least two committed blocks prove that the file was split and not sent in a single
    // request.
    QVERIFY2(committed.size() >= 2, list.output.constData());
    QCOMPARE(blocks.value(QStringLiteral("uncommitted")).toInt(), 0);
    qint64 sum = 0;
    for (const QJsonValue &b : committed) {
        sum += b.toObject().value(QStringLiteral("size")).toInteger();
        // The service demands block names of equal length within one blob, so each is compared
        // with the first.
        QCOMPARE(b.toObject().value(QStringLiteral("name")).toString().size(),
                 committed.first().toObject().value(QStringLiteral("name")).toString().size());
    }
    QCOMPARE(sum, size);
    const auto &t = f.h.transfers.last();
    // The values run over the whole file: a count starting again at zero with each block would
    // break the rising order.
    QVERIFY2(checkRising(t.done, size).isEmpty(), qPrintable(checkRising(t.done, size)));
    QCOMPARE(t.done.constLast(), size);
}

// The service refuses the block list: no blob, the service's reason in the box, and
// the cue as after any failed upload.
void TestTransferExport::blockListRefused()
{
    CloudFixture f;
    if (!f.init())
        return;
    nimbrak::test::FaultProxy proxy(f.account.blobEndpoint, nimbrak::test::FaultProxy::Upstream::Blob);
    // Uploads of single blocks carry comp=block and pass; only the final commit is answered with
    // 503.
    proxy.onRequest("comp=blocklist", nimbrak::test::FaultProxy::Fault::serviceError(503));
    f.h.account.blobEndpoint = proxy.endpoint(f.account.blobEndpoint);
    f.h.blockUploadThreshold = 1 * MiB;
    start(f);
    addLocal(f, QStringLiteral("Bloki"), QStringLiteral("bloki.bin"),
             nimbrak::test::randomBytes(3 * MiB, 13));

    exportFirstRow(f);

    const QStringList messages = f.h.dialogs.texts(ScriptedDialogs::Message);
    QVERIFY2(messages.size() == 1 &&
                 messages.first().startsWith(QStringLiteral("503 Service Unavailable (ServerBusy)")),
             qPrintable(f.h.dialogs.dump()));
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    // The number of attempts is left open, so a repeated commit passes too.
    QVERIFY(proxy.faultsApplied() >= 1);
    // The blocks did reach the service, but without a committed list they form no blob.
    QCOMPARE(f.blobs(), QStringList());
    QVERIFY(cloudRowNames(f, ExportBlobName));
    QCOMPARE(f.logs(), rowsWritten());
    QCOMPARE(f.events, QStringList{kCue});
}

QTEST_MAIN(TestTransferExport)
#include "tst_transfer_export.moc"
