#pragma once

#include <QByteArray>

namespace nimbrak::config {

// PBKDF2 with HMAC-SHA-256 from the system's own cryptography (libcrypto on
// Linux, CNG on Windows): the same bytes for the same input on every system,
// so a hash made on one checks on another. Throws nimbrak::Error on failure.
QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int bytes);

// Comparison whose time does not depend on where the inputs differ.
bool SameBytes(const QByteArray &a, const QByteArray &b);

} // namespace nimbrak::config
