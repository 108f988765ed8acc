// TForm2: the local catalogue — database set-up, loading the grid, adding an
// entry with its file copy, deleting the last row and the id counter.
#include "azure1.h"
#include "ui_azure1.h"

#include "Dialogs.h"
#include "Error.h"
#include "FileCopy.h"
#include "LocalTable.h"

#include <QDir>
#include <QFileInfo>

using nimbrak::Error;

namespace {

const QString kTable = QStringLiteral("azure");

// The comparison is exact, so "Azure" is refused as well. Both callers call this inside their own
// try, so a refusal ends as a log line in DeleteLocalEntry and as a message in ResetIdCounter.
void requireCatalogueTable(const QString &table)
{
    // Only the fixed table is ever named in a statement.
    if (table != kTable)
        throw Error(QStringLiteral("Nieznana tablica lokalna: %1").arg(table));
}

} // namespace

// Must run before CreateLocalTable uses m_db. The name is given without a folder, unlike
// config.ini, which goes through ProgramPath.
void TForm2::ConfigureLocalDatabase()
{
    m_db.configure(QStringLiteral("azurelok.db"));
}

// A standard exception is only logged, so FormCreate carries on with the data sets and the load.
void TForm2::CreateLocalTable()
{
    try {
        m_db.createTable();
        AddLog(QStringLiteral("Baza danych i lokalna tabela [azure] gotowe."));
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd inicjalizacji: lokalnej tablicy: azure ") + nimbrak::errorText(e));
    }
}

// Catches nothing: InsertLocalEntry logs a failed load, while in FormCreate and in the delete
// handler it reaches the error box.
void TForm2::LoadLocalTable()
{
    nimbrak::catalogue::LoadLocalTable(m_db, *ClientDataSet1);
}

void TForm2::BtnSciezkaPlikClick()
{
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("Wszystkie pliki (*.*)");
#else
    const QString filter = QStringLiteral("Wszystkie pliki (*)"); // "*.*" would hide names without a dot
#endif
    const QString chosen = m_ctx.dialogs->openFile(QStringLiteral("Wybierz plik"), filter, ProgramDir(),
                                                   ui->EdtSciezkaDoNazwaPliku->text());
    // An empty result leaves the path entered earlier as it was.
    if (!chosen.isEmpty())
        ui->EdtSciezkaDoNazwaPliku->setText(chosen);
}

void TForm2::BitBtn4Click()
{
    m_ctx.dialogs->help(QStringLiteral("Ekran pomocy"),
                        QStringLiteral("Wybierz plik, który chcesz wysłać do chmury Azure.\n\n"
                                       "W pierwszej kolejności zostanie on dodany do bazy lokalnej.\n\n"
                                       "Potem z bazy lokalnej będzesz go mógł wysłać do chmury Azure "));
}

void TForm2::Button1Click()
{
    if (!m_ctx.dialogs->confirm(QStringLiteral("Czy napewno chcesz dodać dane do Bazy Lokalnej ?")))
        return;
    if (ui->EdtTemat->text().isEmpty()) {
        AddLog(QStringLiteral("Pole [Temat wpisu do Azure] musi być wypełnione ..."));
        return;
    }
    // The stand-by file is copied like any other, so BRAK_PLIKU.TXT must exist in the program
    // folder, or CopyToPlikiOut throws and no row is added.
    if (ui->EdtSciezkaDoNazwaPliku->text().isEmpty())
        ui->EdtSciezkaDoNazwaPliku->setText(
            QDir::toNativeSeparators(ProgramPath(QStringLiteral("BRAK_PLIKU.TXT"))));
    // The copy comes before the row: it sets OutCopyPath, which the row stores instead of the
    // original path. If the copy throws, Guard shows the error and the catalogue gets no row
    // without a file.
    CopyToPlikiOut();
    InsertLocalEntry(ui->EdtTemat->text(), OutCopyPath, ui->EdtOpis->text());
    ui->PageControl1->setCurrentWidget(ui->TabSheetBazaLokalna);
    PlayCue();
}

void TForm2::CopyToPlikiOut()
{
    const QString source = ui->EdtSciezkaDoNazwaPliku->text();
    const QString targetDir = ProgramPath(QStringLiteral("PLIKI_OUT")) + QLatin1Char('/');
    const QFileInfo sourceInfo(source);
    // The row keeps the path as the system writes it (backslashes on Windows).
    OutCopyPath = QDir::toNativeSeparators(targetDir + sourceInfo.fileName());

    if (source.trimmed().isEmpty())
        throw Error(QStringLiteral("Nie podano ścieżki pliku"));
    // This test precedes the one for existence, because a folder exists too and would pass that
    // one.
    if (sourceInfo.isDir())
        throw Error(QStringLiteral("Wskazana ścieżka jest folderem, a nie plikiem: %1").arg(source));
    if (!sourceInfo.exists())
        throw Error(QStringLiteral("Nie znaleziono pliku: %1").arg(source));
    if (sourceInfo.fileName().isEmpty())
        throw Error(QStringLiteral("Ścieżka nie zawiera nazwy pliku: %1").arg(source));
    if (!nimbrak::platform::MakeOwnerOnlyPath(targetDir))
        throw Error(QStringLiteral("Nie można utworzyć folderu %1").arg(targetDir));

    nimbrak::platform::CopyFileReplacing(source, OutCopyPath, nimbrak::platform::CopiedTime::KeepSource);
}

void TForm2::InsertLocalEntry(const QString &temat, const QString &sciezkaLokal, const QString &opis)
{
    try {
        m_db.insertEntry(temat, sciezkaLokal, opis);
        // The grid is read again from the database, because insertEntry is given no id and the new
        // row's id is known only there.
        LoadLocalTable();
        AddLog(kRule);
        AddLog(QStringLiteral("Dodano rekord do lokalnej tablicy [azure] "));
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd dodania rekordu do lokalnej tablicy [azure] ") + nimbrak::errorText(e));
    }
}

void TForm2::Kasowaniepodwietlonegowiersza1Click()
{
    // An empty data set has no current row to read a field from, so it counts as id 0.
    const qint64 current =
        ClientDataSet1->IsEmpty() ? 0 : ClientDataSet1->FieldByName(QStringLiteral("id")).toLongLong();
    // The highest id is asked of the database, not of the grid, so the order of the shown rows
    // does not matter. If it is 7, row 7 can be deleted and row 5 is refused.
    const qint64 last = m_db.maxId();
    if (current != last) {
        m_ctx.dialogs->message(QStringLiteral("Można wykasować tylko ostatni wiersz w tabeli ... sorry ..."));
        return;
    }
    if (!m_ctx.dialogs->confirm(QStringLiteral("Czy napewno chcesz wykasować podświetlony wiersz ?")))
        return;
    // The counter is reset once the row is gone, and the grid is loaded last to show the result.
    // Both helpers keep standard exceptions to themselves, so the reload follows a failed delete
    // too.
    DeleteLocalEntry(kTable, current);
    ResetIdCounter(kTable);
    LoadLocalTable();
}

void TForm2::DeleteLocalEntry(const QString &table, qint64 id)
{
    try {
        requireCatalogueTable(table);
        // The count of deleted rows tells a real delete from an id that was not there; the latter
        // is logged and is not an error.
        if (m_db.deleteEntry(id) > 0)
            AddLog(QStringLiteral("Usunięto rekord o ID=%1.").arg(id));
        else
            AddLog(QStringLiteral("Brak rekordu o ID=%1 do usunięcia.").arg(id));
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd podczas usuwania rekordu w bazie : ") + nimbrak::errorText(e));
    }
}

// A failure opens a message box here, whereas DeleteLocalEntry only writes to the log.
void TForm2::ResetIdCounter(const QString &table)
{
    try {
        requireCatalogueTable(table);
        m_db.resetIdCounter();
        AddLog(QStringLiteral("Licznik SQLite ID zaktualizowany."));
    } catch (const std::exception &e) {
        m_ctx.dialogs->message(QStringLiteral("Błąd zerowania licznkia w SQLite: ") + nimbrak::errorText(e));
    }
}
