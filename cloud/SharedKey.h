#pragma once

// Shared Key authorisation of the storage services: one date, one HMAC, and the
// message each service signs (the blob service and the table service sign
// different parts of a request).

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

// Base64 of HMAC-SHA256 of the message under the decoded account key.
QByteArray hmacSignature(const QByteArray &decodedKey, const QByteArray &stringToSign);

// The same under the Base64 text of the account key. Throws nimbrak::Error (never
// quoting the key) when the key is not Base64.
QByteArray sharedKeySignature(const QByteArray &stringToSign, const QString &accountKey);

// ---- blob service ----

// The message the blob service's Shared Key scheme signs, built from the request as it
// goes on the wire: the method, the standard headers, every x-ms-* header, and the
// account with the URL's (still encoded) path and its decoded query parameters.
// contentLength is the length of the body that will be sent.
QByteArray blobStringToSign(const QByteArray &method, const HttpHeaders &headers, qint64 contentLength,
                            const QString &accountName, const QByteArray &url);

// Adds x-ms-date (from `now`), x-ms-version (unless present) and the Authorization
// header. Call it last, when the URL, headers and body are final.
void signBlobRequest(HttpRequest &request, const QString &accountName, const QString &accountKey,
                     const QDateTime &now = QDateTime::currentDateTimeUtc());

// ---- table service ----

// "/" + account + the URL path as sent, plus "?comp=<value>" when the query
// has a comp parameter; the table service signs no other query parameter.
QByteArray tableCanonicalizedResource(const QString &account, const QByteArray &encodedPath,
                                      const QByteArray &encodedQuery);

// VERB \n Content-MD5 \n Content-Type \n Date \n CanonicalizedResource
QByteArray tableStringToSign(const QByteArray &verb, const QByteArray &contentMd5,
                             const QByteArray &contentType, const QByteArray &date,
                             const QByteArray &canonicalizedResource);

// Adds x-ms-date (from `now`) and the Authorization header. The key is the decoded
// account key. Call it last, when the URL and headers are final.
void signTableRequest(HttpRequest &request, const QString &accountName, const QByteArray &decodedKey,
                      const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace nimbrak::cloud
