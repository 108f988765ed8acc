#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nimbrak::test {

// What a script of tests/integration/js printed, or why it did not succeed.
struct NodeScriptResult {
    QString error; // empty on success
    QByteArray output;
    bool ok() const { return error.isEmpty(); }
};

// Runs tests/integration/js/<script> with node, the official clients found through
// NODE_PATH (NIMBRAK_TEST_NODE_MODULES); `input` goes to its standard input.
NodeScriptResult runNodeScript(const QString &script, const QStringList &args, const QByteArray &input = {});

} // namespace nimbrak::test
