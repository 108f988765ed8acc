// TForm2: the cloud table view (refresh, delete, correction, fetch) and the
// export of a local entry to the cloud.
#include "azure1.h"
#include "azure2.h"
#include "ui_azure1.h"

#include "CloudClientAzure.h"
#include "CloudFileName.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Error.h"
#include "FileCopy.h"
#include "HttpTransport.h"
#include "SharedKey.h"
#include "azure1_transfers.h"
#include "uDMToDoA.h"
#include "uIDGen.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

using nimbrak::Error;
using nimbrak::cloud::checkedDownloadName;
using nimbrak::cloud::fileNamePart;
using nimbrak::catalogue::TClientDataSet;
using nimbrak::platform::TransferDirection;

// Button2Click sets it at the start of an export and gives the same name to the local row, the
// cloud row and, through UploadExportFile, the blob. That shared name is what ties the three
// together.
QString ExportBlobName;

namespace {

// From the last "." of the file name on, dot included; empty without a dot.
QString extensionOf(const QString &path)
{
    // The folder is cut off first so that a dot in it does not count: "a.b/umowa" gives nothing,
    // while "a.b/umowa.tar.gz" gives ".gz".
    const QString name = fileNamePart(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// The service did not confirm a write-back of the highlighted row.
class RowNotSaved : public Error {
public:
    // Carries the id and the reason separately from the finished text, so that SaveCloudRow and
    // SaveCloudRowPath can put them into a message that fits what the person was doing.
    RowNotSaved(int rowId, const QString &reason)
        : Error(
              QStringLiteral("Nie zapisano wiersza Id=%1 w Azure Table Storage: %2").arg(rowId).arg(reason)),
          id(rowId), why(reason)
    {
    }
    int id;
    QString why;
};

int cloudIdOf(const QString &text)
{
    // The flag is needed because toInt also returns 0 on failure, which could not be told from a
    // real 0. Empty text or "12a" throws, while "-1" is accepted and left to the caller.
    bool ok = false;
    const int id = text.toInt(&ok, 10);
    if (!ok)
        throw Error(QStringLiteral("\"%1\" nie jest poprawną liczbą całkowitą").arg(text));
    return id;
}

} // namespace

void TForm2::WireCloud()
{
    // The three actions come from SetUpMenus, which must have run. ConnectGuarded is also what
    // turns an Error thrown anywhere in these handlers into the error box, so they throw freely
    // and need no catch of their own.
    ConnectGuarded(ui->Button2, &QPushButton::clicked, &TForm2::Button2Click);
    ConnectGuarded(ui->Button16, &QPushButton::clicked, &TForm2::Button16Click);
    ConnectGuarded(Kasowaniepodwietlonegowiersza2, &QAction::triggered,
                   &TForm2::Kasowaniepodwietlonegowiersza2Click);
    ConnectGuarded(Korektapodwietloenowiersza1, &QAction::triggered,
                   &TForm2::Korektapodwietloenowiersza1Click);
    ConnectGuarded(Pobraniepodwietlonegowiersza3, &QAction::triggered,
                   &TForm2::Pobraniepodwietlonegowiersza3Click);
}

// ---------------------------------------------------------------- the cloud grid

void TForm2::LoadCloudTable()
{
    // A fresh installation has no current table until the administrator chooses one: say that,
    // rather than the table client's refusal of an empty name.
    if (m_dm && m_dm->TableName().isEmpty())
        throw Error(QStringLiteral("Nie wybrano bieżącej Tablicy Azure. Administrator wybiera ją na zakładce "
                                   "\"Funkcje techniczne\": przycisk [Pokaz Tablice w Azure], potem dwukrotne "
                                   "kliknięcie jej nazwy na liście"));
    // Listed into a list of its own: a listing that fails leaves the grid as it was.
    QList<TToDo> listed;
    GetToDoData()->ToDoList(&listed);
    FToDos = std::move(listed);

    QVector<QVector<QVariant>> records;
    records.reserve(FToDos.size());
    // The values go in by position and must keep the field order of CreateCloudDataSet.
    for (const TToDo &t : std::as_const(FToDos))
        records.append({QString::number(t.Id), t.Temat, t.Opis, t.SciezkaLokal, t.NazwaAzure});
    // The data set is rebuilt after the listing has succeeded. Since the current row is lost with
    // it, a caller that wants to stay on a row must remember its id beforehand and Locate it
    // afterwards.
    CreateCloudDataSet();
    ClientDataSet2->setRecords(std::move(records)); // the last row becomes current
}

void TForm2::Button16Click()
{
    LoadCloudTable();
    ui->DBGrid2->setFocus();
    PlayCue();
}

int TForm2::HighlightedCloudId() const
{
    return cloudIdOf(ClientDataSet2->FieldByName(QStringLiteral("Id")).toString());
}

QString TForm2::RequireBlobContainer() const
{
    // Delete, fetch and export call this before they contact the blob service, so missing settings
    // end them with a clear message. With a data module the account check is left to it; without
    // one the window checks its own account.
    if (m_dm)
        m_dm->RequireAccount();
    else if (!m_ctx.account.isConfigured())
        throw Error(QStringLiteral("Brak ustawień konta Azure Storage"));
    // An empty name would address the account's root container.
    if (m_ctx.settings.storageContainer.trimmed().isEmpty())
        throw Error(
            QStringLiteral("Brak nazwy kontenera na pliki w Azure (ustawienie Container w sekcji [Storage] "
                           "pliku nimbrak-settings.ini albo zmienna NIMBRAK_STORAGE_CONTAINER): pliki nie "
                           "mogą zostać wysłane ani pobrane"));
    return m_ctx.settings.storageContainer;
}

// ---------------------------------------------------------------- delete

void TForm2::Kasowaniepodwietlonegowiersza2Click()
{
    if (m_adminMode != QLatin1Char('T')) {
        m_ctx.dialogs->message(
            QStringLiteral("Wykasowanie podświetlonego wiersza z Table Storage Azure wymaga "
                           "uprawnień administracyjnych do programu ..."));
        return;
    }
    if (!m_ctx.dialogs->confirm(QStringLiteral("Czy napewno chcesz wykasować podświetlony wiersz ?")))
        return;
    // The blob goes first, the row second.
    if (!ClientDataSet2->FieldByName(QStringLiteral("NazwaAzure")).toString().isEmpty())
        DeleteRowBlob();
    // An exception from DeleteRowBlob ends the handler before this point, so the row survives and
    // still names its blob for another attempt. Rows without a blob name come straight here.
    const QString idText = ClientDataSet2->FieldByName(QStringLiteral("Id")).toString();
    FCurrentId = cloudIdOf(idText);
    // An id of 0 or less ends the handler with no deletion and no log entry.
    if (FCurrentId > 0) {
        if (!GetToDoData()->ToDoDelete(FCurrentId))
            throw Error(QStringLiteral("Nie usunięto wiersza Id=%1 z Azure Table Storage: %2")
                            .arg(idText, m_dm ? m_dm->LastFailure() : QString()));
        AddLog(kRule);
        AddLog(QStringLiteral("Usunięto wiersz z lokalnej bazy Azure !  Id=") + idText);
        LoadCloudTable();
        PlayCue();
    }
}

void TForm2::DeleteRowBlob()
{
    const QString container = RequireBlobContainer();
    const QString blobName = ClientDataSet2->FieldByName(QStringLiteral("NazwaAzure")).toString();
    TAzureClient client(m_ctx.account, apHTTPS, m_ctx.account.timeoutSeconds);
    TAzureResponseInfo info;
    bool deleted = false;
    try {
        deleted = client.DeleteBlob(container, blobName, info);
    } catch (const nimbrak::cloud::TransportError &) {
        // The answer may have been lost after the blob went: the container tells.
        TAzureResponseInfo listed;
        // The deletion counts as done when the listing answered 200 and the exact name is absent.
        // If the listing was refused or the blob is still there, the bare throw passes on the
        // original transport error.
        const QStringList names = client.ListBlobsNames(container, blobName, false, listed);
        if (listed.StatusCode != 200 || names.contains(blobName))
            throw;
        deleted = true;
    }
    if (deleted) {
        AddLog(kRule);
        AddLog(QStringLiteral("Usunięto plik z Azure !  ") + blobName);
    } else {
        m_ctx.dialogs->message(QStringLiteral("Failed!\r") + info.StatusMsg);
    }
}

// ---------------------------------------------------------------- correction

void TForm2::Korektapodwietloenowiersza1Click()
{
    // Checked before the rights, so an empty grid gives no message at all.
    if (ClientDataSet2->IsEmpty())
        return;
    if (m_adminMode != QLatin1Char('T')) {
        m_ctx.dialogs->message(QStringLiteral("Korekta podświetlonego wiersza z Table Storage Azure wymaga "
                                              "uprawnień administracyjnych do programu ..."));
        return;
    }
    // One dialog per correction, gone on every path.
    const auto dialog = std::make_unique<TForm1>(this);
    // The dialog must be filled from the highlighted row before it is shown, because its four
    // values are copied back below whether or not the person changed them.
    dialog->LoadRecordAzure(*ClientDataSet2);
    // A hook set in the context replaces the modal dialog and must return QDialog::Accepted for
    // the correction to go on.
    const int result = m_ctx.runCorrectionDialog ? m_ctx.runCorrectionDialog(*dialog) : dialog->exec();
    if (result != QDialog::Accepted)
        return;
    // The edit is posted to the grid's data set first because SaveCloudRow builds the cloud row
    // from those fields. If the service refuses it, the reload in WriteBackCloudRow puts the
    // stored values back.
    ClientDataSet2->Edit();
    ClientDataSet2->SetFieldValue(QStringLiteral("Temat"), dialog->TematAzure());
    ClientDataSet2->SetFieldValue(QStringLiteral("Opis"), dialog->OpisAzure());
    ClientDataSet2->SetFieldValue(QStringLiteral("SciezkaLokal"), dialog->SciezkaLokalAzure());
    ClientDataSet2->SetFieldValue(QStringLiteral("NazwaAzure"), dialog->NazwaAzureAzure());
    ClientDataSet2->Post();
    SaveCloudRow();
    AddLog(QStringLiteral("Skorygowano zapis w Azure Table Storage."));
    PlayCue();
}

void TForm2::SaveCloudRow()
{
    try {
        // A RowNotSaved alone is reworded as a failed correction; other errors, such as a failed
        // reload, pass through unchanged.
        WriteBackCloudRow(ClientDataSet2->FieldByName(QStringLiteral("SciezkaLokal")).toString());
    } catch (const RowNotSaved &e) {
        throw Error(QStringLiteral("Nie zapisano korekty wiersza Id=%1 w Azure Table Storage: %2")
                        .arg(e.id)
                        .arg(e.why));
    }
}

void TForm2::SaveCloudRowPath(const QString &path)
{
    try {
        // By now the file is on the disk, so the message has to say both things: where the file
        // is, and that the cloud row does not know it.
        WriteBackCloudRow(path);
    } catch (const RowNotSaved &e) {
        throw Error(QStringLiteral("Plik pobrano do: %1, ale jego ścieżki nie zapisano w Azure Table Storage "
                                   "(wiersz Id=%2): %3")
                        .arg(path)
                        .arg(e.id)
                        .arg(e.why));
    }
}

void TForm2::WriteBackCloudRow(const QString &sciezkaLokal)
{
    // The id is taken before anything reloads the table, because a reload makes another row
    // current.
    FCurrentId = HighlightedCloudId();
    TToDo row;
    row.Temat = ClientDataSet2->FieldByName(QStringLiteral("Temat")).toString();
    row.Opis = ClientDataSet2->FieldByName(QStringLiteral("Opis")).toString();
    row.NazwaAzure = ClientDataSet2->FieldByName(QStringLiteral("NazwaAzure")).toString();
    // The path comes from the caller, not from the grid: a correction passes the field's own
    // value, a fetch the place where the file was just saved.
    row.SciezkaLokal = sciezkaLokal;
    // A negative id creates a row instead of updating one; 0 goes on to the update.
    if (FCurrentId < 0) {
        GetToDoData()->ToDoCreate(row);
        LoadCloudTable();
        return;
    }
    row.Id = FCurrentId;
    if (!GetToDoData()->ToDoUpdate(row)) {
        // Read before the reload, whose own calls to the service could replace the last failure.
        const QString why = m_dm ? m_dm->LastFailure() : QString();
        // The grid goes back to what the cloud holds, if the cloud can be read.
        try {
            // A failure of this reload is swallowed, so that the person is told why the row was
            // not saved and not why the grid could not be refreshed.
            LoadCloudTable();
            ClientDataSet2->Locate(QStringLiteral("id"), FCurrentId);
        } catch (const std::exception &) {
        }
        throw RowNotSaved(FCurrentId, why);
    }
    LoadCloudTable();
    // The reload left the last row current; this returns to the row just written.
    ClientDataSet2->Locate(QStringLiteral("id"), FCurrentId);
}

// ---------------------------------------------------------------- fetch

void TForm2::Pobraniepodwietlonegowiersza3Click()
{
    if (!m_ctx.dialogs->confirm(
            QStringLiteral("Czy napewno chcesz pobrać plik dla wybranego wiersza z Azure ?")))
        return;
    const QString folder = ProgramPath(QStringLiteral("PLIKI_IN"));
    const QString name =
        checkedDownloadName(ClientDataSet2->FieldByName(QStringLiteral("SciezkaLokal")).toString());
    // The disk is searched first, and a file already in PLIKI_IN is opened without contacting
    // Azure. An empty result means it was not found and leads to the download.
    const QString path = FindLocalFile(folder, name);
    if (!path.isEmpty()) {
        const bool opened = m_ctx.fileOpener->open(path);
        PlayCue();
        AddLog(kRule);
        AddLog(QStringLiteral("Plik znaleziono na dysku lokalnym: ") + path);
        if (!opened)
            ReportNoOpener(path);
    } else {
        if (!DownloadRowFile(ClientDataSet2->FieldByName(QStringLiteral("NazwaAzure")).toString()))
            return; // cancelled: nothing was fetched
        PlayCue();
        AddLog(kRule);
        AddLog(QStringLiteral("Nie znaleziono pliku na dysku lokalnym, plik został pobrany z Azure"));
    }
}

QString TForm2::FindLocalFile(const QString &folder, const QString &fileName)
{
    // A null character ends a name for the system's file calls, so the file looked up could differ
    // from the one named.
    if (fileName.contains(QChar(0)))
        throw Error(QStringLiteral("Nazwa pliku zawiera niedozwolony znak"));
    // An empty name leaves the folder itself, which is not a file, so the search reports nothing
    // found.
    const QString joined = fileName.isEmpty() ? folder : folder + QLatin1Char('/') + fileName;
    return QFileInfo(joined).isFile() ? QDir::toNativeSeparators(joined) : QString();
}

bool TForm2::DownloadRowFile(const QString &blobName)
{
    const QString container = RequireBlobContainer();
    const QString folder = ProgramPath(QStringLiteral("PLIKI_IN"));
    // CreateWorkFolders ignores a failure at start-up; here the folder is needed, so the failure
    // is reported.
    if (!nimbrak::platform::MakeOwnerOnlyPath(folder))
        throw Error(QStringLiteral("Nie można utworzyć folderu %1").arg(QDir::toNativeSeparators(folder)));
    const QString name =
        checkedDownloadName(ClientDataSet2->FieldByName(QStringLiteral("SciezkaLokal")).toString());
    if (blobName.isEmpty())
        throw Error(QStringLiteral("Wiersz nie zawiera nazwy pliku Blob w Azure, więc nie ma czego pobrać"));
    // Two forms of one path: forward slashes for Qt's file calls, the system's separators for
    // messages, the log and the cloud row.
    const QString savePath = folder + QLatin1Char('/') + name;
    const QString shownPath = QDir::toNativeSeparators(savePath);

    // Written beside the target and put in place only when the whole answer was a 200:
    // an error page or a broken transfer never becomes the file.
    QSaveFile file(savePath);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Nie można zapisać pliku %1: %2").arg(shownPath, file.errorString()));
    nimbrak::cloud::HttpRequest request;
    // The method and the address must be complete before signBlobRequest, as a Shared Key
    // signature covers both. Changing either after signing would make the service refuse the
    // request.
    request.method = "GET";
    request.url = m_ctx.account.blobEndpoint.toUtf8() + '/' + TAzureClient::EncodePath(container) + '/' +
                  TAzureClient::EncodePath(blobName);
    request.responseSink = &file;
    request.timeoutSeconds = m_ctx.account.timeoutSeconds;
    request.caFile = m_ctx.account.caFile;
    // Signed like every other blob call: accounts forbid anonymous reads unless an
    // administrator allows them, and the container needs no public access.
    nimbrak::cloud::signBlobRequest(request, m_ctx.account.accountName, m_ctx.account.accountKey);
    nimbrak::cloud::HttpResponse response;
    // The size is given as -1, unknown, until the answer's head announces it.
    TransferRunner transfer(m_ctx.transferProgress, TransferDirection::Download, name, -1);
    try {
        transfer.run([&](const TransferRunner::Report &report) {
            // The length is known once the answer's head is in; an error answer has none to show.
            std::atomic<qint64> announced{-1};
            // The two callbacks share announced, a local of this lambda, by reference. They are
            // valid while sendHttp runs here, so the request must not be sent again after the
            // lambda has ended.
            request.headReceived = [&](const nimbrak::cloud::HttpResponse &head) {
                bool ok = false;
                // A missing or unreadable length leaves announced at -1. With a 200 and a length
                // of 2048 the display starts at 0 of 2048, and after 512 bytes the next callback
                // reports 512 of 2048.
                const qint64 length = head.header("Content-Length").toLongLong(&ok);
                if (head.status == 200 && ok && length >= 0) {
                    announced.store(length);
                    report(0, length);
                }
            };
            request.progress = [&](qint64, qint64 received) { return report(received, announced.load()); };
            response = nimbrak::cloud::sendHttp(request);
        });
    } catch (const nimbrak::cloud::TransferCancelled &) {
        // Drops the partial data, so a file that already stood at savePath is left as it was. The
        // exception goes no further, because the check of cancelled() below handles the cancel.
        file.cancelWriting();
    } catch (const nimbrak::cloud::TransportError &e) {
        file.cancelWriting();
        // After a stall as long as the timeout the message names the file; other transport errors
        // are passed on as they are.
        if (!transfer.stalledFor(m_ctx.account.timeoutSeconds))
            throw;
        throw Error(QStringLiteral("Plik „%1” nie został pobrany: %2").arg(name, nimbrak::errorText(e)));
    }
    // Tested even when no exception came: a cancel that arrives as the last bytes do still
    // discards the file.
    if (transfer.cancelled()) {
        file.cancelWriting();
        m_ctx.dialogs->message(QStringLiteral("Anulowano pobieranie pliku."));
        return false;
    }
    if (response.status != 200) {
        file.cancelWriting();
        throw Error(QStringLiteral("Nie pobrano pliku z Azure: serwer odpowiedział %1 %2")
                        .arg(response.status)
                        .arg(QString::fromLatin1(response.reason)));
    }
    // commit() would put a short file in place after a failed flush: check first.
    if (file.error() != QFileDevice::NoError || !file.flush() || !file.commit()) {
        // Taken before cancelWriting, which sets an error text of its own and would hide the real
        // cause.
        const QString why = file.errorString();
        file.cancelWriting();
        throw Error(QStringLiteral("Nie można zapisać pliku %1: %2").arg(shownPath, why));
    }
    // Recorded after the commit, so the cloud row gets the path of a file that is in place. If the
    // service refuses, this throws: the file stays on the disk but is neither logged nor opened.
    SaveCloudRowPath(shownPath);
    AddLog(kRule);
    AddLog(QStringLiteral("Pobrano plik do: ") + shownPath);
    if (!m_ctx.fileOpener->open(savePath))
        ReportNoOpener(savePath);
    return true;
}

// ---------------------------------------------------------------- export

void TForm2::Button2Click()
{
    if (!m_ctx.dialogs->confirm(QStringLiteral("Czy napewno chcesz wysłać wybrany wiersz do Azure ?"))) {
        ui->DBGrid1->setFocus();
        return;
    }
    // Without a container the upload could never follow: refuse before anything is written.
    RequireBlobContainer();
    // Besides refreshing the grid, this throws when no table is chosen or the listing fails,
    // before the local row has been changed.
    LoadCloudTable();
    FCurrentId = -1;
    // The values are copied out before SetLocalBlobName reloads the local table.
    const QString temat = ClientDataSet1->FieldByName(QStringLiteral("Temat")).toString();
    const QString opis = ClientDataSet1->FieldByName(QStringLiteral("Opis")).toString();
    const QString sciezkaLok = ClientDataSet1->FieldByName(QStringLiteral("SciezkaLok")).toString();
    // The new id replaces the file's own name and keeps its extension: "umowa.pdf" becomes the id
    // followed by ".pdf".
    ExportBlobName = TIDGen::NewID5() + extensionOf(sciezkaLok);

    TToDo row;
    row.Id = 0;
    row.Temat = temat;
    row.Opis = opis;
    row.NazwaAzure = ExportBlobName;
    // The cloud row gets the bare file name without its folder; a later fetch looks for that name
    // in PLIKI_IN and saves under it.
    row.SciezkaLokal = fileNamePart(sciezkaLok);

    // SetLocalBlobName logs its failure and does not throw, so trouble in the local database does
    // not stop the export.
    SetLocalBlobName(ClientDataSet1->FieldByName(QStringLiteral("id")).toLongLong(), ExportBlobName);
    if (GetToDoData()->ToDoCreate(row) != -1) {
        AddLog(kRule);
        AddLog(QStringLiteral("Wybrany wiersz z danymi został wysłany do Azure Table Starage !"));
    } else {
        AddLog(QStringLiteral("Błąd zapisu wiersza do Azure Table Storage: ") +
               (m_dm ? m_dm->LastFailure() : QString()));
    }
    LoadCloudTable();
    ui->DBGrid1->setFocus();
    ui->PageControl1->setCurrentWidget(ui->TabSheetBazaAzure);
    // Read again from the current local row, which is still the exported one because
    // SetLocalBlobName returns to it after its reload. An exception from the upload skips the cue
    // and the mail.
    UploadExportFile(ClientDataSet1->FieldByName(QStringLiteral("SciezkaLok")).toString());
    PlayCue();
    if (MailAfterExport())
        SendExportMail();
}

void TForm2::SetLocalBlobName(qint64 AId, const QString &ABlobName)
{
    try {
        m_db.setNazwaAzure(AId, ABlobName);
        LoadLocalTable();
        // The reload loses the highlighted row, yet the export still reads the path from it and
        // the mail describes it, so the row is found again by its id.
        ClientDataSet1->Locate(QStringLiteral("Id"), AId);
        AddLog(kRule);
        AddLog(QStringLiteral("Poprawiono rekord w lokalnej tablicy [azure]."));
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Błąd poprawienia rekordu w lokalnej tablicy [azure]: ") +
               nimbrak::errorText(e));
    }
}

void TForm2::UploadExportFile(const QString &APath)
{
    const QString container = RequireBlobContainer();
    TAzureClient client(m_ctx.account, apHTTPS, m_ctx.account.timeoutSeconds);
    client.SetBlockUploadThreshold(m_ctx.blockUploadThreshold);
    // Streamed from disk while it is sent; a file that cannot be opened ends the export here.
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Nie można otworzyć pliku \"%1\": %2").arg(APath, file.errorString()));
    const QString blobName = ExportBlobName;
    // Remembered from the moment of opening, for two later uses: judging whether a cancelled
    // upload had sent everything, and noticing that the file changed meanwhile.
    const qint64 size = file.size();
    TAzureResponseInfo info;
    bool uploaded = false;
    TransferRunner transfer(m_ctx.transferProgress, TransferDirection::Upload, fileNamePart(APath), size);
    transfer.run([&](const TransferRunner::Report &report) {
        client.SetTransferProgress(report);
        uploaded = client.UploadBlobNew(container, &file, blobName, info);
        // The name is new: a blob under it is this upload, whole, even when the answer was lost.
        if (!uploaded && !transfer.cancelled() && size > 0 && info.StatusCode == 500) {
            // The upload's progress is detached first, so that the question about the blob is not
            // counted as part of the transfer.
            client.SetTransferProgress({});
            try {
                // If this check fails too, uploaded stays false and the upload's own answer in
                // info is what the person sees.
                uploaded = client.ExistsObject(container, blobName);
            } catch (const std::exception &) {
            }
        }
    });
    // Cancel is tested before success, so an upload that finished just as it was cancelled is
    // removed again. Of 1000 bytes, 400 sent means no deletion is tried, while 1000 sent means it
    // is. For an empty file the upload's own result decides.
    if (transfer.cancelled()) {
        DiscardCancelledUpload(client, container, blobName,
                               uploaded || (size > 0 && transfer.done() >= size));
        return;
    }
    if (uploaded) {
        AddLog(QStringLiteral("Wysłano plik: ") + APath +
               QStringLiteral(" do Azure ! ; nowa nazwa w Azure to: ") + ExportBlobName);
        return;
    }
    if (info.StatusCode >= 200 && info.StatusCode < 300) { // an answer that is no confirmation
        m_ctx.dialogs->message(QStringLiteral("Usługa nie potwierdziła zapisu pliku (odpowiedź %1 %2).")
                                   .arg(info.StatusCode)
                                   .arg(info.StatusMsg));
        return;
    }
    QString text = info.StatusMsg;
    // The file is looked up afresh to explain the failure. If 2048 bytes were opened and 3000 are
    // there now, or the file is gone, the change is named as the cause; a stall is considered
    // after that, and otherwise the service's text stands alone.
    const QFileInfo now(APath);
    if (size > 0 && (!now.exists() || now.size() != size))
        text = QStringLiteral("Plik „%1” zmienił się w trakcie wysyłania i nie został wysłany: %2")
                   .arg(fileNamePart(APath), text);
    else if (transfer.stalledFor(m_ctx.account.timeoutSeconds))
        text = QStringLiteral("Plik „%1” nie został wysłany: %2").arg(fileNamePart(APath), text);
    m_ctx.dialogs->message(text);
}

// A cancelled upload leaves no blob: when every byte had gone out, the service may
// hold the whole file, so it is deleted again (the name is this export's own).
void TForm2::DiscardCancelledUpload(TAzureClient &client, const QString &container, const QString &blobName,
                                    bool mayExist)
{
    // Stays empty when no deletion was needed or when it succeeded, and so selects the plain
    // message at the end.
    QString failure;
    if (mayExist) {
        // The progress callback still set on the client belongs to the cancelled transfer and must
        // not act on the deletion.
        client.SetTransferProgress({});
        // The deletion gets a runner of its own, since the upload's runner is already marked as
        // cancelled; it is given no progress display.
        TransferRunner removal(nullptr, TransferDirection::Upload, blobName, -1);
        removal.run([&](const TransferRunner::Report &) {
            TAzureResponseInfo info;
            try {
                // A 404 means the blob is not there, which is the result wanted, so it does not
                // count as a failure.
                if (!client.DeleteBlob(container, blobName, info) && info.StatusCode != 404)
                    failure = info.StatusMsg;
            } catch (const std::exception &e) {
                failure = nimbrak::errorText(e);
            }
        });
    }
    if (failure.isEmpty())
        m_ctx.dialogs->message(QStringLiteral("Anulowano wysyłanie pliku."));
    else
        m_ctx.dialogs->message(
            QStringLiteral("Anulowano wysyłanie pliku, ale plik zdążył już dotrzeć do Azure "
                           "jako %1 i nie udało się go usunąć: %2")
                .arg(blobName, failure));
}
