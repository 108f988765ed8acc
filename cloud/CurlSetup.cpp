#include "CurlSetup.h"

#include "HttpTransport.h"
#include "ThreadLocal.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace nimbrak::cloud {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Remembered per thread until the file changes.
QByteArray trustBundle(CURL *h, const QString &caFile)
{
    struct Cached {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        QByteArray bundle;
    };
    Cached &cache = threadLocal<Cached>();

    const QFileInfo info(caFile);
    if (cache.path == caFile && cache.modified == info.lastModified() && cache.size == info.size())
        return cache.bundle;

    QFile extra(caFile);
    if (!extra.open(QIODevice::ReadOnly))
        throw TransportError(QStringLiteral("Nie można odczytać pliku zaufanych certyfikatów %1: %2")
                                 .arg(caFile, extra.errorString()),
                             CURLE_SSL_CACERT_BADFILE);
    QByteArray bundle;
    char *defaultPath = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &defaultPath) == CURLE_OK && defaultPath && *defaultPath) {
        QFile system(QString::fromLocal8Bit(defaultPath));
        if (system.open(QIODevice::ReadOnly))
            bundle = system.readAll() + '\n';
    }
    bundle += extra.readAll();
    cache = {caFile, info.lastModified(), info.size(), bundle};
    return bundle;
}

CURLcode setCommonOptions(CURL *h, const CurlCommon &common, QByteArray &bundle)
{
    CURLcode rc = CURLE_OK;
    // After the first refusal the remaining options are skipped, so rc keeps the code of the
    // option that failed.
    const auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, common.url);
    set(CURLOPT_PROTOCOLS_STR, common.protocols);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, common.errorBuffer);
    // Verification is always on. With OpenSSL the extra authorities add to the
    // system's bundle; Schannel (Windows) has no bundle to add to, so there the
    // file's authorities are the only ones trusted for this connection.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (rc == CURLE_OK && !common.caFile.isEmpty()) {
        bundle = trustBundle(h, common.caFile);
        // NOCOPY makes curl keep this pointer, so bundle must stay alive and unchanged during the
        // transfer. The non-const data() also detaches it from the thread's cached copy.
        curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_NOCOPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    // Only the connect: a transfer that keeps moving is never cut by these options.
    if (common.connectTimeoutSeconds > 0)
        set(CURLOPT_CONNECTTIMEOUT, long(common.connectTimeoutSeconds));
    return rc;
}

} // namespace nimbrak::cloud
