#pragma once

#include <QTextStream>

namespace nimbrak::config {

// `nimbrak --hash-admin-password`: reads the password as one line from `in`
// (never from the command line), writes only the hash line for
// [Admin] PasswordHash to `out` and returns 0. Empty input: a message on `err`, 1.
int RunHashAdminPassword(QTextStream &in, QTextStream &out, QTextStream &err);

} // namespace nimbrak::config
