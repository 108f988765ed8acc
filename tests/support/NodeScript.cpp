/*
 * Runs a Node.js script as a child process and blocks until it ends, turning a failure into text
 * in the result. Settings are checked first, so nothing starts without them; output is filled only
 * after a normal exit with code 0.
 */
#include "NodeScript.h"

#include "Fixtures.h"

#include <QProcess>
#include <QStandardPaths>

namespace nimbrak::test {

NodeScriptResult runNodeScript(const QString &script, const QStringList &args, const QByteArray &input)
{
    NodeScriptResult result;
    const QString modules = envValue(kNodeModulesVar);
    if (modules.isEmpty()) {
        result.error = QStringLiteral("%1 is not set: start the test services "
                                      "(scripts/test-services.sh start DIR) or run scripts/run-tests.sh.")
                           .arg(QLatin1String(kNodeModulesVar));
        return result;
    }
    const QString sourceDir = envValue("NIMBRAK_SOURCE_DIR");
    if (sourceDir.isEmpty()) {
        result.error = QStringLiteral("NIMBRAK_SOURCE_DIR is not set: run this test through ctest.");
        return result;
    }
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        result.error = QStringLiteral("node is not installed: run scripts/install-deps.sh.");
        return result;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Changes only the child's copy of the environment.
    env.insert(QStringLiteral("NODE_PATH"), modules);
    p.setProcessEnvironment(env);
    p.start(node, QStringList{sourceDir + QStringLiteral("/tests/integration/js/") + script} + args);
    if (!p.waitForStarted(10000)) {
        result.error = QStringLiteral("node did not start: %1").arg(p.errorString());
        return result;
    }
    p.write(input);
    // Signals end of input: a script that reads stdin to its end would otherwise wait until the
    // timeout.
    p.closeWriteChannel();
    // Allows two minutes for the script to finish. On timeout the QProcess destructor kills the
    // child when p goes out of scope.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        result.error = QStringLiteral("%1 failed: %2 %3")
                           .arg(script, p.errorString(), QString::fromUtf8(p.readAllStandardError()));
        return result;
    }
    result.output = p.readAllStandardOutput();
    return result;
}

} // namespace nimbrak::test
