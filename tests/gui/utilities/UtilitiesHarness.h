#pragma once

#include "../app/FormHarness.h"

#include <QDir>
#include <QFileInfo>

namespace nimbrak::test {

// Logs in as an ordinary user on a window whose program folder and launcher
// may differ from the harness's own (a folder with a blank, the real 7z).
inline TForm2 *startUtilities(FormHarness &h, nimbrak::platform::IProcessLauncher *launcher = nullptr,
                              const QString &programDir = QString())
{
    h.stop();
    const QString dir = programDir.isEmpty() ? h.dir.programDir() : programDir;
    if (!QFileInfo::exists(dir + QStringLiteral("config.ini")))
        h.dir.writeFile(
            dir + QStringLiteral("config.ini"),
            "[Security]\nPassHash=" +
                nimbrak::config::PasswordHash(QString::fromUtf8(FormHarness::kUserPassword)).toLatin1() +
                "\n");
    h.dialogs.answerPassword(QString::fromUtf8(FormHarness::kUserPassword));
    AppContext ctx;
    ctx.programDir = dir;
    ctx.settings = h.settings;
    ctx.dialogs = &h.dialogs;
    ctx.sound = &h.sound;
    ctx.fileOpener = &h.opener;
    ctx.processLauncher = launcher ? launcher : &h.launcher;
    ctx.account = h.account;
    h.dm = std::make_unique<TDataModule1>(h.account);
    h.form = std::make_unique<TForm2>(h.dm.get(), ctx);
    h.dialogs.clear();
    return h.form.get();
}

// Names in a folder, files and folders alike, sorted.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace nimbrak::test
