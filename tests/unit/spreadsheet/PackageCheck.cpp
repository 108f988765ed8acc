/*
 * Reads a whole workbook file into memory and checks it as a zip package, throwing at the first
 * damage found. The walk begins at the end record, goes through the central directory entry by
 * entry and follows each entry to its local header and data. The unpacked bytes must match the
 * recorded size and CRC-32, and parts ending in .xml or .rels must also pass a scan of their tags.
 * Offsets read from the file go through a range check before the bytes behind them are used.
 */
#include "PackageCheck.h"

#include "Crc32.h"
#include "Error.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

#include <cstring>
#include <string_view>
#include <vector>

using nimbrak::Error;

namespace nimbrak::test {

namespace {

// Zip stores numbers low byte first, so this value stands in the file as the bytes 50 4b 05 06.
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kDirectoryEntry = 0x02014b50;
constexpr quint32 kLocalHeader = 0x04034b50;

// Keeps only a reference, so the QByteArray must outlive it. The readers do no range check of
// their own; callers must first know that the bytes are there.
class Bytes {
public:
    explicit Bytes(const QByteArray &data) : m_data(data) {}
    bool has(qint64 offset, qint64 size) const
    {
        return offset >= 0 && size >= 0 && offset + size <= m_data.size();
    }
    quint32 u16(qint64 offset) const { return byte(offset) | byte(offset + 1) << 8; }
    quint32 u32(qint64 offset) const { return u16(offset) | u16(offset + 2) << 16; }
    const char *at(qint64 offset) const { return m_data.constData() + offset; }

private:
    // Without the cast a byte of 0x80 or more could be sign-extended and spoil the higher bits in
    // u16() and u32().
    quint32 byte(qint64 offset) const { return quint8(m_data.at(offset)); }
    const QByteArray &m_data;
};

// Returns a null array unless the stream ends properly after exactly `expected` bytes.
QByteArray inflated(const char *data, qint64 size, qint64 expected)
{
    QByteArray out;
    out.resize(expected);
    z_stream z{};
    // Negative window bits select raw deflate: a zip part has no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return QByteArray();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(expected);
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && qint64(z.total_out) == expected;
    inflateEnd(&z);
    return whole ? out : QByteArray();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every element closes in order and nothing but blanks follows the root: enough
// to see a part cut short or missing a stretch; the readers in the tests parse
// the parts in full.
bool tagsBalance(const QByteArray &xml)
{
    // Names of the elements still open, outermost first. They are views into `xml`, so nothing is
    // copied.
    std::vector<std::string_view> open;
    const char *p = xml.constData();
    const char *const end = p + xml.size();
    const char *after = p; // just past the last tag
    bool rootClosed = false;
    const auto skipPast = [&](const char *marker) {
        const std::string_view m(marker);
        const std::string_view rest(p, size_t(end - p));
        const size_t at = rest.find(m);
        p = at == std::string_view::npos ? end : p + at + m.size();
        return at != std::string_view::npos;
    };
    while ((p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
        if (++p >= end)
            return false;
        // Skipped as a whole, so a '<' inside a comment or CDATA section is not taken for a tag.
        if (*p == '?' || *p == '!') {
            const std::string_view rest(p, size_t(end - p));
            const char *marker = ">";
            if (rest.starts_with("?"))
                marker = "?>";
            else if (rest.starts_with("!--"))
                marker = "-->";
            else if (rest.starts_with("![CDATA["))
                marker = "]]>";
            if (!skipPast(marker))
                return false;
            after = p;
            continue;
        }
        const bool closing = *p == '/';
        if (closing)
            ++p;
        const char *name = p;
        while (p < end && !isBlank(*p) && *p != '>' && *p != '/')
            ++p;
        const std::string_view tag(name, size_t(p - name));
        char quote = 0;
        // A '>' inside a quoted attribute value does not end the tag, as in <a b="x>y">.
        while (p < end && (quote || *p != '>')) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            }
            ++p;
        }
        if (p >= end || tag.empty())
            return false;
        const bool empty = !closing && p[-1] == '/';
        after = ++p;
        if (closing) {
            // In <a><b></a> the last open name is b, so the closing a is refused.
            if (open.empty() || open.back() != tag)
                return false;
            open.pop_back();
            rootClosed = open.empty();
        } else if (rootClosed) {
            return false; // a second root
        } else if (empty) {
            // True for a root such as <a/>; inside another element the stack is not empty and the
            // root stays open.
            rootClosed = open.empty();
        } else {
            open.push_back(tag);
        }
    }
    for (p = after; p < end; ++p) {
        if (!isBlank(*p))
            return false;
    }
    return rootClosed;
}

} // namespace

void VerifyWorkbookFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const auto damaged = [&](const QString &part) {
        return Error(QStringLiteral("Skoroszyt %1 jest niekompletny (%2)").arg(shown, part));
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("Nie można odczytać zapisanego skoroszytu %1: %2").arg(shown, file.errorString()));
    const QByteArray data = file.readAll();
    const Bytes b(data);

    // The end record sits in the last 22 bytes plus a comment of up to 64 KiB.
    qint64 end = data.size() - 22;
    // A file of 12 bytes starts at -10, so the loop reads nothing and the check below throws.
    while (end >= 0 && end >= data.size() - 22 - 0xFFFF && b.u32(end) != kEndOfDirectory)
        --end;
    if (end < 0 || end < data.size() - 22 - 0xFFFF)
        throw damaged(QStringLiteral("brak spisu części"));
    const quint32 entries = b.u16(end + 10);
    qint64 entry = b.u32(end + 16);
    if (entries == 0)
        throw damaged(QStringLiteral("brak części"));

    for (quint32 i = 0; i < entries; ++i) {
        if (!b.has(entry, 46) || b.u32(entry) != kDirectoryEntry)
            throw damaged(QStringLiteral("spis części"));
        const quint32 method = b.u16(entry + 10);
        const quint32 crc = b.u32(entry + 16);
        const qint64 packed = b.u32(entry + 20);
        const qint64 size = b.u32(entry + 24);
        const qint64 nameLength = b.u16(entry + 28);
        const qint64 local = b.u32(entry + 42);
        if (!b.has(entry + 46, nameLength))
            throw damaged(QStringLiteral("spis części"));
        const QString name = QString::fromUtf8(b.at(entry + 46), nameLength);
        // Moves to the next entry, past the name, extra field and comment. The name had to be read
        // before this.
        entry += 46 + nameLength + b.u16(entry + 30) + b.u16(entry + 32);

        if (!b.has(local, 30) || b.u32(local) != kLocalHeader)
            throw damaged(name);
        // The local header has its own name and extra lengths, which may differ from the
        // directory's.
        const qint64 start = local + 30 + b.u16(local + 26) + b.u16(local + 28);
        if (!b.has(start, packed))
            throw damaged(name);
        QByteArray content;
        if (method == 0 && packed == size)
            content = QByteArray(b.at(start), size);
        else if (method == Z_DEFLATED)
            content = inflated(b.at(start), packed, size);
        // A failed inflate or an unsupported method leaves `content` empty, which cannot match a
        // size above zero.
        if (content.size() != size || (size > 0 && content.isNull()))
            throw damaged(name);
        if (nimbrak::utilities::Crc32(0, content.constData(), content.size()) != crc)
            throw damaged(name);
        if ((name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"))) &&
            !tagsBalance(content))
            throw damaged(name);
    }
}

} // namespace nimbrak::test
