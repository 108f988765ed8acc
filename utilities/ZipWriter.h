#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QFileDevice;

namespace nimbrak::utilities {

// Writes a zip archive into an open file, one part after the other: a part is
// deflated at a fast level while it is produced and written with its header
// once complete. Every write is checked; a failure throws nimbrak::Error that
// names the part the file lost. Parts and the archive stay below 4 GiB (no Zip64).
class ZipWriter {
public:
    // `shownName` is how errors name the archive.
    ZipWriter(QFileDevice &file, const QString &shownName);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // `name` is ASCII, with '/' between folders.
    void beginPart(const char *name);
    void add(const char *data, qsizetype size);
    void endPart();
    // Writes the central directory; nothing may be added after it.
    void finish();

    // Of every byte written to the file so far, for the read-back.
    qint64 size() const;
    quint32 crc() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace nimbrak::utilities
