#pragma once

#include <QString>

namespace nimbrak::platform {

enum class TransferDirection { Upload, Download };

// What a person sees while a file moves to or from the cloud: the file's name,
// the bytes done of the total, and a way to stop. The program calls it on the GUI
// thread only; the transfer itself runs elsewhere.
class ITransferProgress {
public:
    virtual ~ITransferProgress() = default;

    // A transfer begins; total in bytes, -1 while unknown. Nothing is shown yet.
    virtual void begin(TransferDirection direction, const QString &fileName, qint64 total) = 0;
    // Bytes done so far and the total as now known (-1: unknown). done never falls
    // and never passes a known total.
    virtual void progress(qint64 done, qint64 total) = 0;
    // The transfer has lasted long enough to be seen: show it, modal.
    virtual void show() = 0;
    // True once the person has asked to stop ("Anuluj").
    virtual bool cancelRequested() const = 0;
    // The transfer has ended, however it ended: whatever was shown goes.
    virtual void end() = 0;
};

// "512 B", "1,5 KiB", "12,3 MiB", "1,00 GiB": binary units, Polish decimal comma.
QString formatBytes(qint64 bytes);
// "3 s", "1 min 05 s", "2 godz. 07 min".
QString formatDuration(qint64 seconds);

} // namespace nimbrak::platform
