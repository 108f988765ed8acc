#include "ZipWriter.h"

#include "Crc32.h"
#include "Error.h"

#include <QDateTime>
#include <QFileDevice>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using nimbrak::Error;

namespace nimbrak::utilities {

namespace {

// Markup deflates about five to one at level 1, in a fifth of level 6's time.
constexpr int kLevel = 1;
constexpr qint64 kZipLimit = 0xFFFFFFFF;

void put16(std::string &out, quint32 v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

void put32(std::string &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

struct ZipWriter::State {
    QFileDevice &file;
    QString shown;
    z_stream z{};
    bool zReady = false;
    quint16 dosTime = 0;
    quint16 dosDate = 0;

    std::string name; // of the part being written
    std::vector<char> packed;
    qsizetype packedSize = 0;
    quint32 partCrc = 0;
    qint64 partSize = 0;

    std::string directory;
    quint32 entries = 0;
    qint64 offset = 0;
    quint32 fileCrc = 0;

    State(QFileDevice &f, const QString &s) : file(f), shown(s) {}
    ~State()
    {
        if (zReady)
            deflateEnd(&z);
    }

    [[noreturn]] void fail(const QString &reason) const
    {
        throw Error(QStringLiteral("Skoroszyt %1 jest niekompletny (%2): %3")
                        .arg(shown, QString::fromUtf8(name.data(), qsizetype(name.size())), reason));
    }

    // A write cut short by a full disk says why only when the rest is tried.
    QString reason() const { return errno != 0 ? qt_error_string(errno) : file.errorString(); }

    void write(const char *data, qint64 size)
    {
        fileCrc = Crc32(fileCrc, data, size);
        offset += size;
        while (size > 0) {
            errno = 0;
            const qint64 n = file.write(data, size);
            if (n <= 0)
                fail(reason());
            data += n;
            size -= n;
        }
    }

    void flush()
    {
        errno = 0;
        if (!file.flush())
            fail(reason());
    }

    // Runs deflate over what is in z.next_in, growing the output as it fills.
    void deflateAll(int flush)
    {
        for (;;) {
            if (packed.size() - size_t(packedSize) < 16384)
                packed.resize(std::max<size_t>(packed.size() * 2, 65536));
            z.next_out = reinterpret_cast<Bytef *>(packed.data() + packedSize);
            z.avail_out = uInt(packed.size() - size_t(packedSize));
            const int rc = deflate(&z, flush);
            packedSize = qsizetype(packed.size()) - z.avail_out;
            if (rc == Z_STREAM_END)
                return;
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                fail(QStringLiteral("błąd kompresji %1").arg(rc));
            if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out > 0)
                return;
        }
    }
};

ZipWriter::ZipWriter(QFileDevice &file, const QString &shownName)
    : d(std::make_unique<State>(file, shownName))
{
    // Raw deflate, as zip stores it.
    if (deflateInit2(&d->z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error(QStringLiteral("Nie można przygotować kompresji skoroszytu %1").arg(shownName));
    d->zReady = true;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    d->dosDate = quint16(((std::max(date.year(), 1980) - 1980) << 9) | (date.month() << 5) | date.day());
    d->dosTime = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::beginPart(const char *name)
{
    d->name = name;
    d->packedSize = 0;
    d->partCrc = 0;
    d->partSize = 0;
    deflateReset(&d->z);
}

void ZipWriter::add(const char *data, qsizetype size)
{
    d->partCrc = Crc32(d->partCrc, data, size);
    d->partSize += size;
    while (size > 0) {
        const uInt n = uInt(std::min<qsizetype>(size, 1 << 30));
        d->z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        d->z.avail_in = n;
        d->deflateAll(Z_NO_FLUSH);
        data += n;
        size -= n;
    }
}

void ZipWriter::endPart()
{
    d->z.next_in = nullptr;
    d->z.avail_in = 0;
    d->deflateAll(Z_FINISH);
    if (d->partSize > kZipLimit || d->offset + 30 + qint64(d->name.size()) + d->packedSize > kZipLimit)
        d->fail(QStringLiteral("skoroszyt przekroczyłby 4 GB"));

    // The same fields open the local header and the directory entry.
    std::string common;
    put16(common, 20); // version needed: deflate
    put16(common, 0);  // flags
    put16(common, 8);  // deflate
    put16(common, d->dosTime);
    put16(common, d->dosDate);
    put32(common, d->partCrc);
    put32(common, quint32(d->packedSize));
    put32(common, quint32(d->partSize));
    put16(common, quint32(d->name.size()));
    put16(common, 0); // extra field

    std::string local;
    put32(local, 0x04034b50);
    local += common;
    local += d->name;

    put32(d->directory, 0x02014b50);
    put16(d->directory, 20); // made by: version 2.0, MS-DOS attributes
    d->directory += common;
    put16(d->directory, 0); // comment
    put16(d->directory, 0); // disk
    put16(d->directory, 0); // internal attributes
    put32(d->directory, 0); // external attributes
    put32(d->directory, quint32(d->offset));
    d->directory += d->name;
    ++d->entries;

    d->write(local.data(), qint64(local.size()));
    d->write(d->packed.data(), d->packedSize);
    d->flush();
}

void ZipWriter::finish()
{
    d->name = "spis części";
    if (d->offset + qint64(d->directory.size()) > kZipLimit || d->entries > 0xFFFF)
        d->fail(QStringLiteral("skoroszyt przekroczyłby 4 GB"));
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0); // this disk
    put16(end, 0); // the directory's disk
    put16(end, d->entries);
    put16(end, d->entries);
    put32(end, quint32(d->directory.size()));
    put32(end, quint32(d->offset));
    put16(end, 0); // comment
    d->directory += end;
    d->write(d->directory.data(), qint64(d->directory.size()));
    d->flush();
    // Large parts leave a large buffer behind; the archive is done with it.
    std::vector<char>().swap(d->packed);
}

qint64 ZipWriter::size() const
{
    return d->offset;
}

quint32 ZipWriter::crc() const
{
    return d->fileCrc;
}

} // namespace nimbrak::utilities
