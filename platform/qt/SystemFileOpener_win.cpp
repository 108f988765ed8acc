#include "SystemDesktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace nimbrak::platform {

bool SystemFileOpener::open(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // ShellExecute gives the opened application our own environment, and takes
    // none of its own: the secrets leave it for the call (they were read at start).
    const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    const QProcessEnvironment child = ChildEnvironment(ours);
    QStringList removed;
    for (const QString &name : ours.keys()) {
        if (!child.contains(name)) {
            removed << name;
            qunsetenv(name.toLocal8Bit().constData());
        }
    }
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
    for (const QString &name : removed)
        qputenv(name.toLocal8Bit().constData(), ours.value(name).toLocal8Bit());
    return opened;
}

} // namespace nimbrak::platform
