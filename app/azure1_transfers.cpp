// The runner of long transfers: the upload of the export and the fetch run on a
// worker thread while the GUI thread keeps the window painted and shows their
// progress.
#include "azure1_transfers.h"

#include "Error.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <thread>

using nimbrak::platform::ITransferProgress;
using nimbrak::platform::TransferDirection;
using Clock = std::chrono::steady_clock;

namespace {

// How often the window learns the bytes done: smooth to the eye, cheap for the GUI thread.
constexpr int kPollMs = 50;

// One transfer at a time: a second one started from inside the first one's loop
// would break the order of the workflow's steps.
bool g_transferRunning = false;
std::atomic<int> g_showAfterMs{TransferRunner::kShowAfterMs};

} // namespace

TransferRunner::TransferRunner(ITransferProgress *view, TransferDirection direction, QString fileName,
                               qint64 total)
    : m_view(view), m_direction(direction), m_fileName(std::move(fileName)), m_total(total)
{
}

bool TransferRunner::stalledFor(int timeoutSeconds) const
{
    if (timeoutSeconds <= 0 || m_endedAt.load() == 0)
        return false;
    // The transport counts from the same moves, a little later: allow for the difference.
    const auto idle = Clock::duration(m_endedAt.load() - m_lastMove.load());
    return idle + std::chrono::milliseconds(100) >= std::chrono::seconds(timeoutSeconds);
}

// Called on the transfer's threads. A total that becomes known later (a fetch's
// announced length) is taken; bytes done only ever grow and stop at the total.
bool TransferRunner::report(qint64 done, qint64 total)
{
    if (total >= 0)
        m_total.store(total);
    const qint64 limit = m_total.load();
    if (limit >= 0 && done > limit)
        done = limit;
    qint64 seen = m_done.load();
    while (done > seen) {
        if (m_done.compare_exchange_weak(seen, done)) {
            m_lastMove.store(Clock::now().time_since_epoch().count());
            break;
        }
    }
    return !m_cancel.load();
}

// On the GUI thread: the window gets what moved, and its "Anuluj" reaches the transfer.
void TransferRunner::poll()
{
    if (!m_view)
        return;
    const qint64 total = m_total.load();
    const qint64 done = m_done.load();
    if (done != m_shownDone || total != m_shownTotal) {
        m_shownDone = done;
        m_shownTotal = total;
        m_view->progress(done, total);
    }
    if (m_view->cancelRequested())
        m_cancel.store(true);
}

void TransferRunner::run(const std::function<void(const Report &report)> &work)
{
    if (g_transferRunning)
        throw nimbrak::Error(QStringLiteral("Trwa już przesyłanie innego pliku: poczekaj, aż się zakończy."));
    g_transferRunning = true;
    struct Release {
        ~Release() { g_transferRunning = false; }
    } release;

    m_lastMove.store(Clock::now().time_since_epoch().count());
    m_shownDone = 0;
    m_shownTotal = m_total.load();
    if (m_view) {
        m_view->begin(m_direction, m_fileName, m_total.load());
        if (m_view->cancelRequested())
            m_cancel.store(true);
    }

    QEventLoop loop;
    std::exception_ptr failure;
    const Report reportFn = [this](qint64 done, qint64 total) { return report(done, total); };
    std::thread worker([&] {
        try {
            work(reportFn);
        } catch (...) {
            failure = std::current_exception();
        }
        m_endedAt.store(Clock::now().time_since_epoch().count());
        m_finished.store(true);
        QMetaObject::invokeMethod(
            &loop, [] {}, Qt::QueuedConnection); // wakes the waiting GUI thread
    });

    try {
        // The ticker also wakes the waits below at least this often.
        QTimer ticker;
        ticker.setInterval(kPollMs);
        QObject::connect(&ticker, &QTimer::timeout, &loop, [this] { poll(); });
        ticker.start();
        // Events are handled one wait at a time rather than by exec(): a request to
        // quit the program cannot end the wait while the transfer still runs.
        QElapsedTimer since;
        since.start();
        // A short transfer shows nothing; meanwhile no click or key starts anything else.
        const int showAfterMs = g_showAfterMs.load();
        while (!m_finished.load() && since.elapsed() < showAfterMs)
            loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        if (!m_finished.load() && m_view) {
            poll();
            m_view->show(); // modal: from now on it takes the input
        }
        const QEventLoop::ProcessEventsFlags flags =
            m_view ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
        while (!m_finished.load())
            loop.processEvents(flags | QEventLoop::WaitForMoreEvents);
    } catch (...) {
        m_cancel.store(true);
        worker.join();
        if (m_view)
            m_view->end();
        throw;
    }
    worker.join();
    // The last bytes, and an "Anuluj" pressed up to the moment the window goes.
    poll();
    if (m_view)
        m_view->end();
    if (failure)
        std::rethrow_exception(failure);
}

void TransferRunner::setShowAfter(int ms)
{
    g_showAfterMs.store(ms);
}

bool TransferRunner::isRunning()
{
    return g_transferRunning;
}
