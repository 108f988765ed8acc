/*
 * Derives password hashes with libcrypto and compares byte strings in constant time. Both
 * functions are stateless.
 */
#include "Pbkdf2.h"

#include "Error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace nimbrak::config {

QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    // Anything but 1 means failure, and `out` would still be uninitialised memory, so it must not
    // be returned.
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          iterations, EVP_sha256(), bytes,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw Error(QStringLiteral("Nie udało się obliczyć skrótu hasła administratora."));
    return out;
}

bool SameBytes(const QByteArray &a, const QByteArray &b)
{
    // The size test comes first because CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace nimbrak::config
