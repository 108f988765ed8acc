#pragma once

// What every transfer of the program sets on its curl handle, HTTP to the storage
// services and SMTP to the mail server alike: the address and the protocols it may
// use, certificate and host name verification with the extra trusted authorities,
// and the connect time-out. Each transfer adds its own options after these.

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <memory>

namespace nimbrak::cloud {

struct CurlEasyDeleter {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// curl_global_init, once for the process.
void curlGlobalInit();

// The system's trusted authorities followed by caFile, as one in-memory bundle
// (CURLOPT_CAINFO would replace the system's trust; the extra file is meant to add
// to it). Throws TransportError when caFile cannot be read.
QByteArray trustBundle(CURL *h, const QString &caFile);

struct CurlCommon {
    const char *url = nullptr;
    const char *protocols = nullptr; // CURLOPT_PROTOCOLS_STR, e.g. "http,https"
    char *errorBuffer = nullptr;     // CURL_ERROR_SIZE bytes
    QString caFile;                  // extra trusted authorities; empty: the system's only
    int connectTimeoutSeconds = 0;   // 0: curl's own
};

// Sets the common options on h; `bundle` holds the trust bundle for as long as the
// transfer runs. Returns the code of the first option curl refused (CURLE_OK when
// none); throws TransportError when the extra trusted authorities cannot be read.
CURLcode setCommonOptions(CURL *h, const CurlCommon &common, QByteArray &bundle);

} // namespace nimbrak::cloud
