#pragma once

#include "TransferProgress.h"

#include <QList>
#include <QString>

#include <functional>

namespace nimbrak::test {

// Stands where the person watches a transfer: records every transfer and every
// value it was shown, and presses "Anuluj" when the bytes done first reach a
// chosen count (0: at once). By default it never presses it.
class ScriptedTransferProgress : public nimbrak::platform::ITransferProgress {
public:
    struct Transfer {
        nimbrak::platform::TransferDirection direction;
        QString fileName;
        qint64 startTotal = -1;
        QList<qint64> done;   // every value shown, in order
        QList<qint64> totals; // the total shown with each
        bool shown = false;
        bool ended = false;
        qint64 cancelledAt = -1; // bytes done when "Anuluj" was pressed; -1: never
    };

    // For every following transfer; -1: never press it.
    void cancelAt(qint64 bytes) { m_cancelAt = bytes; }
    // Called with each value shown (a test changes the file there, say).
    std::function<void(qint64 done)> onProgress;

    QList<Transfer> transfers;
    const Transfer &last() const { return transfers.constLast(); }

    void begin(nimbrak::platform::TransferDirection direction, const QString &fileName, qint64 total) override
    {
        Transfer t;
        t.direction = direction;
        t.fileName = fileName;
        t.startTotal = total;
        transfers.append(t);
        if (m_cancelAt == 0)
            transfers.last().cancelledAt = 0;
    }
    void progress(qint64 done, qint64 total) override
    {
        Transfer &t = transfers.last();
        t.done.append(done);
        t.totals.append(total);
        if (m_cancelAt >= 0 && t.cancelledAt < 0 && done >= m_cancelAt)
            t.cancelledAt = done;
        if (onProgress)
            onProgress(done);
    }
    void show() override { transfers.last().shown = true; }
    bool cancelRequested() const override
    {
        return !transfers.isEmpty() && transfers.last().cancelledAt >= 0;
    }
    void end() override { transfers.last().ended = true; }

private:
    qint64 m_cancelAt = -1;
};

} // namespace nimbrak::test
