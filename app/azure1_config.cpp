// TForm2: the login and the values kept in config.ini (table name, mail flag).
#include "azure1.h"
#include "ui_azure1.h"

#include "Dialogs.h"
#include "Error.h"
#include "IniFile.h"
#include "Login.h"

#include <QFileInfo>
#include <QSignalBlocker>

using nimbrak::config::IniFile;

namespace {
const QString kSection = QStringLiteral("Security");
}

void TForm2::CheckLogin()
{
    // Whatever ends this early (an error included) leaves the program asked to end.
    m_terminate = true;
    m_adminMode = QLatin1Char('N');
    const QString path = ProgramPath(QStringLiteral("config.ini"));
    nimbrak::platform::IDialogs &dialogs = *m_ctx.dialogs;

    if (!QFileInfo::exists(path)) {
        const QString newPassword =
            dialogs.password(QStringLiteral("Ustaw hasło"), QStringLiteral("Podaj nowe hasło:"));
        try {
            nimbrak::config::SavePasswordHash(path, newPassword);
        } catch (const std::exception &e) {
            // Without a stored password there is no login: the program ends.
            dialogs.error(nimbrak::errorText(e));
            return;
        }
        dialogs.message(QStringLiteral("Hasło zapisane."));
    }

    const QString entered = dialogs.password(QStringLiteral("Logowanie"), QStringLiteral("Podaj hasło:"));
    if (m_ctx.settings.verifyAdminPassword(entered)) {
        m_adminMode = QLatin1Char('T');
        m_terminate = false;
        return;
    }
    if (!nimbrak::config::VerifyPassword(path, entered)) {
        dialogs.message(QStringLiteral("Błędne hasło! Program zostanie zamknięty."));
        return;
    }
    m_terminate = false;
}

QString TForm2::ReadTableName(const QString &path, const QString &key)
{
    if (key.isEmpty()) {
        AddLog(QStringLiteral("Brak klucza nazwy tablicy ([Security] TableNameKey w %1): "
                              "nazwa bieżącej tablicy Azure pozostaje pusta.")
                   .arg(nimbrak::config::InstallSettings::fileName()));
        return QString();
    }
    return nimbrak::config::UnscrambleTableName(IniFile(path).readString(kSection, QStringLiteral("NazTab")), key);
}

void TForm2::WriteTableName(const QString &path, const QString &name, const QString &key)
{
    if (key.isEmpty())
        throw nimbrak::Error(QStringLiteral("Nie można zapisać nazwy tablicy: brak klucza nazwy tablicy "
                                            "([Security] TableNameKey w %1)")
                                 .arg(nimbrak::config::InstallSettings::fileName()));
    IniFile(path).writeString(kSection, QStringLiteral("NazTab"), nimbrak::config::ScrambleTableName(name, key));
}

void TForm2::WriteMailFlag(const QString &value)
{
    IniFile(ProgramPath(QStringLiteral("config.ini"))).writeString(kSection, QStringLiteral("mail"), value);
    m_mailOnExport = value.left(1);
}

void TForm2::ReadMailFlag()
{
    const QString value = IniFile(ProgramPath(QStringLiteral("config.ini")))
                              .readString(kSection, QStringLiteral("mail"), QStringLiteral("T"));
    m_mailOnExport = value.left(1);
}

void TForm2::ShowMailFlag()
{
    const bool setUp = m_ctx.settings.mailSetUp();
    ui->CheckBoxMail->setEnabled(setUp);
    ui->LabelMailStan->setText(setUp ? QString()
                                     : QStringLiteral("Poczta nie jest skonfigurowana (brak [Mail] w %1)")
                                           .arg(nimbrak::config::InstallSettings::fileName()));
    ui->LabelMailStan->setVisible(!setUp);
    if (setUp) {
        ui->CheckBoxMail->setChecked(m_mailOnExport == QLatin1String("T"));
        return;
    }
    // Without mail settings the box shows no choice and writes nothing: the
    // flag stays in config.ini and counts once mail is set up.
    const QSignalBlocker quiet(ui->CheckBoxMail);
    ui->CheckBoxMail->setChecked(false);
}

bool TForm2::MailAfterExport() const
{
    return m_mailOnExport == QLatin1String("T") && m_ctx.settings.mailSetUp();
}

void TForm2::CheckBoxMailClick()
{
    try {
        WriteMailFlag(ui->CheckBoxMail->isChecked() ? QStringLiteral("T") : QStringLiteral("N"));
    } catch (...) {
        // The box goes back to what the file holds, so it never shows a
        // choice that was not kept; the error itself goes to the error box.
        const QString stored = IniFile(ProgramPath(QStringLiteral("config.ini")))
                                   .readString(kSection, QStringLiteral("mail"), QStringLiteral("T"));
        const QSignalBlocker quiet(ui->CheckBoxMail);
        ui->CheckBoxMail->setChecked(stored.left(1) == QLatin1String("T"));
        throw;
    }
}
