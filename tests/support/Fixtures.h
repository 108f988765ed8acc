#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace nimbrak::test {

// A throwaway program folder (ProgramDir, with a trailing "/") and, beside it,
// a separate working directory; the process's current directory is moved into
// the working directory for the fixture's life and restored afterwards.
class TempProgramDir {
public:
    TempProgramDir();
    ~TempProgramDir();
    TempProgramDir(const TempProgramDir &) = delete;
    TempProgramDir &operator=(const TempProgramDir &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    QString programDir() const { return m_programDir; }         // ends in "/"
    QString path(const QString &name) const { return m_programDir + name; }
    QString workDir() const { return m_workDir; }               // no trailing "/"
    QString workPath(const QString &name) const { return m_workDir + QLatin1Char('/') + name; }

    // Works in ProgramDir itself (the program's normal start) or in a separate folder.
    void useProgramDirAsWorkDir();
    void useWorkDir(const QString &dir);

    void writeFile(const QString &path, const QByteArray &content) const;
    static QByteArray readFile(const QString &path);

private:
    QTemporaryDir m_root;
    QString m_programDir;
    QString m_workDir;
    QString m_previousCwd;
};

// Value of a required environment variable; empty when missing.
QString envValue(const char *name);

} // namespace nimbrak::test

// Fails the running test (never skips) when a service variable is missing.
#define NIMBRAK_REQUIRE_ENV(var, name)                                                              \
    const QString var = ::nimbrak::test::envValue(name);                                            \
    if (var.isEmpty())                                                                              \
        QFAIL("The environment variable " name " is not set: start the test services "             \
              "(scripts/test-services.sh start DIR) or run scripts/run-tests.sh.")
