#pragma once

#include "TransferProgress.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

// Runs one upload or fetch on a worker thread while the GUI thread keeps the
// window painted. For its caller it is a blocking call like any other step of a
// workflow: it returns when the transfer has ended. For the first half second no
// user input is handled; after that the progress window shows, modal, so no other
// handler can start meanwhile.
class TransferRunner {
public:
    // What the transfer reports, from any thread: bytes done and the total as known
    // (-1: unknown). What the window sees never falls and never passes the total.
    // false: the person asked to stop; end the transfer at once.
    using Report = std::function<bool(qint64 done, qint64 total)>;

    static constexpr int kShowAfterMs = 500;
    // How long a transfer runs unseen; kShowAfterMs unless a test sets another
    // (a test's "quick" transfer must not depend on how busy the machine is).
    static void setShowAfter(int ms);

    // view may be null: the transfer then runs unseen.
    TransferRunner(nimbrak::platform::ITransferProgress *view, nimbrak::platform::TransferDirection direction,
                   QString fileName, qint64 total);
    TransferRunner(const TransferRunner &) = delete;
    TransferRunner &operator=(const TransferRunner &) = delete;

    // Runs work on a worker thread and waits for it; what it throws is thrown here.
    void run(const std::function<void(const Report &report)> &work);
    // A transfer is running: the window must wait for it before it closes.
    static bool isRunning();

    // The person pressed "Anuluj" at any time before the window went, also after
    // the last byte.
    bool cancelled() const { return m_cancel.load(); }
    qint64 done() const { return m_done.load(); }
    qint64 total() const { return m_total.load(); }
    // Nothing moved for the stall limit before the transfer ended: the transport gave
    // up on a silent peer (or on a connect that never happened).
    bool stalledFor(int timeoutSeconds) const;

private:
    bool report(qint64 done, qint64 total);
    void poll();

    nimbrak::platform::ITransferProgress *m_view;
    nimbrak::platform::TransferDirection m_direction;
    QString m_fileName;
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_finished{false};
    std::atomic<std::chrono::steady_clock::rep> m_lastMove{0};
    std::atomic<std::chrono::steady_clock::rep> m_endedAt{0};
    qint64 m_shownDone = -1;
    qint64 m_shownTotal = -1;
};
