// TForm2: the storage setup opened again from the technical tab.
#include "azure1.h"
#include "ui_azure1.h"

#include "Dialogs.h"
#include "InstallSettings.h"
#include "LocalEmulator.h"
#include "SetupDialog.h"

#include <QPushButton>
#include <QVBoxLayout>

void TForm2::WireSetup()
{
    // The group box is the Qt parent and deletes the button along with itself.
    BtnUstawieniaChmury = new QPushButton(QStringLiteral("Ustawienia konta Azure Storage"), ui->GroupBoxNarzedzia);
    BtnUstawieniaChmury->setObjectName(QStringLiteral("BtnUstawieniaChmury"));
    BtnUstawieniaChmury->setEnabled(false);
    // Above the spacer that closes the tools' column.
    ui->LayoutNarzedzia->insertWidget(ui->LayoutNarzedzia->count() - 1, BtnUstawieniaChmury);
    ConnectGuarded(BtnUstawieniaChmury, &QPushButton::clicked, &TForm2::BtnUstawieniaChmuryClick);
}

void TForm2::BtnUstawieniaChmuryClick()
{
    // Tested ahead of AdminOrRefuse, so an installation without an administrator password gets its
    // own explanation.
    if (m_ctx.settings.adminPasswordHash.isEmpty()) {
        m_ctx.dialogs->message(QStringLiteral("Zmiana konta Azure Storage wymaga hasła administratora, a "
                                              "instalacja go nie ma."));
        return;
    }
    if (!AdminOrRefuse(QStringLiteral("Zmiana konta Azure Storage wymaga uprawnień administracyjnych do "
                                      "programu ...")))
        return;
    const nimbrak::setup::SetupOutcome outcome =
        nimbrak::setup::RunSetup(ProgramDir(), m_ctx.setupRunners, this, m_ctx.settings.storageContainer);
    // When setup was not completed, the loaded settings and the stored table name are left alone
    // here.
    if (!outcome.done)
        return;
    // outcome ends with this method, so the member keeps the emulator; when setup returns none,
    // the earlier value stays.
    if (outcome.emulator)
        m_setupEmulator = outcome.emulator;
    // The reload must come before WriteTableName, which scrambles the name with the tableNameKey
    // of the settings just loaded. If that key is empty, WriteTableName throws and neither the log
    // line nor the closing message follows.
    m_ctx.settings = nimbrak::config::InstallSettings::load(ProgramDir());
    WriteTableName(ProgramPath(QStringLiteral("config.ini")), outcome.table, m_ctx.settings.tableNameKey);
    AddLog(QStringLiteral("Zapisano ustawienia konta Azure Storage; bieżąca tablica: ") + outcome.table);
    m_ctx.dialogs->message(QStringLiteral("Ustawienia konta Azure Storage zapisane. Uruchom program ponownie, "
                                          "aby z nich korzystać."));
}
