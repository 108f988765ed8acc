#include "Fixtures.h"

#include <QFile>
#include <QFileInfo>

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
    QDir::setCurrent(m_previousCwd);
}

void TempProgramDir::useProgramDirAsWorkDir()
{
    useWorkDir(m_programDir.chopped(1));
}

void TempProgramDir::useWorkDir(const QString &dir)
{
    QDir().mkpath(dir);
    m_workDir = QFileInfo(dir).absoluteFilePath();
    QDir::setCurrent(m_workDir);
}

void TempProgramDir::writeFile(const QString &path, const QByteArray &content) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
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

} // namespace nimbrak::test
