#pragma once

#include "Desktop.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace nimbrak::test {

// Starts the real program like the detached launcher (argument list, no shell,
// no input), but keeps it as a child so that a test can wait for it and read
// what it said. The program under test never waits; only the test does.
class AttachedProcessLauncher : public nimbrak::platform::IProcessLauncher {
public:
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDir = QString()) override
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(arguments);
        if (!workingDir.isEmpty())
            process->setWorkingDirectory(workingDir);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start();
        const bool started = process->waitForStarted(30000);
        m_processes.push_back(std::move(process));
        return started;
    }

    // Waits for every program started so far; empty when all ended with exit
    // code 0, else what went wrong with each, for the failure message.
    QString waitAll(int msecs = 120000)
    {
        QString problems;
        for (const auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning && !process->waitForFinished(msecs)) {
                process->kill();
                process->waitForFinished();
                problems += QStringLiteral("%1 did not end in time\n").arg(process->program());
                continue;
            }
            if (process->error() == QProcess::FailedToStart)
                problems += QStringLiteral("%1 could not be started: %2\n")
                                .arg(process->program(), process->errorString());
            else if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
                problems += QStringLiteral("%1 %2 ended with exit code %3:\n%4\n")
                                .arg(process->program(), process->arguments().join(QLatin1Char(' ')))
                                .arg(process->exitCode())
                                .arg(QString::fromLocal8Bit(process->readAll()));
        }
        return problems;
    }

    int started() const { return int(m_processes.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace nimbrak::test
