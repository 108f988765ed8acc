/*
 * Performs blob and container operations on Azure Blob Storage over HTTP: upload, download, copy,
 * rename, delete and listing. A typical operation resets the caller's TAzureResponseInfo,
 * normalises the names, builds an HttpRequest around BlobUrl and hands it to Send, which signs it
 * and passes it to the transport. Account name, key and protocol are held twice, in their own
 * fields and in FAzureConnection, so they must be changed through the setters. The bool result is
 * judged from the HTTP status, while status and reason travel in TAzureResponseInfo. Some methods
 * let exceptions out and others turn them into a failed result, and callers depend on which one
 * they call. Listings follow the service's marker from page to page, up to kMaxListPages.
 */
#include "CloudClientAzure.h"

#include "BlobInternals.h"
#include "Error.h"
#include "HttpTransport.h"
#include "ListLimits.h"
#include "SharedKey.h"

#include <QFile>

#include <algorithm>
#include <exception>

// The client keeps the program's own names; its parts live in nimbrak::cloud.
using namespace nimbrak::cloud;

namespace {

// Only builds the error; the listing loops throw it when the service still announces another page
// after the permitted number.
nimbrak::Error TooManyPages(int APages)
{
    return nimbrak::Error(
        QStringLiteral("Lista usługi Azure Storage nie kończy się: usługa zapowiada kolejne "
                       "strony po %1 stronach. Odczyt przerwano.")
            .arg(APages));
}

// True when the answer has the expected status; the public result is its status and reason.
bool Answered(const HttpResponse &AResponse, int AExpected, TAzureResponseInfo &AResponseInfo)
{
    // The record is filled before the comparison, so a caller that gets false can still read the
    // status the service gave.
    assignResponseInfo(outcomeOf(AResponse), AResponseInfo);
    return AResponse.status == AExpected;
}

} // namespace

// ---------------------------------------------------------------- construction

TAzureClient::TAzureClient(TAzureProtocol AProtocol, int AConnectionTimeOut)
{
    FAzureProtocol = AProtocol == apHTTP ? apHTTPS : apHTTP; // so that the setter below takes effect
    SetProtocol(AProtocol);
    FConnectionTimeOut = AConnectionTimeOut;
}

// Delegates first, so the protocol and the time limit are in place before the account data is
// stored.
TAzureClient::TAzureClient(const QString &AAccountName, const QString &AAccountKey, TAzureProtocol AProtocol,
                           int AConnectionTimeOut)
    : TAzureClient(AProtocol, AConnectionTimeOut)
{
    SetAccountName(AAccountName);
    SetAccountKey(AAccountKey);
}

TAzureClient::TAzureClient(const nimbrak::cloud::StorageAccount &AAccount, TAzureProtocol AProtocol,
                           int AConnectionTimeOut)
    : TAzureClient(AAccount.accountName, AAccount.accountKey, AProtocol, AConnectionTimeOut)
{
    // A non-empty endpoint stored here replaces the host that would otherwise be derived from the
    // account name.
    SetBlobEndpoint(AAccount.blobEndpoint);
    SetCaFile(AAccount.caFile);
}

TAzureClient::~TAzureClient() = default;

void TAzureClient::SetAccountName(const QString &AValue)
{
    if (AValue == FAzureAccountName)
        return;
    FAzureAccountName = AValue;
    // Both copies must change together: FAzureAccountName goes into the host name, while the copy
    // in FAzureConnection is the one Send signs with.
    FAzureConnection.accountName = AValue;
}

void TAzureClient::SetAccountKey(const QString &AValue)
{
    if (AValue == FAzureAccountKey)
        return;
    FAzureAccountKey = AValue;
    FAzureConnection.accountKey = AValue;
}

void TAzureClient::SetProtocol(TAzureProtocol AValue)
{
    if (AValue == FAzureProtocol)
        return;
    // This field selects the URL scheme in ServiceEndpoint; the text below is the connection
    // record's copy of the same choice.
    FAzureProtocol = AValue;
    FAzureConnection.protocol = AValue == apHTTPS ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
}

void TAzureClient::SetBlobEndpoint(const QString &AEndpoint)
{
    QString e = AEndpoint.trimmed();
    while (e.endsWith(QLatin1Char('/')))
        e.chop(1);
    FAzureConnection.endpoint = e;
}

QString TAzureClient::ServiceEndpoint() const
{
    // A configured endpoint wins and carries its own scheme, so FAzureProtocol has no effect on
    // the URL in that case.
    if (!FAzureConnection.endpoint.isEmpty())
        return FAzureConnection.endpoint;
    nimbrak::cloud::checkAccountName(FAzureAccountName); // it becomes the host name
    const QString scheme = FAzureProtocol == apHTTPS ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://%2.blob.core.windows.net").arg(scheme, FAzureAccountName);
}

QString TAzureClient::CopySourceAddress(const QString &AContainer, const QString &ABlobName) const
{
    // The name is checked only when it becomes part of the host. The derived address uses https
    // whatever FAzureProtocol says, and ABlobName must arrive already encoded, because it is
    // appended as it stands.
    if (FAzureConnection.endpoint.isEmpty())
        nimbrak::cloud::checkAccountName(FAzureAccountName);
    QString address = FAzureConnection.endpoint.isEmpty()
                          ? QStringLiteral("https://%1.blob.core.windows.net").arg(FAzureAccountName)
                          : FAzureConnection.endpoint;
    // The root container is named, never left out: without it the first folder of a
    // name like "d/a.txt" would be read as the container.
    return address + QLatin1Char('/') + AContainer + QLatin1Char('/') + ABlobName;
}

QByteArray TAzureClient::BlobUrl(const QString &AContainer, const QString &ABlobName,
                                 const QList<QPair<QString, QString>> &AQuery) const
{
    // Names are checked in their plain form, before encoding changes how they look.
    checkNameSegments(AContainer);
    checkNameSegments(ABlobName);
    QByteArray url = ServiceEndpoint().toUtf8() + '/';
    // An empty container gives the account's root address, as ListContainers needs; a blob name
    // passed without a container is left out of the URL.
    if (!AContainer.isEmpty()) {
        url += EncodePath(AContainer);
        if (!ABlobName.isEmpty())
            url += '/' + EncodePath(ABlobName);
    }
    QList<QPair<QString, QString>> query = AQuery;
    // The same number of seconds goes to the service as a query parameter and, in Send, to the
    // transport as its own limit. Zero or less adds no parameter.
    if (FConnectionTimeOut > 0)
        query.append({QStringLiteral("timeout"), QString::number(FConnectionTimeOut)});
    // The first parameter is introduced by "?" and later ones by "&". Values are fully
    // percent-encoded, slashes too: prefix "a/b" with a time limit of 30 gives
    // "?prefix=a%2Fb&timeout=30".
    char sep = '?';
    for (const auto &[name, value] : query) {
        url += sep + name.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
        sep = '&';
    }
    return url;
}

HttpResponse TAzureClient::Send(HttpRequest &ARequest) const
{
    ARequest.timeoutSeconds = FConnectionTimeOut;
    ARequest.caFile = FAzureConnection.caFile;
    // Signing comes directly before sending, so the caller must have set the method, URL and
    // headers by now; a signed header or URL changed afterwards would no longer match the
    // signature. The request is modified in place, which is why it is taken by non-const
    // reference.
    nimbrak::cloud::signBlobRequest(ARequest, FAzureConnection.accountName, FAzureConnection.accountKey);
    return nimbrak::cloud::sendHttp(ARequest);
}

bool TAzureClient::UploadBlob(const QString &AContainer, const QString &ASourceFilePath, const QString &ABlobName,
                              TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    // The file streams from disk through the transport; it is never read whole into memory.
    QFile file(ASourceFilePath);
    // Opened before anything is sent, so an unreadable file ends in an exception and no request.
    // Unlike the stream overload, this one has no try block, and errors from the steps below reach
    // the caller too.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw nimbrak::Error(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(ASourceFilePath, file.errorString()));
    // Without a blob name the source path itself is normalised into one.
    const QString blobName = NormalizeBlobName(ABlobName.isEmpty() ? ASourceFilePath : ABlobName);
    const qint64 length = file.size();
    // A file exactly at the threshold still goes in a single request; only a longer one is split
    // into blocks. The test for a positive length keeps an empty file out of the block path even
    // if the threshold is zero or negative. Blocks are read by path here, so no device is passed.
    if (length > 0 && length > FBlockUploadThreshold)
        return UploadBlocks(container, blobName, ASourceFilePath, nullptr, length, AResponseInfo);
    return UploadFromDevice(container, blobName, &file, length, AResponseInfo);
}

bool TAzureClient::UploadBlob(const QString &AContainer, QIODevice *AStream, const QString &ABlobName,
                              TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    // Set in advance so that the early return for an empty stream reports a failure status
    // although no request was made.
    AResponseInfo.StatusCode = 500;
    // An absent stream has nothing to send, like an empty one.
    if (!AStream || AStream->size() == 0) {
        AResponseInfo.StatusMsg = QStringLiteral("Stream is empty");
        return false;
    }
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    try {
        // The whole content from the stream's start, read while it is sent; the
        // stream is left at its end.
        if (AStream->isSequential())
            throw nimbrak::Error(QStringLiteral("Strumień nie pozwala na odczyt od początku."));
        // A stream that arrives closed is opened here and left open for the caller. Reading from
        // the start needs a seek, hence the refusal of sequential devices above.
        if (!AStream->isOpen() && !AStream->open(QIODevice::ReadOnly))
            throw nimbrak::Error(QStringLiteral("Nie można otworzyć strumienia: %1").arg(AStream->errorString()));
        if (!AStream->seek(0))
            throw nimbrak::Error(QStringLiteral("Nie można przejść na początek strumienia: %1").arg(AStream->errorString()));
        // Measured from the start of the stream, not from the position the caller left it at.
        const qint64 length = AStream->size();
        if (length > FBlockUploadThreshold) {
            // A file is read through a handle of each sending thread; any other
            // device in ranges under a lock.
            QString path;
            // path stays empty unless the device is a named file that can be opened again by that
            // name; an empty path leaves AStream as the source for the blocks.
            if (auto *file = qobject_cast<QFile *>(AStream); file && !file->fileName().isEmpty()) {
                // Data still in this handle's write buffer would be invisible to other handles on
                // the same file, so it is written out before they read.
                if (file->isWritable())
                    file->flush();
                // A trial opening: a file that is open here may no longer be reachable by its
                // name, for example after being removed. The probe closes when this statement
                // ends.
                if (QFile probe(file->fileName()); probe.open(QIODevice::ReadOnly))
                    path = file->fileName();
            }
            const bool ok = UploadBlocks(container, blobName, path, AStream, length, AResponseInfo);
            // Block reads need not leave this stream's position at the end, so it is put there
            // explicitly, for a false result as well as a true one.
            AStream->seek(length);
            return ok;
        }
        return UploadFromDevice(container, blobName, AStream, length, AResponseInfo);
    } catch (const std::exception &e) {
        // From here on the caller sees false and a filled record instead of an exception.
        assignCaughtError(e, AResponseInfo);
        return false;
    }
}

bool TAzureClient::UploadBlobNew(const QString &AContainer, QIODevice *AStream, const QString &ABlobName,
                                 TAzureResponseInfo &AResponseInfo)
{
    return UploadBlob(AContainer, AStream, ABlobName, AResponseInfo);
}

// ---------------------------------------------------------------- downloads

bool TAzureClient::GetBlobInto(const QString &AContainer, const QString &ABlobName, QIODevice *ASink,
                               TAzureResponseInfo &AResponseInfo)
{
    // Shared by the file and device downloads; expects normalised names and an open, writable
    // sink. Errors other than a cancellation pass through to the caller, and each caller decides
    // what to do with them.
    HttpRequest request;
    request.method = "GET";
    request.url = BlobUrl(AContainer, ABlobName, {});
    request.responseSink = ASink;
    qint64 total = 0; // the answer's length; 0 while it is not known
    // The highest amount reported so far, so that progress never runs backwards.
    qint64 shown = 0;
    // Holds what the progress callback threw until the transport has returned and it can be thrown
    // again.
    std::exception_ptr callbackError;
    if (FTransferProgress) {
        // Only a 2xx answer sets the total: the length of an error answer is that of its message,
        // not of the blob. The lambdas capture locals by reference, so the request must not
        // outlive this call.
        request.headReceived = [&total](const HttpResponse &AHead) {
            if (AHead.status >= 200 && AHead.status < 300)
                total = std::max<qint64>(
                    0, nimbrak::cloud::strictInteger(QString::fromLatin1(AHead.header("Content-Length")), 0));
        };
        request.progress = [this, &total, &shown, &callbackError](qint64, qint64 AReceived) {
            // Raised first, then capped: with a total of 1000, received counts of 400, 380 and
            // 1010 are shown as 400, 400 and 1000.
            shown = std::max(shown, AReceived);
            if (total > 0)
                shown = std::min(shown, total);
            // An exception must not cross the transport's C frames: it is carried past them.
            try {
                // The callback's false means stop and is handed on to the transport as its answer.
                return FTransferProgress(shown, total);
            } catch (...) {
                // Returning false stops the transfer as a user's stop would; the stored exception
                // is what later tells the two apart.
                callbackError = std::current_exception();
                return false;
            }
        };
    }
    try {
        const HttpResponse response = Send(request);
        assignResponseInfo(outcomeOf(response), AResponseInfo);
        const bool ok = response.status == 200 || response.status == 206;
        // A whole answer ends at its length, also when the transport's last report
        // came before the last bytes; a stop asked now still makes it a failure.
        if (ok && FTransferProgress) {
            // With an unknown length the amount received serves as the total, so 700 bytes end as
            // 700 of 700 instead of 700 of 0.
            shown = total > 0 ? total : shown;
            if (!FTransferProgress(shown, total > 0 ? total : shown))
                throw nimbrak::cloud::TransferCancelled();
        }
        return ok;
    } catch (const nimbrak::cloud::TransferCancelled &) {
        // Checked first, since a stop caused by a failing callback must surface as that callback's
        // own exception and not as a quiet cancellation.
        if (callbackError)
            std::rethrow_exception(callbackError);
        // Stopped on request: a failure, not an error; what arrived stays in the sink.
        resetResponseInfo(AResponseInfo);
        // The reset matters when the stop came at the final report: the record already held the
        // successful status by then.
        return false;
    }
}

bool TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                const QString &ADestinationFilePath, TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    // A name that cannot be sent says so here, not as an unexplained failure below.
    checkNameSegments(container);
    checkNameSegments(blobName);
    // Opening truncates the target, so it comes after the name checks: a rejected name leaves an
    // existing file untouched. Once opened, the old content is gone even if the request then
    // fails.
    QFile file(ADestinationFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw nimbrak::Error(QStringLiteral("Nie można utworzyć pliku %1: %2").arg(ADestinationFilePath, file.errorString()));
    bool result = false;
    try {
        result = GetBlobInto(container, blobName, &file, AResponseInfo);
    } catch (const std::exception &) {
        // Standard exceptions from the transfer, including ones raised by the progress callback,
        // end as false with a reset record. A failure to create the file is thrown above, outside
        // this block.
        resetResponseInfo(AResponseInfo);
        result = false;
    }
    file.close();
    return result;
}

bool TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                TAzureResponseInfo &AResponseInfo, QBuffer *AStream)
{
    // The cast selects the QIODevice overload; without it the call would resolve to this same
    // method and recurse without end.
    return DownloadBlob(AContainer, ABlobName, AResponseInfo, static_cast<QIODevice *>(AStream));
}

bool TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                TAzureResponseInfo &AResponseInfo, QIODevice *AStream)
{
    resetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    if (!AStream)
        throw nimbrak::Error(QStringLiteral("Brak strumienia na pobierane dane."));
    // Read access is asked for as well, so the caller can read the data back; a device that can
    // only be written is accepted as second choice. The position of a stream that is already open
    // is not moved, so the caller chooses where writing starts.
    if (!AStream->isOpen() && !AStream->open(QIODevice::ReadWrite) && !AStream->open(QIODevice::WriteOnly))
        throw nimbrak::Error(QStringLiteral("Nie można otworzyć strumienia: %1").arg(AStream->errorString()));
    return GetBlobInto(container, blobName, AStream, AResponseInfo);
}

std::unique_ptr<QBuffer> TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                                    TAzureResponseInfo &AResponseInfo)
{
    auto stream = std::make_unique<QBuffer>();
    stream->open(QIODevice::ReadWrite);
    // The bool result is dropped and a buffer is returned either way, so callers must look at
    // AResponseInfo to tell a failed download from an empty blob.
    DownloadBlob(AContainer, ABlobName, AResponseInfo, stream.get());
    // Writing left the position at the end; without this the caller's first read would find
    // nothing.
    stream->seek(0);
    return stream;
}

// ---------------------------------------------------------------- copy, rename, delete

bool TAzureClient::CopyBlob(const QString &ASourceContainer, const QString &ASourceBlobName,
                            const QString &ATargetContainer, const QString &ATargetBlobName,
                            TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    const QString sourceContainer = NormalizeContainerName(ASourceContainer);
    const QString sourceName = NormalizeBlobName(ASourceBlobName);
    const QString targetContainer = NormalizeContainerName(ATargetContainer);
    const QString targetName = NormalizeBlobName(ATargetBlobName);
    try {
        // The service reads the source from this address: encoded as a URL path, as
        // RenameBlob does (a name holding "%" counts as already encoded).
        const QString reference = EncodeSourceReference(sourceName);
        // The check runs on the decoded form, so that a segment written as "%2E%2E" is examined as
        // "..".
        checkNameSegments(QString::fromUtf8(QByteArray::fromPercentEncoding(reference.toUtf8())));
        const QString source = CopySourceAddress(sourceContainer, reference);
        HttpRequest request;
        request.method = "PUT";
        request.url = BlobUrl(targetContainer, targetName, {});
        // The data is not passed through this client: the request has no body, and the service
        // fetches the source itself from the address in this header.
        request.headers = {{"x-ms-copy-source", source.toUtf8()}};
        const HttpResponse response = Send(request);
        // Only 202, the service's acceptance of the copy, counts as success.
        return Answered(response, 202, AResponseInfo);
    } catch (const std::exception &e) {
        assignCaughtError(e, AResponseInfo);
        return false;
    }
}

bool TAzureClient::RenameBlob(const QString &AContainer, const QString &ASourceBlobName,
                              const QString &ATargetBlobName, TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    // CopyBlob encodes its source name too, but a name holding "%" is taken as already encoded, so
    // this early pass is not repeated on it. For "a%20b.txt" the blob copied, and later deleted,
    // is "a b.txt".
    const QString reference = EncodeSourceReference(ASourceBlobName);
    // The order protects the data: the source is deleted only after a copy request that succeeded,
    // and a failed one leaves it where it was.
    if (!CopyBlob(AContainer, reference, AContainer, ATargetBlobName, AResponseInfo))
        return false;
    // A name with "%" went into the copy as already encoded, so the service read the
    // blob its decoded form names; that blob, and no other, is the one to delete.
    const QString copied = ASourceBlobName.contains(QLatin1Char('%'))
                               ? QString::fromUtf8(QByteArray::fromPercentEncoding(ASourceBlobName.toUtf8()))
                               : ASourceBlobName;
    // Source and target the same blob: the copy put it onto itself, and deleting the
    // source now would delete the only copy. It already has the target name.
    if (NormalizeBlobName(copied) == NormalizeBlobName(ATargetBlobName))
        return true;
    // The result and the record now describe the deletion. A false from here means the copy was
    // accepted but the source was not removed, so both names may exist.
    return DeleteBlob(AContainer, copied, AResponseInfo);
}

bool TAzureClient::DeleteBlob(const QString &AContainer, const QString &ABlobName, TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    HttpRequest request;
    request.method = "DELETE";
    request.url = BlobUrl(container, blobName, {});
    // The service refuses to delete a blob that has snapshots unless told what to do with them;
    // this removes them together with the blob.
    request.headers = {{"x-ms-delete-snapshots", "include"}};
    const HttpResponse response = Send(request);
    // No try block here: errors raised while building or sending the request reach the caller,
    // RenameBlob included.
    return Answered(response, 202, AResponseInfo);
}

// ---------------------------------------------------------------- listings

TAzureClient::ListPage TAzureClient::ListBlobsPage(const QString &AContainer, const QString &APrefix,
                                                   const QString &ADelimiter, int AMaxResults,
                                                   const QString &AMarker, TAzureResponseInfo &AResponseInfo)
{
    // Fetches one page. The container name is used as given, so callers normalise it first.
    QList<QPair<QString, QString>> query = {{QStringLiteral("restype"), QStringLiteral("container")},
                                            {QStringLiteral("comp"), QStringLiteral("list")}};
    if (!APrefix.isEmpty())
        query.append({QStringLiteral("prefix"), APrefix});
    if (!ADelimiter.isEmpty())
        query.append({QStringLiteral("delimiter"), ADelimiter});
    query.append({QStringLiteral("maxresults"), QString::number(AMaxResults)});
    // The marker comes from the previous page and is absent on the first request, which starts the
    // listing from the beginning.
    if (!AMarker.isEmpty())
        query.append({QStringLiteral("marker"), AMarker});

    HttpRequest request;
    request.method = "GET";
    request.url = BlobUrl(AContainer, {}, query);
    const HttpResponse response = Send(request);
    assignResponseInfo(outcomeOf(response), AResponseInfo);

    // The empty page has no next marker either, so a failed request also ends the paging loop.
    if (response.status != 200)
        return {};
    return ParseBlobListPage(response.body);
}

QList<TAzureBlobObject> TAzureClient::ListBlobsPaged(const QString &AContainer, const QString &ABlobsStartWith,
                                                     bool ARecursive, TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    QList<TAzureBlobObject> result;
    QString marker;
    const QString container = NormalizeContainerName(AContainer);
    // With "/" the service folds deeper names into prefixes, which become folder entries below;
    // without a delimiter it returns the blobs of all levels.
    const QString delimiter = ARecursive ? QString() : QStringLiteral("/");
    int pages = 0;
    do {
        // Counted before the request, so exactly kMaxListPages pages can be read. Needing one more
        // throws, and the entries gathered so far are not returned.
        if (++pages > nimbrak::cloud::kMaxListPages)
            throw TooManyPages(nimbrak::cloud::kMaxListPages);
        const ListPage page = ListBlobsPage(container, ABlobsStartWith, delimiter, 100, marker, AResponseInfo);
        marker = page.nextMarker;
        for (const QString &prefix : page.prefixes) {
            QString name = prefix;
            if (name.endsWith(QLatin1Char('/')))
                name = RemoveLastChar(name);
            TAzureBlobObject folder;
            // Keeps only the last part of the path: prefix "a/b/" is cut to "a/b" and becomes "b".
            // When no slash is left, lastIndexOf gives -1 and mid(0) keeps the whole name.
            folder.Name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            folder.IsDir = true;
            result.append(folder);
        }
        // Within each page folders come before blobs, so a listing of several pages is not sorted
        // by kind as a whole.
        result.append(page.blobs);
    } while (!marker.isEmpty() && AResponseInfo.StatusCode == 200);
    // If a later page fails, the entries of the earlier pages are still returned; AResponseInfo
    // holds the last status and shows whether the list is complete.
    return result;
}

QList<TAzureBlobObject> TAzureClient::ListBlobs(const QString &AContainer, const QString &ABlobsStartWith,
                                                bool ARecursive, TAzureResponseInfo &AResponseInfo)
{
    return ListBlobsPaged(AContainer, ABlobsStartWith, ARecursive, AResponseInfo);
}

QStringList TAzureClient::ListBlobsNames(const QString &AContainer, const QString &ABlobsStartWith, bool ARecursive,
                                         TAzureResponseInfo &AResponseInfo)
{
    QStringList names;
    // Folder entries contribute their short names alongside the blobs, and nothing in the
    // resulting list tells them apart.
    for (const TAzureBlobObject &entry : ListBlobsPaged(AContainer, ABlobsStartWith, ARecursive, AResponseInfo))
        names.append(entry.Name);
    return names;
}

bool TAzureClient::ExistsObject(const QString &AContainer, const QString &ABlobName)
{
    TAzureResponseInfo info;
    // The name serves as a prefix, which also matches longer names such as "a.txt.bak" for
    // "a.txt"; the exact comparison below decides. A failed listing gives false, the same answer
    // as for a missing blob.
    const QStringList names = ListBlobsNames(AContainer, ABlobName, false, info);
    return info.StatusCode == 200 && names.contains(ABlobName, Qt::CaseSensitive);
}

bool TAzureClient::ExistsFolder(const QString &AContainer, const QString &AFolderName)
{
    // The closing slash keeps a neighbour out: for "docs" the prefix is "docs/", which
    // "docs2/a.txt" does not match.
    const QString prefix = AFolderName.endsWith(QLatin1Char('/')) ? AFolderName : AFolderName + QLatin1Char('/');
    TAzureResponseInfo info;
    // One entry is enough to prove the folder exists, so a single result is requested and no
    // further page is followed.
    const ListPage page = ListBlobsPage(NormalizeContainerName(AContainer), prefix, QStringLiteral("/"), 1, {}, info);
    return info.StatusCode == 200 && (!page.prefixes.isEmpty() || !page.blobs.isEmpty());
}

// ---------------------------------------------------------------- containers

void TAzureClient::ListContainers(const QString &AStorageAccountName, TAzureResponseInfo &AResponseInfo,
                                  QStringList &AContainerList)
{
    resetResponseInfo(AResponseInfo);
    QString marker;
    int pages = 0;
    do {
        if (++pages > nimbrak::cloud::kMaxListPages)
            throw TooManyPages(nimbrak::cloud::kMaxListPages);
        QList<QPair<QString, QString>> query = {{QStringLiteral("comp"), QStringLiteral("list")}};
        // Despite its name the argument filters by the beginning of the container name; empty
        // lists the containers of the whole account.
        if (!AStorageAccountName.isEmpty())
            query.append({QStringLiteral("prefix"), AStorageAccountName});
        if (!marker.isEmpty())
            query.append({QStringLiteral("marker"), marker});
        HttpRequest request;
        request.method = "GET";
        request.url = BlobUrl({}, {}, query);
        const HttpResponse response = Send(request);
        assignResponseInfo(outcomeOf(response), AResponseInfo);
        // Cleared once it has been sent, so a marker from the previous page cannot be mistaken for
        // a new one; the parser fills it again if more pages follow.
        marker.clear();
        if (response.status != 200)
            break;

        // Names are added to whatever the caller's list already holds; it is not emptied first,
        // and pages read before a failure stay in it.
        AContainerList.append(ParseContainerListPage(response.body, marker));
    } while (!marker.isEmpty() && AResponseInfo.StatusCode == 200);
}

bool TAzureClient::ExistsContainer(const QString &AContainer)
{
    TAzureResponseInfo info;
    QStringList names;
    // The name acts as a prefix here, so "log" also brings back "logs"; the exact comparison below
    // settles it.
    ListContainers(AContainer, info, names);
    return info.StatusCode == 200 && names.contains(AContainer, Qt::CaseSensitive);
}

bool TAzureClient::CreateContainer(const QString &AContainer, TBlobPublicAccess APublicAccess,
                                   TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    // Without a name the URL would address the account instead of a container, so nothing is sent
    // and the record stays as reset.
    if (AContainer.isEmpty())
        return false;
    HttpRequest request;
    request.method = "PUT";
    request.url = BlobUrl(AContainer, {}, {{QStringLiteral("restype"), QStringLiteral("container")}});
    // Other access values add no header, and the service then creates a private container.
    if (APublicAccess == bpaContainer)
        request.headers.emplaceBack("x-ms-blob-public-access", "container");
    else if (APublicAccess == bpaBlob)
        request.headers.emplaceBack("x-ms-blob-public-access", "blob");
    const HttpResponse response = Send(request);
    // Only 201 counts, so a container that already exists gives false, with the service's conflict
    // status in the record.
    return Answered(response, 201, AResponseInfo);
}

bool TAzureClient::DeleteContainer(const QString &AContainer, TAzureResponseInfo &AResponseInfo)
{
    resetResponseInfo(AResponseInfo);
    // The same guard as in CreateContainer: an empty name must not turn into a request on the
    // account's root.
    if (AContainer.isEmpty())
        return false;
    HttpRequest request;
    request.method = "DELETE";
    request.url = BlobUrl(AContainer, {}, {{QStringLiteral("restype"), QStringLiteral("container")}});
    const HttpResponse response = Send(request);
    // The service answers 202 once it has accepted the deletion, which it may finish later, so the
    // same name may not be free again at once.
    return Answered(response, 202, AResponseInfo);
}
