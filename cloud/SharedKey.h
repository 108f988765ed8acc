#pragma once

#include "HttpTransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace nimbrak::cloud {

// The service version every blob request declares: the first that takes a single
// Put Blob of up to 5000 MiB is 2019-12-12; this one is served by Azure and Azurite.
inline constexpr char kBlobServiceVersion[] = "2021-12-02";

// RFC 1123 date in GMT, as x-ms-date wants it ("Tue, 15 Dec 2026 23:45:37 GMT").
QByteArray httpDate(const QDateTime &when);

// The message the blob service's Shared Key scheme signs, built from the request as it
// goes on the wire: the method, the standard headers, every x-ms-* header, and the
// account with the URL's (still encoded) path and its decoded query parameters.
// contentLength is the length of the body that will be sent.
QByteArray blobStringToSign(const QByteArray &method, const HttpHeaders &headers, qint64 contentLength,
                            const QString &accountName, const QByteArray &url);

// Base64 of HMAC-SHA256 of the message under the Base64-decoded account key. Throws
// nimbrak::Error (never quoting the key) when the key is not Base64.
QByteArray sharedKeySignature(const QByteArray &stringToSign, const QString &accountKey);

// Adds x-ms-date (from `now`), x-ms-version (unless present) and the Authorization
// header. Call it last, when the URL, headers and body are final.
void signBlobRequest(HttpRequest &request, const QString &accountName, const QString &accountKey,
                     const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace nimbrak::cloud
