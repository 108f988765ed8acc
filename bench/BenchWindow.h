#pragma once

// What the benchmarks that drive the main window share: the person at the desk,
// a silent sound, no opener nor launcher, a moment for pending events, and the
// kernel's memory figures.
#include "AppContext.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Sound.h"

#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <functional>
#include <utility>

namespace nimbrak::bench {

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
inline double statusMiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The person at the desk: says yes (telling onConfirm), gives the password, and
// ends the run through `fail` on any box.
class DeskDialogs : public nimbrak::platform::IDialogs {
public:
    DeskDialogs(QString password, std::function<void(const QString &)> fail)
        : m_password(std::move(password)), m_fail(std::move(fail))
    {
    }
    bool confirm(const QString &) override
    {
        if (onConfirm)
            onConfirm();
        return true;
    }
    void message(const QString &text) override { m_fail(QStringLiteral("message box: ") + text); }
    void help(const QString &, const QString &) override {}
    QString password(const QString &, const QString &) override { return m_password; }
    QString openFile(const QString &, const QString &, const QString &, const QString &) override
    {
        return {};
    }

    std::function<void()> onConfirm;

protected:
    void showError(const QString &, const QString &text) override
    {
        m_fail(QStringLiteral("error box: ") + text);
    }

private:
    QString m_password;
    std::function<void(const QString &)> m_fail;
};

class Silence : public nimbrak::platform::ISound {
public:
    void play(const QString &) override {}
};
class NoOpener : public nimbrak::platform::IFileOpener {
public:
    bool open(const QString &) override { return true; }
};
class NoLauncher : public nimbrak::platform::IProcessLauncher {
public:
    bool startDetached(const QString &, const QStringList &, const QString &) override { return true; }
};

// Everything at the desk, and the window's context pointed at one account and
// container (the table-name key is the benchmarks' own).
struct Desk {
    Desk(const QString &password, std::function<void(const QString &)> fail)
        : dialogs(password, std::move(fail))
    {
    }
    AppContext context(const QString &programDir, const nimbrak::cloud::StorageAccount &account,
                       const QString &container, nimbrak::platform::ITransferProgress *progress)
    {
        AppContext ctx;
        ctx.programDir = programDir;
        ctx.settings.tableNameKey = QStringLiteral("Klucz!Tablic7");
        ctx.settings.storageContainer = container;
        ctx.account = account;
        ctx.dialogs = &dialogs;
        ctx.sound = &sound;
        ctx.fileOpener = &opener;
        ctx.processLauncher = &launcher;
        ctx.transferProgress = progress;
        return ctx;
    }
    DeskDialogs dialogs;
    Silence sound;
    NoOpener opener;
    NoLauncher launcher;
};

// Lets the window handle what is pending (its first paint, say), as the program's
// own event loop would have done long before a person clicks anything.
inline void settle(int ms = 300)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace nimbrak::bench
