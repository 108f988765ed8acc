// Makes the README's picture of the main window: the real window in a
// throwaway program folder, entries recorded through the window's own "Dodaj do
// Bazy Lokalnej", grabbed as a PNG. The login and the confirmations are answered
// by script (nobody sits at the screen); run it through scripts/screenshot.sh.
#include "InstallSettings.h"
#include "Recorders.h"
#include "ScriptedDialogs.h"
#include "azure1.h"
#include "uDMToDoA.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

// Returns 2 on a wrong argument count, 1 on any failure along the way, and 0 only once the PNG has
// been saved.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "użycie: nimbrak_screenshot PLIK.png" << Qt::endl;
        return 2;
    }
    // The folder is deleted together with this object. It is declared ahead of the data module and
    // the window, so it goes after them.
    QTemporaryDir root;
    const QString programDir = root.path() + QStringLiteral("/program/");
    const QString files = root.path() + QStringLiteral("/dokumenty/");
    QDir().mkpath(programDir);
    QDir().mkpath(files);
    // From here on relative paths resolve inside the throwaway program folder, which therefore has
    // to exist first.
    QDir::setCurrent(programDir);

    struct Entry {
        const char *file, *temat, *opis;
    };
    // The texts are UTF-8 char literals, hence fromUtf8 wherever one becomes a QString.
    const Entry entries[] = {
        {"faktura_2026_11.pdf", "Faktura listopad", "Faktura za usługi serwisowe, listopad 2026"},
        {"umowa_najmu.docx", "Umowa najmu lokalu", "Umowa najmu biura przy ul. Kwiatowej, aneks nr 2"},
        {"zdjęcia_budowy.zip", "Zdjęcia z budowy", "Dokumentacja zdjęciowa postępu prac, etap III"},
        {"raport_kwartalny.xlsx", "Raport kwartalny", "Zestawienie sprzedaży za trzeci kwartał"},
    };

    // ctx holds only pointers to these four, so they are declared before it and before the form
    // and outlive both.
    nimbrak::test::ScriptedDialogs dialogs;
    nimbrak::test::RecordingSound sound;
    nimbrak::test::RecordingFileOpener opener;
    nimbrak::test::RecordingProcessLauncher launcher;
    dialogs.answerPassword(QStringLiteral("hasło użytkownika")); // "Ustaw hasło"
    dialogs.answerPassword(QStringLiteral("hasło użytkownika")); // "Logowanie"
    for (const Entry &e : entries) {
        QFile f(files + QString::fromUtf8(e.file));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(e.opis) + '\n') < 0) {
            err << "nie można zapisać " << f.fileName() << Qt::endl;
            return 1;
        }
        // One Yes is queued per entry, so the four entries leave four answers ready for the four
        // clicks below.
        dialogs.answerConfirm(true);
    }

    AppContext ctx;
    ctx.programDir = programDir;
    ctx.settings.tableNameKey = QStringLiteral("Klucz!Tablic7");
    ctx.dialogs = &dialogs;
    ctx.sound = &sound;
    ctx.fileOpener = &opener;
    ctx.processLauncher = &launcher;
    TDataModule1 dm(ctx.account);
    TForm2 form(&dm, ctx);
    if (form.TerminateRequested()) {
        err << "logowanie nie powiodło się:\n" << dialogs.dump() << Qt::endl;
        return 1;
    }
    form.show();
    for (const Entry &e : entries) {
        // The object names must match those in the form: findChild gives null for a name it does
        // not find.
        form.findChild<QLineEdit *>(QStringLiteral("EdtTemat"))->setText(QString::fromUtf8(e.temat));
        form.findChild<QLineEdit *>(QStringLiteral("EdtOpis"))->setText(QString::fromUtf8(e.opis));
        form.findChild<QLineEdit *>(QStringLiteral("EdtSciezkaDoNazwaPliku"))
            ->setText(files + QString::fromUtf8(e.file));
        // click() emits its signal before returning, so directly connected slots have finished
        // with this entry before the next one overwrites the fields.
        form.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    }
    // An error box does not stop the loop above; the recorded ones are looked at here once, before
    // any picture is taken.
    if (!dialogs.texts(nimbrak::test::ScriptedDialogs::Error).isEmpty()) {
        err << "błąd w oknie:\n" << dialogs.dump() << Qt::endl;
        return 1;
    }

    // Starts as a failure, so leaving the event loop before the timer has fired does not count as
    // success.
    int code = 1;
    // The delay runs inside the event loop, which gives the window time to be laid out and painted
    // before the grab.
    QTimer::singleShot(1500, &app, [&] {
        code = form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        if (code)
            err << "nie można zapisać " << argv[1] << Qt::endl;
        form.hide(); // no closing backup for a picture
        app.quit();
    });
    app.exec();
    return code;
}
