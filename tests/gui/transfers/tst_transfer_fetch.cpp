// The fetch of a row's file as a long transfer: cancelled at its start, middle and
// end, its progress, and a peer that stops sending.
#include "TransferFixture.h"

#include <QDir>

using namespace transfertest;
using nimbrak::platform::TransferDirection;
using nimbrak::test::TempProgramDir;

namespace {

const QString kFetched =
    QStringLiteral("Nie znaleziono pliku na dysku lokalnym, plik został pobrany z Azure");
const QString kCue = QStringLiteral("sound file4.wav");
const QString kBlob = QStringLiteral("AZURE_1.bin");

// Everything in the folder, the save file's temporary companions included.
QStringList entriesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// One row naming the blob; the window started and its grid refreshed.
void prepare(CloudFixture &f)
{
    f.insertRow(QStringLiteral("0001"), QStringLiteral("duży"), kBlob, QStringLiteral("C:\\Dane\\duzy.bin"));
    start(f);
    f.refresh();
    QVERIFY2(f.h.dialogs.shown().isEmpty(), qPrintable(f.h.dialogs.dump()));
    f.h.dialogs.clear();
    f.events.clear();
    f.markLogs();
}

void fetch(CloudFixture &f)
{
    f.h.dialogs.answerConfirm(true);
    f.trigger("Pobraniepodwietlonegowiersza3");
}

} // namespace

class TestTransferFetch : public QObject {
    Q_OBJECT
private slots:
    void cancelled_data();
    void cancelled();
    void progressRisesToTheSize();
    void peerStopsSending();
};

void TestTransferFetch::cancelled_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("at the start") << "start";
    QTest::newRow("in the middle") << "middle";
    QTest::newRow("after the last byte") << "end";
}

// Nothing written, the row as it was, nothing opened, no cue: the box says it was cancelled.
void TestTransferFetch::cancelled()
{
    QFETCH(QString, when);
    CloudFixture f;
    if (!f.init())
        return;
    const qint64 size = 2 * MiB;
    const QByteArray content = nimbrak::test::randomBytes(size, 3);
    f.putBlob(kBlob, content);
    std::unique_ptr<blobtest::ScriptedHttpServer> slow;
    if (when == "middle") {
        // 256 pieces of 8 KiB, 10 ms apart: half of it after more than a second.
        slow = std::make_unique<blobtest::ScriptedHttpServer>([&content](const blobtest::ReceivedRequest &) {
            return blobtest::Reply::slow(200, "OK", content.left(8 * KiB), 256, 10);
        });
        f.h.account.blobEndpoint = slow->endpoint(QStringLiteral("devstoreaccount1"));
    }
    prepare(f);
    const QStringList rows = f.cloudRows();
    f.h.transfers.cancelAt(when == "start" ? 0 : when == "middle" ? size / 2 : size);

    fetch(f);

    QCOMPARE(f.h.dialogs.texts(ScriptedDialogs::Message),
             QStringList{QStringLiteral("Anulowano pobieranie pliku.")});
    QVERIFY2(f.h.dialogs.texts(ScriptedDialogs::Error).isEmpty(), qPrintable(f.h.dialogs.dump()));
    QCOMPARE(entriesIn(f.h.dir.path(QStringLiteral("PLIKI_IN"))), QStringList());
    QCOMPARE(f.cloudRows(), rows);
    QCOMPARE(f.events, QStringList());
    QCOMPARE(f.logs(), QStringList());

    QCOMPARE(f.h.transfers.transfers.size(), 1);
    const auto &t = f.h.transfers.last();
    QCOMPARE(t.direction, TransferDirection::Download);
    QCOMPARE(t.fileName, QStringLiteral("duzy.bin"));
    QCOMPARE(t.startTotal, qint64(-1)); // known only from the answer
    QVERIFY(t.ended);
    if (when == "start") {
        QCOMPARE(t.cancelledAt, qint64(0));
        QVERIFY(t.done.isEmpty() || t.done.constLast() < size);
        return;
    }
    QVERIFY2(checkRising(t.done, size).isEmpty(), qPrintable(checkRising(t.done, size)));
    if (when == "middle") {
        QVERIFY2(
            t.cancelledAt >= size / 2 && t.done.constLast() < size,
            qPrintable(
                QStringLiteral("cancelled at %1, last shown %2").arg(t.cancelledAt).arg(t.done.constLast())));
    } else {
        QCOMPARE(t.cancelledAt, size);
    }
}

// A fetch that lasts shows the window; what it showed climbs to exactly the blob's
// size once the answer announced it, and the steps after it run as always.
void TestTransferFetch::progressRisesToTheSize()
{
    CloudFixture f;
    if (!f.init())
        return;
    const qint64 size = 160 * 8 * KiB;
    const QByteArray piece = nimbrak::test::randomBytes(8 * KiB, 2);
    blobtest::ScriptedHttpServer slow([&piece](const blobtest::ReceivedRequest &) {
        return blobtest::Reply::slow(200, "OK", piece, 160, 10);
    });
    f.h.account.blobEndpoint = slow.endpoint(QStringLiteral("devstoreaccount1"));
    prepare(f);
    // Closing the window while the file moves is refused: no backup, no end in the middle.
    bool closeTried = false;
    bool closed = false;
    f.h.transfers.onProgress = [&](qint64 done) {
        if (!closeTried && done > 0) {
            closeTried = true;
            closed = f.form->close();
        }
    };

    fetch(f);

    const QString path = f.h.dir.path(QStringLiteral("PLIKI_IN/duzy.bin"));
    QVERIFY2(f.h.dialogs.shown().size() == 1, qPrintable(f.h.dialogs.dump())); // the confirmation only
    QVERIFY(TempProgramDir::readFile(path) == piece.repeated(160));
    QCOMPARE(f.logs(), (QStringList{cloudtest::kRule,
                                    QStringLiteral("Pobrano plik do: ") + QDir::toNativeSeparators(path),
                                    cloudtest::kRule, kFetched}));
    QCOMPARE(f.events, (QStringList{QStringLiteral("open ") + path, kCue}));
    QVERIFY(closeTried);
    QVERIFY(!closed);
    QVERIFY(f.h.launcher.launches.isEmpty());
    const auto &t = f.h.transfers.last();
    QVERIFY(t.shown);
    QVERIFY(t.ended);
    QVERIFY2(checkRising(t.done, size).isEmpty(), qPrintable(checkRising(t.done, size)));
    QCOMPARE(t.done.constLast(), size);
    QVERIFY2(t.done.size() >= 5, "the window saw the fetch move");
    QCOMPARE(t.totals.constLast(), size);
    for (int i = 0; i < t.totals.size(); ++i)
        QVERIFY(t.totals[i] == size || (t.totals[i] == -1 && t.done[i] == 0));
}

// Half the file, then silence: after the stall limit the fetch ends with a box naming
// the file and the seconds; nothing half-written is left, the row is unchanged.
void TestTransferFetch::peerStopsSending()
{
    CloudFixture f;
    if (!f.init())
        return;
    const QByteArray content = nimbrak::test::randomBytes(1 * MiB, 4);
    blobtest::ScriptedHttpServer stalling([&content](const blobtest::ReceivedRequest &) {
        blobtest::Reply r;
        r.kind = blobtest::Reply::Stream;
        r.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" +
                content.left(content.size() / 2);
        r.chunk = content.mid(content.size() / 2);
        r.repeat = 1;
        r.pauseMs = 4000;
        return r;
    });
    f.h.account.blobEndpoint = stalling.endpoint(QStringLiteral("devstoreaccount1"));
    f.h.account.timeoutSeconds = 2;
    prepare(f);
    const QStringList rows = f.cloudRows();

    fetch(f);

    QCOMPARE(
        f.h.dialogs.texts(ScriptedDialogs::Error),
        QStringList{QStringLiteral("Plik „duzy.bin” nie został pobrany: Przekroczono limit czasu: przez 2 s "
                                   "nie przesłano żadnych danych.")});
    QCOMPARE(entriesIn(f.h.dir.path(QStringLiteral("PLIKI_IN"))), QStringList());
    QCOMPARE(f.cloudRows(), rows);
    QCOMPARE(f.events, QStringList());
    QCOMPARE(f.logs(), QStringList());
    const auto &t = f.h.transfers.last();
    QVERIFY(t.shown);
    QCOMPARE(t.done.constLast(), qint64(content.size() / 2));
}

QTEST_MAIN(TestTransferFetch)
#include "tst_transfer_fetch.moc"
