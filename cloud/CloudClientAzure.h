#pragma once

// Unit Cloud.Client.Azure: the program's client of the blob service of one storage
// account, with Shared Key authorisation over the HTTP transport.

#include "StorageAccount.h"

#include <QBuffer>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

namespace nimbrak::cloud {
struct HttpRequest;
struct HttpResponse;
} // namespace nimbrak::cloud

enum TAzureProtocol { apHTTP, apHTTPS };

// Public read access of a new container.
enum TBlobPublicAccess { bpaPrivate, bpaContainer, bpaBlob };

// Outcome of an operation's last request. A refusal by the service never throws: the
// operation gives false (or an empty result) and this holds the answer. No answer at
// all (and a local file that cannot be opened) throws nimbrak::Error, except where an
// operation catches it itself: the stream upload and CopyBlob (status 500 and the
// error's message), the download to a file (status 0).
struct TAzureResponseInfo {
    qint32 StatusCode = 0; // 0: no answer recorded; 500: the operation caught an error or refused an empty stream
    QString StatusMsg;     // the answer's reason phrase, or the caught error's message
};

// One entry of a blob listing.
class TAzureBlobObject {
public:
    QString Name;           // a blob's full name, or a folder's last name
    qint64 Size = 0;
    bool IsDir = false;
    QDateTime LastModified; // GMT as the service wrote it; null stands for "zero" (folders, unreadable dates)
};

class TAzureClient {
public:
    // A client without account: AccountName and AccountKey must be set before the first operation.
    TAzureClient(TAzureProtocol AProtocol, int AConnectionTimeOut);
    TAzureClient(const QString &AAccountName, const QString &AAccountKey, TAzureProtocol AProtocol,
                 int AConnectionTimeOut);
    // The installation's account: its blob endpoint (Azure, the emulator or a private
    // endpoint, used as given, scheme included) and its extra trusted CA bundle.
    TAzureClient(const nimbrak::cloud::StorageAccount &AAccount, TAzureProtocol AProtocol, int AConnectionTimeOut);
    virtual ~TAzureClient();

    TAzureClient(const TAzureClient &) = delete;
    TAzureClient &operator=(const TAzureClient &) = delete;

    QString AccountName() const { return FAzureAccountName; }
    void SetAccountName(const QString &AValue);
    QString AccountKey() const { return FAzureAccountKey; }
    void SetAccountKey(const QString &AValue);
    TAzureProtocol Protocol() const { return FAzureProtocol; }
    void SetProtocol(TAzureProtocol AValue);
    int ConnectionTimeOut() const { return FConnectionTimeOut; }
    void SetConnectionTimeOut(int AValue) { FConnectionTimeOut = AValue; }

    // Blob endpoint override without a trailing "/"; empty: the account's default endpoint.
    QString BlobEndpoint() const { return FAzureConnection.endpoint; }
    void SetBlobEndpoint(const QString &AEndpoint);
    // The endpoint requests go to: the override as given, else the account's default
    // endpoint with the scheme of Protocol.
    QString ServiceEndpoint() const;
    // Where CopyBlob tells the service to read from: the account's default endpoint over
    // HTTPS whatever Protocol says, or the override as given (an emulator or private
    // endpoint may not speak HTTPS); the root container is always named ("$root"). The
    // name is used as passed, not encoded.
    QString CopySourceAddress(const QString &AContainer, const QString &ABlobName) const;
    // Extra trusted CA bundle added to the system's trust; empty: the system's trust only.
    QString CaFile() const { return FAzureConnection.caFile; }
    void SetCaFile(const QString &ACaFile) { FAzureConnection.caFile = ACaFile; }

    // Progress of each following upload and download as a whole: bytes done of the
    // total, never going back and never past the total. Called on the thread that
    // runs the operation (for a block upload, on any of its sending threads, one
    // call at a time). Returning false stops the transfer; the operation then fails
    // and, for an upload, leaves no blob. An upload asks once more just before it
    // becomes final (before the last byte of a single Put Blob goes out, before the
    // block list is sent); after that answer it is no longer stopped and ends as the
    // service answers. A download's total is the answer's length, 0 until it is known.
    using TTransferProgress = std::function<bool(qint64 ADone, qint64 ATotal)>;
    void SetTransferProgress(TTransferProgress AProgress) { FTransferProgress = std::move(AProgress); }
    // Uploads larger than this go up as blocks (Put Block, then Put Block List) with
    // a few in flight; up to it, as one Put Blob.
    static constexpr qint64 kDefaultBlockUploadThreshold = 256LL * 1024 * 1024;
    qint64 BlockUploadThreshold() const { return FBlockUploadThreshold; }
    void SetBlockUploadThreshold(qint64 ABytes) { FBlockUploadThreshold = ABytes; }
    // Size of each block of a block upload (the last one may be shorter), and how
    // many go up at once. A file too large for the service's 50 000 blocks at this
    // size gets larger blocks.
    static constexpr qint64 kDefaultBlockSize = 8LL * 1024 * 1024;
    static constexpr int kBlockUploadThreads = 4;
    qint64 BlockSize() const { return FBlockSize; }
    void SetBlockSize(qint64 ABytes) { FBlockSize = ABytes; }

    // Blob operations.
    bool UploadBlob(const QString &AContainer, const QString &ASourceFilePath, const QString &ABlobName,
                    TAzureResponseInfo &AResponseInfo);
    bool UploadBlob(const QString &AContainer, QIODevice *AStream, const QString &ABlobName,
                    TAzureResponseInfo &AResponseInfo);
    bool UploadBlobNew(const QString &AContainer, QIODevice *AStream, const QString &ABlobName,
                       TAzureResponseInfo &AResponseInfo);
    bool DownloadBlob(const QString &AContainer, const QString &ABlobName, const QString &ADestinationFilePath,
                      TAzureResponseInfo &AResponseInfo);
    bool DownloadBlob(const QString &AContainer, const QString &ABlobName, TAzureResponseInfo &AResponseInfo,
                      QBuffer *AStream);
    bool DownloadBlob(const QString &AContainer, const QString &ABlobName, TAzureResponseInfo &AResponseInfo,
                      QIODevice *AStream);
    // A new memory stream, positioned at its start; success only in AResponseInfo.
    std::unique_ptr<QBuffer> DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                          TAzureResponseInfo &AResponseInfo);
    bool CopyBlob(const QString &ASourceContainer, const QString &ASourceBlobName, const QString &ATargetContainer,
                  const QString &ATargetBlobName, TAzureResponseInfo &AResponseInfo);
    bool RenameBlob(const QString &AContainer, const QString &ASourceBlobName, const QString &ATargetBlobName,
                    TAzureResponseInfo &AResponseInfo);
    bool DeleteBlob(const QString &AContainer, const QString &ABlobName, TAzureResponseInfo &AResponseInfo);

    // Listings, existence tests and containers.
    bool ExistsObject(const QString &AContainer, const QString &ABlobName);
    bool ExistsFolder(const QString &AContainer, const QString &AFolderName);
    QList<TAzureBlobObject> ListBlobs(const QString &AContainer, const QString &ABlobsStartWith, bool ARecursive,
                                      TAzureResponseInfo &AResponseInfo);
    QStringList ListBlobsNames(const QString &AContainer, const QString &ABlobsStartWith, bool ARecursive,
                               TAzureResponseInfo &AResponseInfo);
    bool ExistsContainer(const QString &AContainer);
    bool CreateContainer(const QString &AContainer, TBlobPublicAccess APublicAccess,
                         TAzureResponseInfo &AResponseInfo);
    bool DeleteContainer(const QString &AContainer, TAzureResponseInfo &AResponseInfo);
    static QString RemoveLastChar(const QString &AText);
    void ListContainers(const QString &AStorageAccountName, TAzureResponseInfo &AResponseInfo,
                        QStringList &AContainerList);

    // Pure helpers of the operations above.
    static QString NormalizeContainerName(const QString &AName);
    static QString NormalizeBlobName(const QString &AName);
    static int MonthNumber(const QString &AText);
    static QDateTime ParseLastModified(const QString &AText);
    // A blob name as a copy source reference: left alone when it holds "%", else
    // percent-encoded as a URL path ("/" kept).
    static QString EncodeSourceReference(const QString &AName);
    // A name as a URL path: everything but unreserved characters and "/" percent-encoded (UTF-8).
    static QByteArray EncodePath(const QString &AName);

    // One page of a listing as the service sent it; the readers throw
    // nimbrak::Error on a body that is not such a listing.
    struct ListPage {
        QStringList prefixes; // BlobPrefix names as received
        QList<TAzureBlobObject> blobs;
        QString nextMarker;
    };
    static ListPage ParseBlobListPage(const QByteArray &ABody);
    // Container names of one page; ANextMarker gets the page's continuation marker.
    static QStringList ParseContainerListPage(const QByteArray &ABody, QString &ANextMarker);

private:
    struct ConnectionSettings {
        QString accountName;
        QString accountKey;
        QString protocol; // "HTTPS" or "HTTP"
        QString endpoint; // override, or empty
        QString caFile;
    };

    QByteArray BlobUrl(const QString &AContainer, const QString &ABlobName,
                       const QList<QPair<QString, QString>> &AQuery) const;
    nimbrak::cloud::HttpResponse Send(nimbrak::cloud::HttpRequest &ARequest) const;
    bool UploadFromDevice(const QString &AContainer, const QString &ABlobName, QIODevice *ASource, qint64 ALength,
                          TAzureResponseInfo &AResponseInfo);
    // Put Block for each block from a few threads, then Put Block List. The blocks are
    // read from the file APath (a handle per thread) or, when APath is empty, from
    // AShared under a lock.
    bool UploadBlocks(const QString &AContainer, const QString &ABlobName, const QString &APath,
                      QIODevice *AShared, qint64 ALength, TAzureResponseInfo &AResponseInfo);
    bool GetBlobInto(const QString &AContainer, const QString &ABlobName, QIODevice *ASink,
                     TAzureResponseInfo &AResponseInfo);
    ListPage ListBlobsPage(const QString &AContainer, const QString &APrefix, const QString &ADelimiter,
                           int AMaxResults, const QString &AMarker, TAzureResponseInfo &AResponseInfo);
    QList<TAzureBlobObject> ListBlobsPaged(const QString &AContainer, const QString &ABlobsStartWith,
                                           bool ARecursive, TAzureResponseInfo &AResponseInfo);

    ConnectionSettings FAzureConnection;
    QString FAzureAccountName;
    QString FAzureAccountKey;
    TAzureProtocol FAzureProtocol = apHTTPS;
    qint32 FConnectionTimeOut = 30;
    TTransferProgress FTransferProgress;
    qint64 FBlockUploadThreshold = kDefaultBlockUploadThreshold;
    qint64 FBlockSize = kDefaultBlockSize;
};
