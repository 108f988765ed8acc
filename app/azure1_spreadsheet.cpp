// TForm2: exporting the cloud or the local grid to a workbook in "EXCEL" and
// opening it with the desktop's spreadsheet program.
#include "azure1.h"
#include "ui_azure1.h"

#include "Desktop.h"
#include "Dialogs.h"
#include "Error.h"
#include "SpreadsheetExport.h"

#include <QDir>

using nimbrak::Error;
using nimbrak::catalogue::TClientDataSet;

void TForm2::WireSpreadsheet()
{
    ConnectGuarded(ui->Button4, &QPushButton::clicked, &TForm2::Button4Click);
    ConnectGuarded(ui->Button6, &QPushButton::clicked, &TForm2::Button6Click);
}

void TForm2::Button4Click()
{
    // The four texts go in by position: the question, the log line for an empty set, the file name
    // below the program folder, and the log line for success. Swapping two of them would still
    // compile.
    ExportGridToExcel(
        ClientDataSet2,
        {QStringLiteral("Czy napewno chcesz wyeksportować bazę [Azure Table Storage] do do programu Excel ?"),
         QStringLiteral("Baza Azure Table Storage jest pusta ... brak exportu do Excel-a ... być może bazę "
                        "należy odświeżyć ..."),
         QStringLiteral("EXCEL/DaneAzure.xlsx"),
         QStringLiteral("Eksport do Excel-a bazy [Azure Table Storage] zakończony sukcesem.")});
}

void TForm2::Button6Click()
{
    ExportGridToExcel(ClientDataSet1,
                      {QStringLiteral("Czy napewno chcesz wyeksportować bazę lokalną do programu Excel ?"),
                       QStringLiteral("Baza lokalna jest pusta ... brak exportu do Excel-a ... "),
                       QStringLiteral("EXCEL/DaneLokalna.xlsx"),
                       QStringLiteral("Eksport do Excel-a bazy lokalnej zakończony sukcesem.")});
}

void TForm2::ExportGridToExcel(TClientDataSet *dataSet, const ExcelExportTexts &texts)
{
    if (!m_ctx.dialogs->confirm(texts.question))
        return;
    // An empty set is an ordinary outcome here, logged with a cue and no file written;
    // ExportDataSetToExcel() would throw for it instead.
    if (dataSet->IsEmpty()) {
        AddLog(kRule);
        AddLog(texts.emptyLine);
        PlayCue();
        return;
    }
    const QString fileName = ProgramPath(texts.fileName);
    try {
        ExportDataSetToExcel(dataSet, fileName);
        AddLog(kRule);
        // Success is logged before the opener runs, because the workbook exists by then; without a
        // working opener the handler ends in ReportNoOpener() and skips the cue below.
        AddLog(texts.successLine);
        // The workbook is written either way; without a program to show it the
        // person is told where it lies.
        if (!m_ctx.fileOpener || !m_ctx.fileOpener->open(fileName)) {
            ReportNoOpener(fileName);
            return;
        }
        PlayCue();
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd eksportu: ") + nimbrak::errorText(e));
    }
}

void TForm2::ExportDataSetToExcel(TClientDataSet *DataSet, const QString &FileName)
{
    if (!DataSet || DataSet->IsEmpty())
        throw Error(QStringLiteral("Brak danych do eksportu."));
    QStringList header;
    for (const TClientDataSet::Field &field : DataSet->fields())
        header << field.name;
    // Straight from the records: the grid does not follow a walk it never sees.
    QList<QStringList> rows;
    rows.reserve(DataSet->RecordCount());
    // Cell c of a row comes from field c, the order in which the header was built, so names and
    // values line up: 3 records of 2 fields give 3 rows of 2 cells, with the names kept apart in
    // header.
    for (int r = 0; r < DataSet->RecordCount(); ++r) {
        QStringList row;
        row.reserve(header.size());
        for (int c = 0; c < header.size(); ++c)
            row << DataSet->value(r, c).toString();
        rows << row;
    }
    // Leaves the data set on its last record, even if writing then fails; rows is already
    // complete, so the move changes nothing in the workbook.
    DataSet->Last();
    nimbrak::utilities::WriteWorkbook(FileName, header, rows);
}
