/*
 * Keeps a password's digest in the [Security] section of an INI file, and turns a table name into
 * scrambled text and back. One XOR routine serves both directions, since applying the same key
 * twice restores the bytes.
 */
#include "Login.h"

#include "Error.h"
#include "IniFile.h"

#include <QCryptographicHash>

namespace nimbrak::config {

namespace {

const QString kSection = QStringLiteral("Security");
const QString kPassHash = QStringLiteral("PassHash");

// The key must not be empty when there is data, as the index is taken modulo its length; both
// callers check first. Byte 0x41 with key character 0x31 gives 0x70, and 0x70 with 0x31 gives 0x41
// again.
QByteArray xorWithKey(QByteArray data, const QString &key)
{
    const qsizetype n = key.size();
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(uchar(data.at(i)) ^ uchar(key.at(i % n).unicode() & 0xFF));
    return data;
}

[[noreturn]] void noKey()
{
    throw Error(QStringLiteral("Nie ustawiono klucza nazwy tablicy Azure (ustawienie [Security] TableNameKey "
                               "w pliku nimbrak-settings.ini albo zmienna NIMBRAK_SECURITY_TABLENAMEKEY)."));
}

} // namespace

QString PasswordHash(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

void SavePasswordHash(const QString &path, const QString &text)
{
    IniFile(path).writeString(kSection, kPassHash, PasswordHash(text));
}

bool VerifyPassword(const QString &path, const QString &text)
{
    // A missing file or key reads as an empty string, which never equals 32 digits, so the answer
    // is false.
    return IniFile(path).readString(kSection, kPassHash) == PasswordHash(text);
}

QString ScrambleTableName(const QString &name, const QString &key)
{
    if (key.isEmpty())
        noKey();
    return QString::fromLatin1(xorWithKey(name.toUtf8(), key).toBase64());
}

QString UnscrambleTableName(const QString &stored, const QString &key)
{
    // Tested before the key, so an absent name needs no key configured.
    if (stored.isEmpty())
        return QString();
    if (key.isEmpty())
        noKey();
    // Lenient decoding: characters outside the alphabet are skipped, so a damaged
    // value gives a wrong name rather than an error.
    const QByteArray raw = QByteArray::fromBase64(stored.toLatin1());
    return QString::fromUtf8(xorWithKey(raw, key));
}

} // namespace nimbrak::config
