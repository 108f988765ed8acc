#pragma once

#include <QByteArray>
#include <QString>

namespace nimbrak::config {

// MD5 of the password, one byte per UTF-16 unit (units above 127 become "?"),
// as 32 upper-case hex digits.
QString PasswordHash(const QString &text);
// Writes PasswordHash(text) to [Security] PassHash of the file; throws nimbrak::Error.
void SavePasswordHash(const QString &path, const QString &text);
// True when the stored [Security] PassHash equals PasswordHash(text) exactly.
bool VerifyPassword(const QString &path, const QString &text);

// The stored form of the table name: UTF-8, XOR with the low 8 bits of the key
// characters (cycled), Base64 on one line. Unscramble undoes it; an empty or
// absent value gives an empty name, and a value that is not Base64 gives a wrong
// name, never an error. Both throw nimbrak::Error when the key is empty (not
// configured), since there is nothing to cycle over.
QString ScrambleTableName(const QString &name, const QString &key);
QString UnscrambleTableName(const QString &stored, const QString &key);

} // namespace nimbrak::config
