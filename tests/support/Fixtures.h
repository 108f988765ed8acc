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

// Variables that scripts/test-services.sh exports for the tests.
inline constexpr char kStorageConnectionStringVar[] = "NIMBRAK_TEST_STORAGE_CONNECTIONSTRING";
inline constexpr char kNodeModulesVar[] = "NIMBRAK_TEST_NODE_MODULES";
// The SMTP server: STARTTLS required, a certificate for NIMBRAK_TEST_SMTP_HOST from the
// CA in NIMBRAK_TEST_SMTP_CAFILE, AUTH for the user and password; each message it takes
// becomes a JSON file in NIMBRAK_TEST_SMTP_MAILDIR. The other ports are its failure variants.
inline constexpr char kSmtpHostVar[] = "NIMBRAK_TEST_SMTP_HOST";
inline constexpr char kSmtpPortVar[] = "NIMBRAK_TEST_SMTP_PORT";
inline constexpr char kSmtpPlainPortVar[] = "NIMBRAK_TEST_SMTP_PLAIN_PORT";         // no STARTTLS
inline constexpr char kSmtpWrongHostPortVar[] = "NIMBRAK_TEST_SMTP_WRONGHOST_PORT"; // certificate for another name
inline constexpr char kSmtpUntrustedPortVar[] = "NIMBRAK_TEST_SMTP_UNTRUSTED_PORT"; // certificate from another CA
inline constexpr char kSmtpUserVar[] = "NIMBRAK_TEST_SMTP_USER";
inline constexpr char kSmtpPasswordVar[] = "NIMBRAK_TEST_SMTP_PASSWORD";
inline constexpr char kSmtpAddressVar[] = "NIMBRAK_TEST_SMTP_ADDRESS";
inline constexpr char kSmtpCaFileVar[] = "NIMBRAK_TEST_SMTP_CAFILE";
inline constexpr char kSmtpMailDirVar[] = "NIMBRAK_TEST_SMTP_MAILDIR";

// Value of an environment variable; empty when missing.
QString envValue(const char *name);

// The built program: NIMBRAK_TEST_EXE when set (the Windows tests run under Wine,
// where the path the build compiled in is a Linux one), else `built`.
QString builtProgram(const char *built);

// The program's file name in a program folder of a test's own.
#ifdef Q_OS_WIN
inline constexpr char kProgramFileName[] = "nimbrak.exe";
#else
inline constexpr char kProgramFileName[] = "nimbrak";
#endif

// Value of a service variable. When it is missing the running test is failed
// (never skipped) with a hint how to start the services, and the result is empty.
QString requireEnv(const char *name, const char *file, int line);

// Reproducible pseudo-random content, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed);

// A loopback port where nothing listens.
quint16 closedPort();

} // namespace nimbrak::test

// Declares `var` with the service variable's value, or fails the test and returns.
#define NIMBRAK_REQUIRE_ENV(var, name)                                                              \
    const QString var = ::nimbrak::test::requireEnv(name, __FILE__, __LINE__);                      \
    if (var.isEmpty())                                                                              \
        return
