#include "CloudClientAzure.h"

#include "Error.h"
#include "HttpTransport.h"
#include "SharedKeyBlob.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using nimbrak::cloud::HttpRequest;
using nimbrak::cloud::HttpResponse;

namespace {

void AssignResponseInfo(const HttpResponse &AResponse, TAzureResponseInfo &AResponseInfo)
{
    AResponseInfo.StatusCode = AResponse.status;
    AResponseInfo.StatusMsg = QString::fromLatin1(AResponse.reason);
}

void ResetResponseInfo(TAzureResponseInfo &AResponseInfo)
{
    AResponseInfo.StatusCode = 0;
    AResponseInfo.StatusMsg.clear();
}

// Listings follow continuation markers this far and no further: a million blobs in
// pages of 100, far beyond the program's container, and a peer that keeps sending
// markers cannot keep a listing going for ever.
constexpr int kMaxListPages = 10000;

nimbrak::Error TooManyPages(int APages)
{
    return nimbrak::Error(
        QStringLiteral("Lista usługi Azure Storage nie kończy się: usługa zapowiada kolejne "
                       "strony po %1 stronach. Odczyt przerwano.")
            .arg(APages));
}

// Only the digits a date field has; fallback for anything else, a sign included.
qint64 Digits(const QString &AText, qint64 AFallback)
{
    if (AText.isEmpty())
        return AFallback;
    qint64 value = 0;
    for (const QChar c : AText) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return AFallback;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// "." and ".." path segments would be folded away by the HTTP stack after the
// request was signed (or by the service), so another name than the one signed
// would be addressed: such names are refused before anything is sent.
void CheckNameSegments(const QString &AName)
{
    for (const QStringView segment : QStringView(AName).split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw nimbrak::Error(
                QStringLiteral("Nazwa \"%1\" zawiera człon \".\" albo \"..\" (między znakami "
                               "\"/\"), którego usługa Azure Storage nie przyjmuje w nazwie obiektu.")
                    .arg(AName));
    }
}

// A whole decimal number with an optional sign and nothing around it; fallback otherwise.
qint64 StrictInteger(const QString &AText, qint64 AFallback)
{
    if (AText.isEmpty())
        return AFallback;
    int i = (AText[0] == QLatin1Char('-') || AText[0] == QLatin1Char('+')) ? 1 : 0;
    if (i == AText.size())
        return AFallback;
    for (int j = i; j < AText.size(); ++j) {
        if (AText[j] < QLatin1Char('0') || AText[j] > QLatin1Char('9'))
            return AFallback;
    }
    bool ok = false;
    const qint64 value = AText.toLongLong(&ok, 10);
    return ok ? value : AFallback;
}

// The service's own words on a refusal: the reason phrase, then the status, the
// x-ms-error-code and the first line of the error body's Message where they add to it.
QString ServiceReason(const HttpResponse &AResponse)
{
    const QString reason = QString::fromLatin1(AResponse.reason);
    QString detail = QStringLiteral("HTTP %1").arg(AResponse.status);
    const QByteArray code = AResponse.header("x-ms-error-code");
    if (!code.isEmpty())
        detail += QStringLiteral(", ") + QString::fromLatin1(code);
    QXmlStreamReader xml(AResponse.body);
    QString message;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Error"))
            continue;
        if (xml.name() == QLatin1String("Message")) {
            message = xml.readElementText().section(QLatin1Char('\n'), 0, 0).trimmed();
            break;
        }
        xml.skipCurrentElement();
    }
    if (!message.isEmpty() && message != reason)
        detail += QStringLiteral(": ") + message;
    return reason.isEmpty() ? detail : QStringLiteral("%1 (%2)").arg(reason, detail);
}

// A range of a device that other threads read too: every read seeks and reads under
// the shared lock, so each block sees its own bytes whatever the others do.
class SharedRangeReader : public QIODevice {
public:
    SharedRangeReader(QIODevice *AShared, std::mutex *ALock) : FShared(AShared), FLock(ALock)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override
    {
        std::lock_guard<std::mutex> guard(*FLock);
        return FShared->size();
    }
    bool seek(qint64 APos) override
    {
        if (!QIODevice::seek(APos))
            return false;
        FPos = APos;
        return true;
    }

protected:
    qint64 readData(char *AData, qint64 AMax) override
    {
        std::lock_guard<std::mutex> guard(*FLock);
        if (!FShared->seek(FPos)) {
            setErrorString(FShared->errorString());
            return -1;
        }
        const qint64 got = FShared->read(AData, AMax);
        if (got < 0)
            setErrorString(FShared->errorString());
        else
            FPos += got;
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *FShared;
    std::mutex *FLock;
    qint64 FPos = 0;
};

// The body of a single Put Blob with its last byte held back until the caller's
// progress callback has had the last word: the service stores no blob whose body it
// has not received whole, so a stop answered then still leaves none.
class LastWordSource : public QIODevice {
public:
    LastWordSource(QIODevice *ASource, qint64 ALength, std::function<bool()> ALastWord)
        : FSource(ASource), FStart(ASource->pos()), FLength(ALength), FLastWord(std::move(ALastWord))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return FLength; }
    // A source that runs short says so as the source itself would.
    bool atEnd() const override { return FPos >= FLength || FSource->atEnd(); }
    bool seek(qint64 APos) override
    {
        if (APos < 0 || APos > FLength || !FSource->seek(FStart + APos) || !QIODevice::seek(APos))
            return false;
        FPos = APos;
        return true;
    }

protected:
    qint64 readData(char *AData, qint64 AMax) override
    {
        qint64 want = std::min(AMax, FLength - FPos);
        if (want <= 0)
            return 0;
        if (FPos + want == FLength && !FReleased) {
            if (want > 1) {
                --want; // the last byte goes in a read of its own
            } else if (FLastWord()) {
                FReleased = true;
            } else {
                setErrorString(QStringLiteral("przerwano"));
                return -1;
            }
        }
        const qint64 got = FSource->read(AData, want);
        if (got < 0)
            setErrorString(FSource->errorString());
        else
            FPos += got;
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *FSource;
    qint64 FStart;
    qint64 FLength;
    std::function<bool()> FLastWord;
    qint64 FPos = 0;
    bool FReleased = false;
};

// The service keeps at most this many blocks of one blob.
constexpr qint64 kMaxBlocks = 50000;

// Block ids of one blob must all have the same length: Base64 of a zero-padded counter.
QByteArray BlockId(qint64 AIndex)
{
    return QByteArray::number(AIndex).rightJustified(6, '0').toBase64();
}

} // namespace

// ---------------------------------------------------------------- construction

TAzureClient::TAzureClient(TAzureProtocol AProtocol, int AConnectionTimeOut)
{
    FAzureProtocol = AProtocol == apHTTP ? apHTTPS : apHTTP; // so that the setter below takes effect
    SetProtocol(AProtocol);
    FConnectionTimeOut = AConnectionTimeOut;
}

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
    SetBlobEndpoint(AAccount.blobEndpoint);
    SetCaFile(AAccount.caFile);
}

TAzureClient::~TAzureClient() = default;

void TAzureClient::SetAccountName(const QString &AValue)
{
    if (AValue == FAzureAccountName)
        return;
    FAzureAccountName = AValue;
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

// ---------------------------------------------------------------- helpers

QString TAzureClient::NormalizeContainerName(const QString &AName)
{
    return AName.isEmpty() ? QStringLiteral("$root") : AName;
}

QString TAzureClient::NormalizeBlobName(const QString &AName)
{
    return AName.startsWith(QLatin1Char('/')) ? AName.mid(1) : AName;
}

QString TAzureClient::RemoveLastChar(const QString &AText)
{
    return AText.isEmpty() ? AText : AText.left(AText.size() - 1);
}

int TAzureClient::MonthNumber(const QString &AText)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (AText.compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

QDateTime TAzureClient::ParseLastModified(const QString &AText)
{
    if (AText.isEmpty())
        return {};
    int p = 0; // 0-based position of the first decimal digit
    while (p < AText.size() && !(AText[p] >= QLatin1Char('0') && AText[p] <= QLatin1Char('9')))
        ++p;
    if (p == AText.size())
        return {};
    auto field = [&](int offset, int width) { return AText.mid(p + offset, width); };
    const qint64 day = Digits(field(0, 2), 0);
    const int month = MonthNumber(field(3, 3));
    const qint64 year = Digits(field(7, 4), 0);
    const qint64 hour = Digits(field(12, 2), 99);
    const qint64 minute = Digits(field(15, 2), 99);
    const qint64 second = Digits(field(18, 2), 99);
    if (day == 0 || year == 0 || month == 0 || hour == 99 || minute == 99 || second == 99)
        return {};
    if (!QDate::isValid(int(year), month, int(day)) || !QTime::isValid(int(hour), int(minute), int(second)))
        return {};
    return QDateTime(QDate(int(year), month, int(day)), QTime(int(hour), int(minute), int(second)), Qt::UTC);
}

QByteArray TAzureClient::EncodePath(const QString &AName)
{
    return AName.toUtf8().toPercentEncoding("/-._~");
}

QString TAzureClient::EncodeSourceReference(const QString &AName)
{
    if (AName.contains(QLatin1Char('%')))
        return AName;
    // "?" is encoded too: left bare it would end the path and copy another blob.
    static const QByteArray special = "*<>#%\"{}|\\^[]`+?";
    const QByteArray utf8 = AName.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 128 || special.contains(ch)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return QString::fromLatin1(out);
}

QString TAzureClient::ServiceEndpoint() const
{
    if (!FAzureConnection.endpoint.isEmpty())
        return FAzureConnection.endpoint;
    nimbrak::cloud::checkAccountName(FAzureAccountName); // it becomes the host name
    const QString scheme = FAzureProtocol == apHTTPS ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://%2.blob.core.windows.net").arg(scheme, FAzureAccountName);
}

QString TAzureClient::CopySourceAddress(const QString &AContainer, const QString &ABlobName) const
{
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
    CheckNameSegments(AContainer);
    CheckNameSegments(ABlobName);
    QByteArray url = ServiceEndpoint().toUtf8() + '/';
    if (!AContainer.isEmpty()) {
        url += EncodePath(AContainer);
        if (!ABlobName.isEmpty())
            url += '/' + EncodePath(ABlobName);
    }
    QList<QPair<QString, QString>> query = AQuery;
    if (FConnectionTimeOut > 0)
        query.append({QStringLiteral("timeout"), QString::number(FConnectionTimeOut)});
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
    nimbrak::cloud::signBlobRequest(ARequest, FAzureConnection.accountName, FAzureConnection.accountKey);
    return nimbrak::cloud::sendHttp(ARequest);
}

// ---------------------------------------------------------------- uploads

bool TAzureClient::UploadFromDevice(const QString &AContainer, const QString &ABlobName, QIODevice *ASource,
                                    qint64 ALength, TAzureResponseInfo &AResponseInfo)
{
    HttpRequest request;
    request.method = "PUT";
    request.url = BlobUrl(AContainer, ABlobName, {});
    request.headers = {{"x-ms-blob-type", "BlockBlob"}};
    request.bodySource = ASource;
    request.bodyLength = ALength;

    std::unique_ptr<LastWordSource> guarded;
    std::exception_ptr callbackError;
    bool stopped = false;  // the callback asked to stop before the last byte went out
    bool released = false; // the last byte is out: from here on the upload is not stopped
    qint64 shown = 0;
    // An exception must not cross the transport's C frames: it is carried past them.
    auto ask = [&]() {
        try {
            return FTransferProgress(shown, ALength);
        } catch (...) {
            if (!callbackError)
                callbackError = std::current_exception();
            return false;
        }
    };
    if (FTransferProgress) {
        guarded = std::make_unique<LastWordSource>(ASource, ALength, [&] {
            released = ask();
            stopped = !released;
            return released;
        });
        request.bodySource = guarded.get();
        // A re-sent request counts from 0 again: what the caller sees only rises.
        request.progress = [&](qint64 sent, qint64) {
            shown = std::clamp(sent, shown, ALength);
            if (released) {
                ask();
                return true;
            }
            stopped = !ask();
            return !stopped;
        };
    }
    try {
        const HttpResponse response = Send(request);
        if (callbackError)
            std::rethrow_exception(callbackError);
        AssignResponseInfo(response, AResponseInfo);
        return response.status == 201;
    } catch (const nimbrak::cloud::TransportError &) {
        if (callbackError)
            std::rethrow_exception(callbackError);
        if (stopped)
            throw nimbrak::cloud::TransferCancelled();
        throw;
    }
}

bool TAzureClient::UploadBlocks(const QString &AContainer, const QString &ABlobName, const QString &APath,
                                QIODevice *AShared, qint64 ALength, TAzureResponseInfo &AResponseInfo)
{
    const qint64 blockSize = std::max({FBlockSize, qint64(1), (ALength + kMaxBlocks - 1) / kMaxBlocks});
    const qint64 count = (ALength + blockSize - 1) / blockSize;
    const QByteArray listUrl =
        BlobUrl(AContainer, ABlobName, {{QStringLiteral("comp"), QStringLiteral("blocklist")}});

    std::mutex sharedLock; // guards AShared
    std::mutex lock;       // guards everything below, and serialises the progress calls
    std::atomic<bool> stop{false};
    std::atomic<qint64> next{0};
    std::exception_ptr error;                  // the first failure, when it was an error
    std::optional<TAzureResponseInfo> refusal; // the first failure, when the service refused a block
    std::vector<qint64> sent(size_t(count), 0);
    qint64 sentTotal = 0;
    qint64 shown = 0;

    // Only the first failure counts: the others are the blocks it stopped.
    auto fail = [&](std::exception_ptr AError, std::optional<TAzureResponseInfo> ARefusal) {
        std::lock_guard<std::mutex> guard(lock);
        if (!stop) {
            error = AError;
            refusal = ARefusal;
        }
        stop = true;
    };
    // Called with the lock held.
    auto report = [&]() -> bool {
        if (!FTransferProgress)
            return true;
        bool go = false;
        try {
            go = FTransferProgress(shown, ALength);
        } catch (...) {
            if (!stop)
                error = std::current_exception();
            stop = true;
            return false;
        }
        if (!go && !stop) {
            error = std::make_exception_ptr(nimbrak::cloud::TransferCancelled());
            stop = true;
        }
        return go;
    };

    auto sendBlocks = [&]() {
        try {
            std::unique_ptr<QIODevice> reader;
            if (APath.isEmpty()) {
                reader = std::make_unique<SharedRangeReader>(AShared, &sharedLock);
            } else {
                auto file = std::make_unique<QFile>(APath);
                if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    throw nimbrak::Error(
                        QStringLiteral("Nie można otworzyć pliku %1: %2").arg(APath, file->errorString()));
                reader = std::move(file);
            }
            for (qint64 i = next++; i < count && !stop; i = next++) {
                const qint64 offset = i * blockSize;
                const qint64 length = std::min(blockSize, ALength - offset);
                if (!reader->seek(offset))
                    throw nimbrak::Error(QStringLiteral("Nie można odczytać danych do wysłania: %1")
                                             .arg(reader->errorString()));
                HttpRequest request;
                request.method = "PUT";
                request.url = BlobUrl(AContainer, ABlobName,
                                      {{QStringLiteral("comp"), QStringLiteral("block")},
                                       {QStringLiteral("blockid"), QString::fromLatin1(BlockId(i))}});
                request.bodySource = reader.get();
                request.bodyLength = length;
                // Every block's bytes count once: a block sent again after a dropped
                // connection starts from 0 and adds nothing until it passes its best.
                request.progress = [&, i, length](qint64 ASent, qint64) {
                    if (stop)
                        return false;
                    std::lock_guard<std::mutex> guard(lock);
                    if (stop)
                        return false;
                    const qint64 now = std::min(ASent, length);
                    if (now > sent[size_t(i)]) {
                        sentTotal += now - sent[size_t(i)];
                        sent[size_t(i)] = now;
                    }
                    shown = std::clamp(sentTotal, shown, ALength);
                    return report();
                };
                const HttpResponse response = Send(request);
                if (response.status != 201) {
                    fail(nullptr, TAzureResponseInfo{response.status, ServiceReason(response)});
                    return;
                }
            }
        } catch (...) {
            fail(std::current_exception(), std::nullopt);
        }
    };

    {
        std::vector<std::jthread> senders;
        try {
            for (qint64 t = 0; t < std::min<qint64>(kBlockUploadThreads, count); ++t)
                senders.emplace_back(sendBlocks);
        } catch (...) {
            fail(std::current_exception(), std::nullopt);
        }
    } // every sender has ended here

    if (!stop) {
        // The last word before the commit: a stop asked now still leaves no blob.
        std::lock_guard<std::mutex> guard(lock);
        shown = ALength;
        report();
    }
    if (error)
        std::rethrow_exception(error);
    if (refusal) {
        AResponseInfo = *refusal;
        return false;
    }

    // Once the list goes out the upload can no longer be called back.
    HttpRequest request;
    request.method = "PUT";
    request.url = listUrl;
    QByteArray list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (qint64 i = 0; i < count; ++i)
        list += "<Latest>" + BlockId(i) + "</Latest>";
    list += "</BlockList>";
    request.body = list;
    const HttpResponse response = Send(request);
    if (response.status != 201) {
        AResponseInfo = {response.status, ServiceReason(response)};
        return false;
    }
    AssignResponseInfo(response, AResponseInfo);
    return true;
}

bool TAzureClient::UploadBlob(const QString &AContainer, const QString &ASourceFilePath, const QString &ABlobName,
                              TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    // The file streams from disk through the transport; it is never read whole into memory.
    QFile file(ASourceFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw nimbrak::Error(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(ASourceFilePath, file.errorString()));
    const QString blobName = NormalizeBlobName(ABlobName.isEmpty() ? ASourceFilePath : ABlobName);
    const qint64 length = file.size();
    if (length > 0 && length > FBlockUploadThreshold)
        return UploadBlocks(container, blobName, ASourceFilePath, nullptr, length, AResponseInfo);
    return UploadFromDevice(container, blobName, &file, length, AResponseInfo);
}

bool TAzureClient::UploadBlob(const QString &AContainer, QIODevice *AStream, const QString &ABlobName,
                              TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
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
        if (!AStream->isOpen() && !AStream->open(QIODevice::ReadOnly))
            throw nimbrak::Error(QStringLiteral("Nie można otworzyć strumienia: %1").arg(AStream->errorString()));
        if (!AStream->seek(0))
            throw nimbrak::Error(QStringLiteral("Nie można przejść na początek strumienia: %1").arg(AStream->errorString()));
        const qint64 length = AStream->size();
        if (length > FBlockUploadThreshold) {
            // A file is read through a handle of each sending thread; any other
            // device in ranges under a lock.
            QString path;
            if (auto *file = qobject_cast<QFile *>(AStream); file && !file->fileName().isEmpty()) {
                if (file->isWritable())
                    file->flush();
                if (QFile probe(file->fileName()); probe.open(QIODevice::ReadOnly))
                    path = file->fileName();
            }
            const bool ok = UploadBlocks(container, blobName, path, AStream, length, AResponseInfo);
            AStream->seek(length);
            return ok;
        }
        return UploadFromDevice(container, blobName, AStream, length, AResponseInfo);
    } catch (const std::exception &e) {
        AResponseInfo.StatusCode = 500;
        AResponseInfo.StatusMsg = nimbrak::errorText(e);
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
    HttpRequest request;
    request.method = "GET";
    request.url = BlobUrl(AContainer, ABlobName, {});
    request.responseSink = ASink;
    qint64 total = 0; // the answer's length; 0 while it is not known
    qint64 shown = 0;
    std::exception_ptr callbackError;
    if (FTransferProgress) {
        request.headReceived = [&total](const HttpResponse &AHead) {
            if (AHead.status >= 200 && AHead.status < 300)
                total = std::max<qint64>(
                    0, StrictInteger(QString::fromLatin1(AHead.header("Content-Length")), 0));
        };
        request.progress = [this, &total, &shown, &callbackError](qint64, qint64 AReceived) {
            shown = std::max(shown, AReceived);
            if (total > 0)
                shown = std::min(shown, total);
            // An exception must not cross the transport's C frames: it is carried past them.
            try {
                return FTransferProgress(shown, total);
            } catch (...) {
                callbackError = std::current_exception();
                return false;
            }
        };
    }
    try {
        const HttpResponse response = Send(request);
        AssignResponseInfo(response, AResponseInfo);
        const bool ok = response.status == 200 || response.status == 206;
        // A whole answer ends at its length, also when the transport's last report
        // came before the last bytes; a stop asked now still makes it a failure.
        if (ok && FTransferProgress) {
            shown = total > 0 ? total : shown;
            if (!FTransferProgress(shown, total > 0 ? total : shown))
                throw nimbrak::cloud::TransferCancelled();
        }
        return ok;
    } catch (const nimbrak::cloud::TransferCancelled &) {
        if (callbackError)
            std::rethrow_exception(callbackError);
        // Stopped on request: a failure, not an error; what arrived stays in the sink.
        ResetResponseInfo(AResponseInfo);
        return false;
    }
}

bool TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                const QString &ADestinationFilePath, TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    // A name that cannot be sent says so here, not as an unexplained failure below.
    CheckNameSegments(container);
    CheckNameSegments(blobName);
    QFile file(ADestinationFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw nimbrak::Error(QStringLiteral("Nie można utworzyć pliku %1: %2").arg(ADestinationFilePath, file.errorString()));
    bool result = false;
    try {
        result = GetBlobInto(container, blobName, &file, AResponseInfo);
    } catch (const std::exception &) {
        ResetResponseInfo(AResponseInfo);
        result = false;
    }
    file.close();
    return result;
}

bool TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                TAzureResponseInfo &AResponseInfo, QBuffer *AStream)
{
    return DownloadBlob(AContainer, ABlobName, AResponseInfo, static_cast<QIODevice *>(AStream));
}

bool TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                TAzureResponseInfo &AResponseInfo, QIODevice *AStream)
{
    ResetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    if (!AStream)
        throw nimbrak::Error(QStringLiteral("Brak strumienia na pobierane dane."));
    if (!AStream->isOpen() && !AStream->open(QIODevice::ReadWrite) && !AStream->open(QIODevice::WriteOnly))
        throw nimbrak::Error(QStringLiteral("Nie można otworzyć strumienia: %1").arg(AStream->errorString()));
    return GetBlobInto(container, blobName, AStream, AResponseInfo);
}

std::unique_ptr<QBuffer> TAzureClient::DownloadBlob(const QString &AContainer, const QString &ABlobName,
                                                    TAzureResponseInfo &AResponseInfo)
{
    auto stream = std::make_unique<QBuffer>();
    stream->open(QIODevice::ReadWrite);
    DownloadBlob(AContainer, ABlobName, AResponseInfo, stream.get());
    stream->seek(0);
    return stream;
}

// ---------------------------------------------------------------- copy, rename, delete

bool TAzureClient::CopyBlob(const QString &ASourceContainer, const QString &ASourceBlobName,
                            const QString &ATargetContainer, const QString &ATargetBlobName,
                            TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    const QString sourceContainer = NormalizeContainerName(ASourceContainer);
    const QString sourceName = NormalizeBlobName(ASourceBlobName);
    const QString targetContainer = NormalizeContainerName(ATargetContainer);
    const QString targetName = NormalizeBlobName(ATargetBlobName);
    try {
        // The service reads the source from this address: encoded as a URL path, as
        // RenameBlob does (a name holding "%" counts as already encoded).
        const QString reference = EncodeSourceReference(sourceName);
        CheckNameSegments(QString::fromUtf8(QByteArray::fromPercentEncoding(reference.toUtf8())));
        const QString source = CopySourceAddress(sourceContainer, reference);
        HttpRequest request;
        request.method = "PUT";
        request.url = BlobUrl(targetContainer, targetName, {});
        request.headers = {{"x-ms-copy-source", source.toUtf8()}};
        const HttpResponse response = Send(request);
        AssignResponseInfo(response, AResponseInfo);
        return response.status == 202;
    } catch (const std::exception &e) {
        AResponseInfo.StatusCode = 500;
        AResponseInfo.StatusMsg = nimbrak::errorText(e);
        return false;
    }
}

bool TAzureClient::RenameBlob(const QString &AContainer, const QString &ASourceBlobName,
                              const QString &ATargetBlobName, TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    const QString reference = EncodeSourceReference(ASourceBlobName);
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
    return DeleteBlob(AContainer, copied, AResponseInfo);
}

bool TAzureClient::DeleteBlob(const QString &AContainer, const QString &ABlobName, TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    const QString container = NormalizeContainerName(AContainer);
    const QString blobName = NormalizeBlobName(ABlobName);
    HttpRequest request;
    request.method = "DELETE";
    request.url = BlobUrl(container, blobName, {});
    request.headers = {{"x-ms-delete-snapshots", "include"}};
    const HttpResponse response = Send(request);
    AssignResponseInfo(response, AResponseInfo);
    return response.status == 202;
}

// ---------------------------------------------------------------- listings

namespace {

QString ElementText(QXmlStreamReader &AXml)
{
    const bool encoded = AXml.attributes().value(QLatin1String("Encoded")) == QLatin1String("true");
    const QString text = AXml.readElementText(QXmlStreamReader::IncludeChildElements);
    return encoded ? QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8())) : text;
}

nimbrak::Error BadListing(const QXmlStreamReader &AXml)
{
    return nimbrak::Error(QStringLiteral("Niepoprawna odpowiedź usługi Azure Storage (lista): %1").arg(AXml.errorString()));
}

} // namespace

TAzureClient::ListPage TAzureClient::ListBlobsPage(const QString &AContainer, const QString &APrefix,
                                                   const QString &ADelimiter, int AMaxResults,
                                                   const QString &AMarker, TAzureResponseInfo &AResponseInfo)
{
    QList<QPair<QString, QString>> query = {{QStringLiteral("restype"), QStringLiteral("container")},
                                            {QStringLiteral("comp"), QStringLiteral("list")}};
    if (!APrefix.isEmpty())
        query.append({QStringLiteral("prefix"), APrefix});
    if (!ADelimiter.isEmpty())
        query.append({QStringLiteral("delimiter"), ADelimiter});
    query.append({QStringLiteral("maxresults"), QString::number(AMaxResults)});
    if (!AMarker.isEmpty())
        query.append({QStringLiteral("marker"), AMarker});

    HttpRequest request;
    request.method = "GET";
    request.url = BlobUrl(AContainer, {}, query);
    const HttpResponse response = Send(request);
    AssignResponseInfo(response, AResponseInfo);

    if (response.status != 200)
        return {};
    return ParseBlobListPage(response.body);
}

TAzureClient::ListPage TAzureClient::ParseBlobListPage(const QByteArray &ABody)
{
    ListPage page;
    QXmlStreamReader xml(ABody);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EnumerationResults"))
        throw BadListing(xml);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("NextMarker")) {
            page.nextMarker = xml.readElementText();
        } else if (xml.name() == QLatin1String("Blobs")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("BlobPrefix")) {
                    QString name;
                    while (xml.readNextStartElement()) {
                        if (xml.name() == QLatin1String("Name"))
                            name = ElementText(xml);
                        else
                            xml.skipCurrentElement();
                    }
                    page.prefixes.append(name);
                } else if (xml.name() == QLatin1String("Blob")) {
                    TAzureBlobObject blob;
                    while (xml.readNextStartElement()) {
                        if (xml.name() == QLatin1String("Name")) {
                            blob.Name = ElementText(xml);
                        } else if (xml.name() == QLatin1String("Properties")) {
                            while (xml.readNextStartElement()) {
                                if (xml.name() == QLatin1String("Content-Length"))
                                    blob.Size = StrictInteger(xml.readElementText(), 0);
                                else if (xml.name() == QLatin1String("Last-Modified"))
                                    blob.LastModified = ParseLastModified(xml.readElementText());
                                else
                                    xml.skipCurrentElement();
                            }
                        } else {
                            xml.skipCurrentElement();
                        }
                    }
                    page.blobs.append(blob);
                } else {
                    xml.skipCurrentElement();
                }
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        throw BadListing(xml);
    return page;
}

QList<TAzureBlobObject> TAzureClient::ListBlobsPaged(const QString &AContainer, const QString &ABlobsStartWith,
                                                     bool ARecursive, TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    QList<TAzureBlobObject> result;
    QString marker;
    const QString container = NormalizeContainerName(AContainer);
    const QString delimiter = ARecursive ? QString() : QStringLiteral("/");
    int pages = 0;
    do {
        if (++pages > kMaxListPages)
            throw TooManyPages(kMaxListPages);
        const ListPage page = ListBlobsPage(container, ABlobsStartWith, delimiter, 100, marker, AResponseInfo);
        marker = page.nextMarker;
        for (const QString &prefix : page.prefixes) {
            QString name = prefix;
            if (name.endsWith(QLatin1Char('/')))
                name = RemoveLastChar(name);
            TAzureBlobObject folder;
            folder.Name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            folder.IsDir = true;
            result.append(folder);
        }
        result.append(page.blobs);
    } while (!marker.isEmpty() && AResponseInfo.StatusCode == 200);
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
    for (const TAzureBlobObject &entry : ListBlobsPaged(AContainer, ABlobsStartWith, ARecursive, AResponseInfo))
        names.append(entry.Name);
    return names;
}

bool TAzureClient::ExistsObject(const QString &AContainer, const QString &ABlobName)
{
    TAzureResponseInfo info;
    const QStringList names = ListBlobsNames(AContainer, ABlobName, false, info);
    return info.StatusCode == 200 && names.contains(ABlobName, Qt::CaseSensitive);
}

bool TAzureClient::ExistsFolder(const QString &AContainer, const QString &AFolderName)
{
    const QString prefix = AFolderName.endsWith(QLatin1Char('/')) ? AFolderName : AFolderName + QLatin1Char('/');
    TAzureResponseInfo info;
    const ListPage page = ListBlobsPage(NormalizeContainerName(AContainer), prefix, QStringLiteral("/"), 1, {}, info);
    return info.StatusCode == 200 && (!page.prefixes.isEmpty() || !page.blobs.isEmpty());
}

// ---------------------------------------------------------------- containers

void TAzureClient::ListContainers(const QString &AStorageAccountName, TAzureResponseInfo &AResponseInfo,
                                  QStringList &AContainerList)
{
    ResetResponseInfo(AResponseInfo);
    QString marker;
    int pages = 0;
    do {
        if (++pages > kMaxListPages)
            throw TooManyPages(kMaxListPages);
        QList<QPair<QString, QString>> query = {{QStringLiteral("comp"), QStringLiteral("list")}};
        if (!AStorageAccountName.isEmpty())
            query.append({QStringLiteral("prefix"), AStorageAccountName});
        if (!marker.isEmpty())
            query.append({QStringLiteral("marker"), marker});
        HttpRequest request;
        request.method = "GET";
        request.url = BlobUrl({}, {}, query);
        const HttpResponse response = Send(request);
        AssignResponseInfo(response, AResponseInfo);
        marker.clear();
        if (response.status != 200)
            break;

        AContainerList.append(ParseContainerListPage(response.body, marker));
    } while (!marker.isEmpty() && AResponseInfo.StatusCode == 200);
}

QStringList TAzureClient::ParseContainerListPage(const QByteArray &ABody, QString &ANextMarker)
{
    ANextMarker.clear();
    QStringList names;
    QXmlStreamReader xml(ABody);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("EnumerationResults"))
        throw BadListing(xml);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("NextMarker")) {
            ANextMarker = xml.readElementText();
        } else if (xml.name() == QLatin1String("Containers")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("Container")) {
                    while (xml.readNextStartElement()) {
                        if (xml.name() == QLatin1String("Name"))
                            names.append(ElementText(xml));
                        else
                            xml.skipCurrentElement();
                    }
                } else {
                    xml.skipCurrentElement();
                }
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        throw BadListing(xml);
    return names;
}

bool TAzureClient::ExistsContainer(const QString &AContainer)
{
    TAzureResponseInfo info;
    QStringList names;
    ListContainers(AContainer, info, names);
    return info.StatusCode == 200 && names.contains(AContainer, Qt::CaseSensitive);
}

bool TAzureClient::CreateContainer(const QString &AContainer, TBlobPublicAccess APublicAccess,
                                   TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    if (AContainer.isEmpty())
        return false;
    HttpRequest request;
    request.method = "PUT";
    request.url = BlobUrl(AContainer, {}, {{QStringLiteral("restype"), QStringLiteral("container")}});
    if (APublicAccess == bpaContainer)
        request.headers.emplaceBack("x-ms-blob-public-access", "container");
    else if (APublicAccess == bpaBlob)
        request.headers.emplaceBack("x-ms-blob-public-access", "blob");
    const HttpResponse response = Send(request);
    AssignResponseInfo(response, AResponseInfo);
    return response.status == 201;
}

bool TAzureClient::DeleteContainer(const QString &AContainer, TAzureResponseInfo &AResponseInfo)
{
    ResetResponseInfo(AResponseInfo);
    if (AContainer.isEmpty())
        return false;
    HttpRequest request;
    request.method = "DELETE";
    request.url = BlobUrl(AContainer, {}, {{QStringLiteral("restype"), QStringLiteral("container")}});
    const HttpResponse response = Send(request);
    AssignResponseInfo(response, AResponseInfo);
    return response.status == 202;
}
