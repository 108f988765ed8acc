/*
 * Gives tests a disposable directory tree with file helpers, environment lookups, seeded bytes and
 * an unused port. TempProgramDir moves the current directory of the whole process, so relative
 * paths everywhere follow it, and nested instances must be destroyed in reverse order of creation.
 * Helpers that hit a problem either record a test failure or return an empty or zero value.
 */
#include "Fixtures.h"
#include "Sockets.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace nimbrak::test {

TempProgramDir::TempProgramDir()
    : m_root(QDir::tempPath() + QStringLiteral("/nimbrak-test-XXXXXX"))
{
    m_previousCwd = QDir::currentPath();
    QDir root(m_root.path());
    root.mkpath(QStringLiteral("prog"));
    root.mkpath(QStringLiteral("work"));
    m_programDir = root.filePath(QStringLiteral("prog")) + QLatin1Char('/');
    useWorkDir(root.filePath(QStringLiteral("work")));
}

TempProgramDir::~TempProgramDir()
{
    // Runs before m_root is destroyed, so the process has already left the tree when QTemporaryDir
    // removes it.
    QDir::setCurrent(m_previousCwd);
}

void TempProgramDir::useProgramDirAsWorkDir()
{
    useWorkDir(m_programDir.chopped(1));
}

void TempProgramDir::useWorkDir(const QString &dir)
{
    QDir().mkpath(dir);
    // Made absolute before setCurrent, because a relative dir would resolve differently once the
    // current directory has moved.
    m_workDir = QFileInfo(dir).absoluteFilePath();
    QDir::setCurrent(m_workDir);
}

void TempProgramDir::writeFile(const QString &path, const QByteArray &content) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as a failure too. qFail only records it, so the calling test keeps
    // running.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        QTest::qFail(qPrintable(QStringLiteral("cannot write fixture file %1").arg(path)), __FILE__, __LINE__);
}

QByteArray TempProgramDir::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString envValue(const char *name)
{
    return qEnvironmentVariable(name);
}

QString builtProgram(const char *built)
{
    const QString given = envValue("NIMBRAK_TEST_EXE");
    return given.isEmpty() ? QString::fromUtf8(built) : given;
}

QString requireEnv(const char *name, const char *file, int line)
{
    const QString value = envValue(name);
    // A variable set to nothing counts as missing. The caller must return by itself, as
    // NIMBRAK_REQUIRE_ENV does.
    if (value.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("The environment variable %1 is not set: start the test services "
                                               "(scripts/test-services.sh start DIR) or run scripts/run-tests.sh.")
                                    .arg(QLatin1String(name))),
                     file, line);
    return value;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (auto &c : data)
        c = char(gen.bounded(256));
    return data;
}

quint16 closedPort()
{
    // Bind, learn the port, close: nothing listens there afterwards.
    const int fd = net::tcpSocket();
    if (fd < 0)
        return 0;
    // sin_port stays 0, so the system picks a free port and getsockname reads it back; 0 is
    // returned if a step fails.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sockaddr_in);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 && ::listen(fd, 1) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    net::closeSocket(fd);
    return port;
}

} // namespace nimbrak::test
