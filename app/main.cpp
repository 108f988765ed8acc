// Program entry: the options of CommandLine.h and `--hash-admin-password`
// (stdin to stdout) run without a window; otherwise the window program.
#include "AdminPasswordTool.h"
#include "CommandLine.h"
#include "Error.h"
#include "InstallSettings.h"
#include "LocalEmulator.h"
#include "ProgramFolder.h"
#include "QtDialogs.h"
#include "QtSound.h"
#include "QtTransferProgress.h"
#include "SetupDialog.h"
#include "StorageAccount.h"
#include "SystemDesktop.h"
#include "azure1.h"
#include "uDMToDoA.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTextStream>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include "ParentConsole_win.h"
#endif

namespace {

// Typing the administrator password at a terminal must not show it.
class EchoOff {
public:
    EchoOff()
    {
#ifdef Q_OS_UNIX
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
            if (m_active)
                std::fputs("Hasło administratora: ", stderr);
        }
#endif
    }
    ~EchoOff()
    {
#ifdef Q_OS_UNIX
        if (m_active) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
            std::fputs("\n", stderr);
        }
#endif
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
#ifdef Q_OS_UNIX
    termios m_saved{};
#endif
    bool m_active = false;
};

// Once the window has closed, what is left is tearing down; a library that
// never finishes its own (an audio back end, a thread it does not join) must
// not keep the process: after the limit it ends with the code it had.
void EndWithin(std::chrono::seconds limit, int code)
{
    std::thread([limit, code] {
        std::this_thread::sleep_for(limit);
        std::fflush(nullptr);
        std::_Exit(code);
    }).detach();
}

} // namespace

int main(int argc, char *argv[])
{
    // The program folder holds a password hash and the catalogue: nothing the
    // program creates is readable by others, whatever umask it was started with.
    nimbrak::platform::KeepNewFilesPrivate();
#ifdef Q_OS_WIN
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-')
        UseParentConsole();
#endif
    if (argc >= 2 && std::strcmp(argv[1], "--hash-admin-password") == 0) {
        QCoreApplication app(argc, argv);
        EchoOff quiet;
        QTextStream in(stdin), out(stdout), err(stderr);
        return nimbrak::config::RunHashAdminPassword(in, out, err);
    }
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-') {
        // Options that need no display: no QApplication, which aborts without one.
        QCoreApplication app(argc, argv);
        QTextStream out(stdout), err(stderr);
        try {
            const ProgramFolder folder = ProgramFolder::locate(QCoreApplication::applicationDirPath());
            if (const auto code =
                    nimbrak::commandline::Run(QCoreApplication::arguments(), folder.dir, out, err))
                return *code;
        } catch (const std::exception &e) {
            err << nimbrak::errorText(e) << Qt::endl;
            return 1;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nimbrak"));
    QApplication::setApplicationVersion(TForm2::VersionText());

    // Polish texts on the standard buttons (Tak, Nie, Anuluj).
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    nimbrak::platform::QtDialogs dialogs;
    nimbrak::platform::QtSound sound;
    nimbrak::platform::SystemFileOpener fileOpener;
    nimbrak::platform::DetachedProcessLauncher processLauncher;
    nimbrak::platform::QtTransferProgress transferProgress;

    AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.sound = &sound;
    ctx.fileOpener = &fileOpener;
    ctx.processLauncher = &processLauncher;
    ctx.transferProgress = &transferProgress;

    // The local emulator the installation was set up with; it stops last, when it was started here.
    std::shared_ptr<nimbrak::setup::LocalEmulator> emulator;
    nimbrak::cloud::StorageAccount account;
    try {
        const ProgramFolder folder = ProgramFolder::locate(QCoreApplication::applicationDirPath());
        folder.prepare(QCoreApplication::applicationFilePath());
        // The menu entry of an installed program cannot name a per-user working
        // folder; the catalogue belongs in the program folder, where the backup looks.
        if (folder.perUser() && !QDir::setCurrent(folder.dir))
            throw nimbrak::Error(
                QStringLiteral("Nie można przejść do folderu programu \"%1\".").arg(folder.dir));
        ctx.programDir = folder.dir;
        ctx.programFile = folder.programFile(QCoreApplication::applicationFilePath());
        ctx.settings = nimbrak::config::InstallSettings::load(ctx.programDir);
        // No account yet: the setup comes before the login, at every start until one is set.
        if (!ctx.settings.hasStorage()) {
            const nimbrak::setup::SetupOutcome setup = nimbrak::setup::RunSetup(ctx.programDir, {});
            if (setup.done) {
                ctx.settings = nimbrak::config::InstallSettings::load(ctx.programDir);
                ctx.setupTable = setup.table;
                emulator = setup.emulator;
            }
        }
        if (!emulator) {
            if (const auto entry = nimbrak::setup::LocalEmulator::fromSettings(ctx.settings, ctx.programDir)) {
                emulator = std::make_shared<nimbrak::setup::LocalEmulator>(*entry);
                QString why;
                // Without it only the cloud is missing: the local catalogue still works.
                if (!emulator->ensureRunning(&why))
                    dialogs.error(why);
            }
        }
        if (ctx.settings.hasStorage())
            account =
                nimbrak::cloud::StorageAccount::fromConnectionString(ctx.settings.storageConnectionString);
    } catch (const std::exception &e) {
        dialogs.error(nimbrak::errorText(e));
        return 1;
    }
    account.caFile = ctx.settings.storageCaFile;
    ctx.account = account;

    TDataModule1 dataModule1(account);
    TForm2 form2(&dataModule1, ctx);
    if (form2.TerminateRequested())
        return 0; // the login failed: the window is never shown and nothing is backed up
    dialogs.setParent(&form2);
    transferProgress.setParent(&form2);
    // The main window's close ends the program, whatever other window is still
    // about (the last-window rule would wait for every one of them).
    QObject::connect(&form2, &TForm2::closed, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    form2.show();
    const int code = app.exec();
    EndWithin(std::chrono::seconds(10), code);
    return code;
}
