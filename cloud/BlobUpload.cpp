// Uploads: a single Put Blob whose last byte waits for the caller's last word, and
// a block upload (Put Block from a few threads, then Put Block List).
#include "CloudClientAzure.h"

#include "BlobInternals.h"
#include "Error.h"
#include "HttpTransport.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using nimbrak::cloud::HttpRequest;
using nimbrak::cloud::HttpResponse;
using nimbrak::cloud::outcomeOf;

namespace {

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
        nimbrak::cloud::assignResponseInfo(outcomeOf(response), AResponseInfo);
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
                    TAzureResponseInfo refused;
                    nimbrak::cloud::assignRefusal(outcomeOf(response), refused);
                    fail(nullptr, refused);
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
        nimbrak::cloud::assignRefusal(outcomeOf(response), AResponseInfo);
        return false;
    }
    nimbrak::cloud::assignResponseInfo(outcomeOf(response), AResponseInfo);
    return true;
}
