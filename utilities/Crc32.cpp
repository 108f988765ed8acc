#include "Crc32.h"

#include <zlib.h>

#include <algorithm>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define NIMBRAK_CRC_FOLD 1
#include <immintrin.h>
#endif

namespace nimbrak::utilities {

namespace {

// zlib's own loop for what is left and where folding is not available; it takes
// at most an unsigned int of bytes a call.
quint32 tableCrc(quint32 crc, const char *data, qsizetype size)
{
    while (size > 0) {
        const uInt n = uInt(std::min<qsizetype>(size, 1 << 30));
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(data), n));
        data += n;
        size -= n;
    }
    return crc;
}

#ifdef NIMBRAK_CRC_FOLD
#define NIMBRAK_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

NIMBRAK_FOLD_TARGET inline __m128i load(const char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// x times the constants for 128 bits further on, added to the next 128 bits.
NIMBRAK_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)),
                         next);
}

// Folds a multiple of 16 bytes, at least 64, into the (not inverted) remainder
// with the reflected constants of the CRC-32 polynomial 0x04C11DB7.
NIMBRAK_FOLD_TARGET quint32 foldCrc(quint32 crc, const char *buf, qsizetype len)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(buf + 16);
    __m128i x3 = load(buf + 32);
    __m128i x4 = load(buf + 48);
    buf += 64;
    len -= 64;
    for (; len >= 64; buf += 64, len -= 64) {
        x1 = fold(x1, k1k2, load(buf));
        x2 = fold(x2, k1k2, load(buf + 16));
        x3 = fold(x3, k1k2, load(buf + 32));
        x4 = fold(x4, k1k2, load(buf + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; len >= 16; buf += 16, len -= 16)
        x1 = fold(x1, k3k4, load(buf));

    // 128 bits to 64, then Barrett's reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5k0, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return quint32(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool canFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}
#endif

} // namespace

quint32 Crc32(quint32 crc, const char *data, qsizetype size)
{
#ifdef NIMBRAK_CRC_FOLD
    if (size >= 64 && canFold()) {
        const qsizetype folded = size & ~qsizetype(15);
        crc = ~foldCrc(~crc, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return tableCrc(crc, data, size);
}

} // namespace nimbrak::utilities
