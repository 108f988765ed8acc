/*
 * Makes and checks the stored form of the administrator password, four parts joined by "$":
 * scheme, iteration count, salt and derived hash, the last two in Base64. Making draws a new
 * random salt, so the same password gives a different line each time. Checking reads count and
 * salt back from the line, derives again from the entered password and compares the bytes.
 */
#include "InstallSettings.h"

#include "Error.h"
#include "Pbkdf2.h"

#include <QRandomGenerator>
#include <QStringList>

#include <optional>

namespace nimbrak::config {

namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
// Used for new lines only; a stored line brings its own count, so changing this leaves older lines
// valid.
constexpr int kIterations = 310000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A stored count above this would stall the login for minutes.
constexpr int kMaxIterations = 10000000;

struct StoredHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Rejects the text at an invalid character instead of skipping it, and counts an empty result as a
// failure.
std::optional<QByteArray> strictBase64(const QString &text)
{
    auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.isEmpty())
        return std::nullopt;
    return r.decoded;
}

std::optional<StoredHash> parse(const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return std::nullopt;
    bool ok = false;
    StoredHash h;
    h.iterations = parts.at(1).toInt(&ok);
    if (!ok || h.iterations < 1 || h.iterations > kMaxIterations)
        return std::nullopt;
    const auto salt = strictBase64(parts.at(2));
    const auto hash = strictBase64(parts.at(3));
    // The hash must have the 32 bytes that derive() yields; the salt may have any length but zero.
    if (!salt || !hash || hash->size() != kHashBytes)
        return std::nullopt;
    h.salt = *salt;
    h.hash = *hash;
    return h;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return Pbkdf2Sha256(password.toUtf8(), salt, iterations, kHashBytes);
}

} // namespace

QString MakeAdminPasswordHash(const QString &password)
{
    quint32 words[kSaltBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray salt(reinterpret_cast<const char *>(words), kSaltBytes);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(derive(password, salt, kIterations).toBase64()));
}

bool IsAdminPasswordHash(const QString &stored)
{
    return parse(stored).has_value();
}

bool CheckAdminPasswordHash(const QString &stored, const QString &entered)
{
    const auto h = parse(stored);
    if (!h)
        return false;
    const QByteArray got = derive(entered, h->salt, h->iterations);
    return SameBytes(got, h->hash);
}

bool InstallSettings::verifyAdminPassword(const QString &entered) const
{
    // With no hash set up every password is refused, the empty one too.
    return !adminPasswordHash.isEmpty() && CheckAdminPasswordHash(adminPasswordHash, entered);
}

} // namespace nimbrak::config
