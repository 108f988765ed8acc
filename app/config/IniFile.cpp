#include "IniFile.h"

#include "Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>

#ifdef Q_OS_WIN
#include "OwnerOnly_win.h"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace nimbrak::config {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kBomUtf16Le("\xFF\xFE");
const QByteArray kBomUtf16Be("\xFE\xFF");

// How the file is stored on disk; a rewrite keeps it.
enum class Encoding { Bytes, Utf8Bom, Utf16Le, Utf16Be };

struct Decoded {
    QByteArray text; // UTF-8 (or the file's own bytes when it has no BOM)
    Encoding encoding = Encoding::Bytes;
};

// The file's text without its byte order mark. UTF-16 (either byte order) is
// recognised by its mark, as the platform's profile routines do, and handed on
// as UTF-8; a file without a mark is taken byte for byte.
Decoded decode(QByteArray data)
{
    Decoded d;
    const auto fromUtf16 = [&](QStringDecoder::Encoding e) {
        QStringDecoder dec(e, QStringDecoder::Flag::Stateless);
        return QString(dec.decode(QByteArrayView(data).sliced(2))).toUtf8();
    };
    if (data.startsWith(kBom)) {
        d.encoding = Encoding::Utf8Bom;
        d.text = data.sliced(kBom.size());
    } else if (data.startsWith(kBomUtf16Le)) {
        d.encoding = Encoding::Utf16Le;
        d.text = fromUtf16(QStringDecoder::Utf16LE);
    } else if (data.startsWith(kBomUtf16Be)) {
        d.encoding = Encoding::Utf16Be;
        d.text = fromUtf16(QStringDecoder::Utf16BE);
    } else {
        d.text = std::move(data);
    }
    return d;
}

QByteArray encode(const QByteArray &text, Encoding encoding)
{
    const auto toUtf16 = [&](QStringEncoder::Encoding e, const QByteArray &bom) {
        QStringEncoder enc(e, QStringEncoder::Flag::Stateless);
        return bom + QByteArray(enc.encode(QString::fromUtf8(text)));
    };
    switch (encoding) {
    case Encoding::Utf8Bom:
        return kBom + text;
    case Encoding::Utf16Le:
        return toUtf16(QStringEncoder::Utf16LE, kBomUtf16Le);
    case Encoding::Utf16Be:
        return toUtf16(QStringEncoder::Utf16BE, kBomUtf16Be);
    case Encoding::Bytes:
        break;
    }
    return text;
}

// The file as lines of bytes; lines the write does not touch go back unchanged,
// whatever their encoding.
struct Lines {
    QList<QByteArray> lines; // without line ends
    Encoding encoding = Encoding::Bytes;
    QByteArray eol;
};

QByteArray defaultEol()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

Lines splitLines(QByteArray data)
{
    Lines l;
    l.eol = defaultEol();
    Decoded d = decode(std::move(data));
    l.encoding = d.encoding;
    data = std::move(d.text);
    const qsizetype firstLf = data.indexOf('\n');
    if (firstLf >= 0)
        l.eol = (firstLf > 0 && data.at(firstLf - 1) == '\r') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    if (data.isEmpty())
        return l;
    l.lines = data.split('\n');
    if (data.endsWith('\n'))
        l.lines.removeLast();
    for (QByteArray &line : l.lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return l;
}

// Section name of a "[name]" line, or a null string for any other line.
QString sectionOf(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return QString();
    qsizetype end = t.indexOf(']');
    if (end < 0)
        end = t.size();
    return QString::fromUtf8(t.mid(1, end - 1)).trimmed();
}

bool splitKeyLine(const QByteArray &line, QString *key, QString *value)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return false;
    *key = QString::fromUtf8(line.left(eq)).trimmed();
    if (value)
        *value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    return !key->isEmpty();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key lives: its section's header line, its own line and the last
// non-blank line of the section. The first section of that name counts.
struct Place {
    qsizetype header = -1;
    qsizetype keyLine = -1;
    qsizetype lastContent = -1;
    QString keyName;
    QString value;
};

Place locate(const Lines &l, const QString &section, const QString &key)
{
    Place p;
    for (qsizetype i = 0; i < l.lines.size(); ++i) {
        const QByteArray &line = l.lines.at(i);
        const QString s = sectionOf(line);
        if (!s.isNull()) {
            if (p.header >= 0)
                break; // end of the section we were in
            if (sameName(s, section)) {
                p.header = i;
                p.lastContent = i;
            }
            continue;
        }
        if (p.header < 0)
            continue;
        if (!line.trimmed().isEmpty())
            p.lastContent = i;
        QString k, v;
        if (p.keyLine < 0 && splitKeyLine(line, &k, &v) && sameName(k, key)) {
            p.keyLine = i;
            p.keyName = k;
            p.value = v;
        }
    }
    return p;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void failWrite(const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("Nie można zapisać pliku \"%1\": %2").arg(shown(path), reason));
}

bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

bool syncToDisk(int fd)
{
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

// Writes `content` over the file at `path` without a temporary file: write,
// flush, sync to the disk and compare the size. On any failure the old
// content is written back (as far as the failure allows) and the error names
// the file.
void writeInPlace(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // Unbuffered: a failed write leaves nothing queued that a later write of
    // the old content would trip over.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        failWrite(path, f.errorString());
    const QByteArray old = f.readAll();

    const auto put = [&f](const QByteArray &bytes) {
        errno = 0;
        const bool ok = f.seek(0) && f.write(bytes) == bytes.size() && f.flush() && f.resize(bytes.size())
                        && syncToDisk(f.handle()) && QFileInfo(f.fileName()).size() == bytes.size();
        return ok ? QString() : (errno != 0 ? qt_error_string(errno) : f.errorString());
    };
    const QString reason = put(content);
    if (reason.isNull())
        return;
    (void)put(old);
    failWrite(path, reason.isEmpty() ? QStringLiteral("zapis niepełny") : reason);
}

} // namespace

QString IniFile::decodeText(const QByteArray &data)
{
    return QString::fromUtf8(decode(data).text);
}

IniFile::IniFile(const QString &path) : m_path(path) {}

bool IniFile::exists() const
{
    return QFileInfo(m_path).isFile();
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return defaultValue;
    const Place p = locate(splitLines(f.readAll()), section, key);
    return p.keyLine >= 0 ? p.value : defaultValue;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // A line break or a separator inside a name or value would corrupt the file's structure.
    if (section.trimmed().isEmpty() || hasLineBreak(section) || section.contains(QLatin1Char(']'))
        || key.trimmed().isEmpty() || hasLineBreak(key) || key.contains(QLatin1Char('='))
        || hasLineBreak(value))
        failWrite(m_path, QStringLiteral("niedozwolona nazwa sekcji, klucza albo wartość wielowierszowa"));

    Lines l;
    {
        QFile f(m_path);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly))
                failWrite(m_path, f.errorString());
            l = splitLines(f.readAll());
        } else {
            l.eol = defaultEol();
        }
    }

    const Place p = locate(l, section, key);
    if (p.keyLine >= 0) {
        l.lines[p.keyLine] = (p.keyName + QLatin1Char('=') + value).toUtf8();
    } else if (p.header >= 0) {
        l.lines.insert(p.lastContent + 1, (key + QLatin1Char('=') + value).toUtf8());
    } else {
        l.lines.append((QLatin1Char('[') + section + QLatin1Char(']')).toUtf8());
        l.lines.append((key + QLatin1Char('=') + value).toUtf8());
    }

    QByteArray text;
    for (const QByteArray &line : std::as_const(l.lines)) {
        text += line;
        text += l.eol;
    }
    const QByteArray out = encode(text, l.encoding);

    // Temporary file beside the target and a rename: the old file stays whole
    // until the new one is complete. QSaveFile::commit() does not notice a failed
    // flush of its buffer (it would rename a truncated file over the old one), so
    // the flush is checked here first.
    const bool newFile = !QFileInfo::exists(m_path);
#ifdef Q_OS_WIN
    const platform::KeptAccessList kept(m_path);
#endif
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        // A folder that takes no new file may still hold a file we may write:
        // then it is rewritten where it lies, checked step by step.
        if (QFileInfo(m_path).isFile())
            writeInPlace(m_path, out);
        else
            failWrite(m_path, f.errorString());
        return;
    }
    // The settings may hold a password hash: a new file is the owner's alone whatever
    // the umask; an existing one keeps the mode its owner gave it.
    if (newFile && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = f.errorString();
        f.cancelWriting();
        failWrite(m_path, reason);
    }
    errno = 0;
    if (f.write(out) != out.size() || !f.flush()) {
        const int code = errno;
        const QString reason = code != 0 ? qt_error_string(code) : f.errorString();
        f.cancelWriting();
        failWrite(m_path, reason);
    }
    if (!f.commit())
        failWrite(m_path, f.errorString());
#ifdef Q_OS_WIN
    if (newFile && !platform::RestrictToOwner(m_path))
        failWrite(m_path, QStringLiteral("nie można ograniczyć dostępu do pliku do właściciela"));
    if (!newFile && !kept.restoreOn(m_path))
        failWrite(m_path, QStringLiteral("nie można przywrócić listy dostępu pliku"));
#endif
}

} // namespace nimbrak::config
