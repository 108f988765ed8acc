// The progress window of a long transfer as a person sees it, and the runner that
// keeps the window live while a transfer runs on another thread.
#include "QtTransferProgress.h"
#include "ScriptedTransferProgress.h"
#include "azure1_transfers.h"

#include "Error.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using nimbrak::platform::QtTransferProgress;
using nimbrak::platform::TransferDirection;
using nimbrak::test::ScriptedTransferProgress;

namespace {

// Being qint64, it keeps products 64-bit: the TiB row below needs 1500 * 1024 * 1048576, about
// 1.6e12, far beyond an int.
constexpr qint64 MiB = 1024 * 1024;

// A missing label yields a text with its name in it, so the comparison in the caller fails and
// says which label was absent instead of dereferencing null.
QString labelText(QDialog *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

// Null when the dialog has no such button, so a caller that uses the result directly relies on it
// being there.
QPushButton *cancelButton(QDialog *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("TransferCancel"));
}

// Blocks the thread that calls it. The tests use it inside the transfer's own function, so the
// waiting does not hold up the window's thread.
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

class TestTransferWindow : public QObject {
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
    void windowShowsNameBytesAndCancels();
    void windowWithUnknownTotal();
    void closingTheWindowCancels();
    void runnerShowsOnlyLongTransfers();
    void runnerKeepsProgressInBounds();
    void runnerCancelFromTheRealWindow();
    void runnerPassesTheWorkersError();
};

void TestTransferWindow::formats_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("one KiB") << qint64(1024) << "1,0 KiB";
    QTest::newRow("KiB with fraction") << qint64(1536) << "1,5 KiB";
    // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, still below 1024 KiB, and
    // one decimal turns it into 1024,0.
    QTest::newRow("just under a MiB") << qint64(MiB - 1) << "1024,0 KiB";
    QTest::newRow("MiB, two decimals below ten") << qint64(5 * MiB + MiB / 4) << "5,25 MiB";
    QTest::newRow("MiB, one decimal from ten") << qint64(300 * MiB) << "300,0 MiB";
    QTest::newRow("GiB, no group separator") << qint64(1536) * MiB << "1,50 GiB";
    // 1500 GiB / 1024 is 1.4648, cut to two decimals because it is below ten.
    QTest::newRow("TiB") << qint64(1500) * 1024 * MiB << "1,46 TiB";
}

void TestTransferWindow::formats()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(nimbrak::platform::formatBytes(bytes), text);
    // The durations do not depend on the row, so they are simply checked again with each one.
    QCOMPARE(nimbrak::platform::formatDuration(0), QStringLiteral("0 s"));
    QCOMPARE(nimbrak::platform::formatDuration(65), QStringLiteral("1 min 05 s"));
    // From an hour on the seconds are dropped, not rounded: 7650 s is 2 h 7 min 30 s and shows as
    // 07 min.
    QCOMPARE(nimbrak::platform::formatDuration(2 * 3600 + 7 * 60 + 30), QStringLiteral("2 godz. 07 min"));
}

void TestTransferWindow::windowShowsNameBytesAndCancels()
{
    QWidget owner;
    QtTransferProgress progress(&owner);
    progress.begin(TransferDirection::Upload, QStringLiteral("Raport <b>roczny</b>.pdf"), 10 * MiB);
    // begin() already builds the dialog but leaves it hidden, so progress reported before show()
    // has labels to land in.
    QDialog *dialog = progress.dialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible()); // nothing until the runner says it lasts
    progress.progress(5 * MiB, 10 * MiB);
    progress.show();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Wysyłanie pliku do Azure"));
    // The name is plain text: markup in a file name stays as typed.
    QCOMPARE(labelText(dialog, "TransferFileName"), QStringLiteral("Plik: Raport <b>roczny</b>.pdf"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("TransferFileName"))->textFormat(), Qt::PlainText);
    QCOMPARE(labelText(dialog, "TransferBytes"), QStringLiteral("5,00 MiB z 10,0 MiB (50 %)"));
    // The bar counts in thousandths: 5 of 10 MiB is 500, while the label beside it says 50 %.
    QCOMPARE(dialog->findChild<QProgressBar *>(QStringLiteral("TransferBar"))->value(), 500);
    // Speed and time left depend on how fast the test runs, so only the fixed start of each text
    // is compared.
    QVERIFY(labelText(dialog, "TransferSpeed").startsWith(QStringLiteral("Szybkość: ")));
    QVERIFY(labelText(dialog, "TransferTimeLeft").startsWith(QStringLiteral("Pozostało: ")));

    QPushButton *cancel = cancelButton(dialog);
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Anuluj"));
    QVERIFY(!progress.cancelRequested());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(progress.cancelRequested());
    QVERIFY(!cancel->isEnabled());
    QVERIFY(dialog->isVisible()); // it goes when the transfer has ended, not before
    // A request to cancel does not freeze the display: bytes reported afterwards still reach the
    // labels until end().
    progress.progress(10 * MiB, 10 * MiB);
    QCOMPARE(labelText(dialog, "TransferBytes"), QStringLiteral("10,0 MiB z 10,0 MiB (100 %)"));
    progress.end();
    // dialog() is null after end(), so the dialog and cancel pointers taken above must not be used
    // from here on.
    QVERIFY(!progress.dialog());

    // The next transfer starts afresh.
    progress.begin(TransferDirection::Download, QStringLiteral("b.bin"), 3);
    // The object is reused for several transfers, and a cancel request left over from the last one
    // would stop the next at its first report.
    QVERIFY(!progress.cancelRequested());
    QCOMPARE(progress.dialog()->windowTitle(), QStringLiteral("Pobieranie pliku z Azure"));
    progress.end();
}

void TestTransferWindow::windowWithUnknownTotal()
{
    QtTransferProgress progress;
    // A total of -1 means the length is not known yet; no percentage or remaining time can be
    // worked out from it.
    progress.begin(TransferDirection::Download, QStringLiteral("a.bin"), -1);
    progress.progress(3 * MiB, -1);
    QDialog *dialog = progress.dialog();
    QCOMPARE(labelText(dialog, "TransferBytes"), QStringLiteral("3,00 MiB"));
    QCOMPARE(labelText(dialog, "TransferTimeLeft"), QStringLiteral("Pozostało: nieznane"));
    auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("TransferBar"));
    // Qt draws a progress bar whose minimum and maximum are both 0 as a busy indicator.
    QCOMPARE(bar->maximum(), 0); // a moving bar, no fake percentage
    // The length arrives with the answer's head.
    progress.progress(3 * MiB, 12 * MiB);
    // With a total known the same bar leaves its busy state: 3 / 12 is 25 %, or 250 thousandths.
    QCOMPARE(labelText(dialog, "TransferBytes"), QStringLiteral("3,00 MiB z 12,0 MiB (25 %)"));
    QCOMPARE(bar->value(), 250);
    progress.end();
}

void TestTransferWindow::closingTheWindowCancels()
{
    QtTransferProgress progress;
    progress.begin(TransferDirection::Upload, QStringLiteral("a.bin"), 100);
    progress.show();
    QDialog *dialog = progress.dialog();
    // Escape would normally reject and hide a QDialog. Here it counts as pressing cancel, and the
    // window stays until the transfer ends.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(progress.cancelRequested());
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->close()); // the frame's close button asks, it does not close
    QVERIFY(dialog->isVisible());
    progress.end();
}

// Decided by the clock, not by the size: a quick transfer shows nothing.
void TestTransferWindow::runnerShowsOnlyLongTransfers()
{
    ScriptedTransferProgress view;
    // Quick by any machine's measure: it ends long before the window would show,
    // however late the worker thread gets a core.
    TransferRunner::setShowAfter(10 * 60 * 1000);
    TransferRunner quick(&view, TransferDirection::Upload, QStringLiteral("a.bin"), 1000);
    quick.run([](const TransferRunner::Report &report) { report(1000, 1000); });
    // The delay is static and shared by all runners, so it goes back to the real value before the
    // slow transfer, which is measured against it.
    TransferRunner::setShowAfter(TransferRunner::kShowAfterMs);
    QCOMPARE(view.transfers.size(), 1);
    QVERIFY(!view.last().shown);
    QVERIFY(view.last().ended);
    QCOMPARE(view.last().done.constLast(), qint64(1000));

    // Slow by any measure: a second of work against the real half-second delay.
    TransferRunner slow(&view, TransferDirection::Upload, QStringLiteral("b.bin"), 10);
    // Ten steps of at least 100 ms last a second or more, twice the delay, so the window has to
    // appear before the work is over.
    slow.run([](const TransferRunner::Report &report) {
        for (int i = 1; i <= 10; ++i) {
            sleepMs(100);
            report(i, 10);
        }
    });
    QCOMPARE(view.transfers.size(), 2);
    QVERIFY(view.last().shown);
    QVERIFY(view.last().ended);
    QVERIFY(!slow.cancelled());
}

void TestTransferWindow::runnerKeepsProgressInBounds()
{
    ScriptedTransferProgress view;
    // The scripted view asks to cancel once the shown value reaches 150: 100 passes, 200 triggers
    // it, and cancelledAt records 200.
    view.cancelAt(150);
    // Written from the view's callback and read by the worker on its own thread, hence atomic.
    std::atomic<qint64> seen{-1};
    view.onProgress = [&seen](qint64 done) { seen = done; };
    QList<bool> answers;
    TransferRunner runner(&view, TransferDirection::Download, QStringLiteral("a.bin"), -1);
    // The worker waits until the window has seen each value (at most a few seconds).
    const auto waitUntil = [](const std::function<bool()> &condition) {
        // At most 500 waits of 10 ms, about 5 s, so a view that misses a value makes the
        // comparisons fail instead of hanging the test.
        for (int i = 0; i < 500 && !condition(); ++i)
            sleepMs(10);
    };
    runner.run([&](const TransferRunner::Report &report) {
        answers << report(100, -1); // length not known yet
        waitUntil([&] { return seen >= 100; });
        answers << report(200, 400); // the length arrives
        waitUntil([&] { return runner.cancelled(); });
        answers << report(50, 400);  // a sender that starts again counts from 0
        answers << report(900, 400); // more than announced
    });
    const auto &t = view.last();
    // 50 would move the bar backwards and is not shown; 900 is capped at the announced 400.
    QCOMPARE(t.done, (QList<qint64>{100, 200, 400}));
    QCOMPARE(t.totals, (QList<qint64>{-1, 400, 400}));
    // "Anuluj" at 200 stops everything that follows.
    QCOMPARE(answers, (QList<bool>{true, true, false, false}));
    QCOMPARE(t.cancelledAt, qint64(200));
    QVERIFY(runner.cancelled());
    // Reports that are answered with false still count towards done(), within the same bounds.
    QCOMPARE(runner.done(), qint64(400));
}

// The real window, modal, while a transfer runs; its button reaches the transfer.
void TestTransferWindow::runnerCancelFromTheRealWindow()
{
    QWidget owner;
    owner.show();
    QtTransferProgress progress(&owner);
    std::atomic<bool> stoppedByReport{false};
    QString seenName;
    bool ownerBlocked = false;
    // run() returns only when the transfer is over, so the click has to come from a timer firing
    // while run() keeps the window's events going.
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        // Null until the dialog has been shown, so the timer keeps polling every 20 ms.
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the click, so that the button is pressed only once.
        press.stop();
        seenName = labelText(dialog, "TransferFileName");
        ownerBlocked = QApplication::activeModalWidget() != &owner && dialog->isModal();
        QTest::mouseClick(cancelButton(dialog), Qt::LeftButton);
    });
    press.start();
    TransferRunner runner(&progress, TransferDirection::Upload, QStringLiteral("duży plik.bin"), 1000 * MiB);
    runner.run([&](const TransferRunner::Report &report) {
        // Uncancelled, the loop would take at least 1000 steps of 10 ms, ten seconds, which leaves
        // ample time for the window to appear and be clicked.
        for (qint64 done = 0; done < 1000 * MiB; done += MiB) {
            // Cancelling is cooperative: report() answers false and the worker itself has to
            // return.
            if (!report(done, 1000 * MiB)) {
                stoppedByReport = true;
                return;
            }
            sleepMs(10);
        }
    });
    QVERIFY(stoppedByReport);
    QVERIFY(runner.cancelled());
    QCOMPARE(seenName, QStringLiteral("Plik: duży plik.bin"));
    QVERIFY(ownerBlocked);
    QVERIFY(!progress.dialog());
    QVERIFY(runner.done() < 1000 * MiB);
}

void TestTransferWindow::runnerPassesTheWorkersError()
{
    ScriptedTransferProgress view;
    TransferRunner runner(&view, TransferDirection::Upload, QStringLiteral("a.bin"), 10);
    QString message;
    try {
        // The exception is thrown on the worker's thread and must arrive here, on the thread that
        // called run(), with its text intact.
        runner.run(
            [](const TransferRunner::Report &) { throw nimbrak::Error(QStringLiteral("dysk zniknął")); });
    } catch (const std::exception &e) {
        message = nimbrak::errorText(e);
    }
    QCOMPARE(message, QStringLiteral("dysk zniknął"));
    // The view is ended on failure too; otherwise a modal window would stay open over the error.
    QVERIFY(view.last().ended);
}

QTEST_MAIN(TestTransferWindow)
#include "tst_transfer_window.moc"
