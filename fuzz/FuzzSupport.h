#pragma once

// Small helpers shared by the targets.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace nimbrak::fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A property of the parser that does not hold: abort, so the engine keeps the input.
[[noreturn]] inline void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "property broken: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// Aborts unless the property holds.
#define FUZZ_CHECK(property, detail)                                                                    \
    do {                                                                                                \
        if (!(property))                                                                                \
            ::nimbrak::fuzz::fail(#property, (detail));                                                 \
    } while (false)

// Whether `produced` shows `secret` because of the secret itself: a text the
// code writes whatever the value (a name, a fixed phrase) may happen to contain
// it, so the count is compared with what the same call produced when the
// secret was replaced by other characters. Short secrets are not judged.
inline bool shows(const QString &secret, const QString &produced, const QString &producedWithoutSecret)
{
    return secret.size() >= 8 && produced.count(secret) > producedWithoutSecret.count(secret);
}

// The text with every occurrence of `secret` replaced by as many other characters.
inline QString withoutSecret(QString text, const QString &secret)
{
    const QChar other = secret.contains(QLatin1Char('Q')) ? QLatin1Char('W') : QLatin1Char('Q');
    return text.replace(secret, QString(secret.size(), other));
}

// One private folder per process for targets that read files.
inline const QTemporaryDir &workDir()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");
    return dir;
}

} // namespace nimbrak::fuzz
