/*
 * Derives password hashes with CNG and compares byte strings without an early exit. Each
 * derivation opens its own provider handle and closes it again, so calls share no state.
 */
#include "Pbkdf2.h"

#include "Error.h"

#include <windows.h>

#include <bcrypt.h>

namespace nimbrak::config {

namespace {

[[noreturn]] void fail()
{
    throw Error(QStringLiteral("Nie udało się obliczyć skrótu hasła administratora."));
}

} // namespace

QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int bytes)
{
    BCRYPT_ALG_HANDLE hmac = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        fail();
    QByteArray out(bytes, Qt::Uninitialized);
    // CNG wants non-const buffers it does not write to.
    QByteArray pw = password, sa = salt;
    // The status is kept, not tested at once, so that the password copy is wiped and the handle
    // closed before fail() can throw.
    const NTSTATUS status = BCryptDeriveKeyPBKDF2(
        hmac, reinterpret_cast<PUCHAR>(pw.data()), ULONG(pw.size()), reinterpret_cast<PUCHAR>(sa.data()),
        ULONG(sa.size()), ULONGLONG(iterations), reinterpret_cast<PUCHAR>(out.data()), ULONG(out.size()), 0);
    // pw.data() detached the copy from the caller's array, so this clears only the copy.
    SecureZeroMemory(pw.data(), size_t(pw.size()));
    BCryptCloseAlgorithmProvider(hmac, 0);
    if (!BCRYPT_SUCCESS(status))
        fail();
    return out;
}

bool SameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Collects differing bits over the whole length: 0x41 against 0x43 leaves 0x02, which later
    // equal bytes cannot clear.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    // Volatile: the compiler may not end the loop at the first difference.
    const volatile unsigned char result = diff;
    return result == 0;
}

} // namespace nimbrak::config
