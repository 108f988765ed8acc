// TForm2: the backups (on demand and at closing), the desktop shortcut and the
// information box.
#include "azure1.h"
#include "ui_azure1.h"

#include "Backup.h"
#include "Desktop.h"
#include "DesktopShortcut.h"
#include "Dialogs.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

void TForm2::WireUtilities()
{
    ConnectGuarded(ui->Button3, &QPushButton::clicked, &TForm2::Button3Click);
    ConnectGuarded(ui->BitBtn1, &QPushButton::clicked, &TForm2::BitBtn1Click);
    ConnectGuarded(ui->Button10, &QPushButton::clicked, &TForm2::Button10Click);
}

void TForm2::Button3Click()
{
    if (!m_ctx.dialogs->confirm(
            QStringLiteral("Czy napewno chcesz stworzyć kopię bezpieczeństwa dla swoich danych ?")))
        return;
    const nimbrak::utilities::OnDemandBackup made =
        nimbrak::utilities::MakeOnDemandBackup(ProgramDir(), *m_ctx.processLauncher);
    // A report naming a copy that does not exist would be worse than none.
    if (!made.copyError.isEmpty()) {
        // Stops here, so the message below, which names both files, is shown only when the copy of
        // the local database was made.
        m_ctx.dialogs->error(QStringLiteral("Kopia bezpieczeństwa bazy lokalnej nie powstała: ") + made.copyError);
        return;
    }
    // The heading takes the day from the backup's own result rather than asking the clock again.
    // The paths are shown with the system's separators, backslashes on Windows.
    m_ctx.dialogs->help(
        QStringLiteral("Stworzono kopię bezpieczeństwa bazy danych na dzień: ") +
            QLocale::system().toString(made.day, QLocale::ShortFormat),
        QStringLiteral("Uwaga, powstały 2 pliki kopii bezpieczeństwa:\r\r") +
            QDir::toNativeSeparators(made.databaseCopy) + QStringLiteral(" - zawiera kopię bazy lokalnej") +
            QStringLiteral("\r\r") + QDir::toNativeSeparators(made.archive) +
            QStringLiteral(" - zawiera spakowane 7-ZIP-em najważniejsze podkatalogi programu"));
}

void TForm2::BitBtn1Click()
{
    const QString program =
        m_ctx.programFile.isEmpty() ? ProgramPath(nimbrak::utilities::ProgramFileName()) : m_ctx.programFile;
    const QString made = nimbrak::utilities::CreateDesktopShortcut(
        QStringLiteral("Nimbrak"), program, QString(), ProgramPath(QStringLiteral("nimbrak.ico")));
    const QString desktop = QDir::cleanPath(nimbrak::platform::desktopFolder());
    if (!desktop.isEmpty() && QFileInfo(made).absolutePath() == desktop)
        m_ctx.dialogs->message(QStringLiteral("Skrót został utworzony na pulpicie !!!"));
    else
        m_ctx.dialogs->message(QStringLiteral("Nie ma folderu pulpitu: skrót dodano do menu programów:\r") +
                               QDir::toNativeSeparators(made));
}

// Phone and mail address are taken from m_ctx.settings at each click; an empty setting leaves its
// line with the label alone.
void TForm2::Button10Click()
{
    m_ctx.dialogs->help(QStringLiteral("Informacja o programie"),
                        QStringLiteral("autor programu  :  Zbrowik\r\n") +
                            QStringLiteral("telefon                  :  ") + m_ctx.settings.infoPhone +
                            QStringLiteral("\r\n") + QStringLiteral("adres poczty        :  ") +
                            m_ctx.settings.infoEmail);
}
