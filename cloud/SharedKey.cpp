/*
 * Turns an HTTP request into one signed with the account's key, for blob and for table calls. Each
 * signing function fixes the date header first, builds the text to sign from the request's method,
 * headers and URL, and appends an Authorization header holding the HMAC-SHA256 of that text. Blob
 * signing covers the body length, every x-ms- header and all query parameters; table signing
 * covers far fewer fields. The signature matches only the request as it then stood, so signed
 * parts must not change before sendHttp sends it.
 */
#include "SharedKey.h"

#include "Error.h"

#include <QIODevice>
#include <QLocale>
#include <QMap>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <utility>

namespace nimbrak::cloud {

namespace {

// A missing header gives an empty value, which the callers sign as a blank field. That agrees with
// sendHttp, which stops curl from adding a Content-Type of its own.
QByteArray headerValue(const HttpHeaders &headers, const char *name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second.trimmed();
    }
    return {};
}

// The plus signs go first: decoding first would turn %2B into a plus and then into a blank.
// "a+b%2Bc" gives "a b+c".
QByteArray percentDecode(QByteArray text)
{
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

// The URL's path exactly as sent (everything between the authority and the query;
// "/" when empty) and its query, still encoded.
std::pair<QByteArray, QByteArray> pathAndQuery(const QByteArray &url)
{
    const int schemeEnd = url.indexOf("://");
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int pathStart = authorityStart;
    while (pathStart < url.size() && url[pathStart] != '/' && url[pathStart] != '?')
        ++pathStart;
    int queryStart = url.indexOf('?', pathStart);
    // With no query, the mid() below starts past the end and yields an empty array.
    if (queryStart < 0)
        queryStart = url.size();
    QByteArray path = url.mid(pathStart, queryStart - pathStart);
    if (path.isEmpty())
        path = "/";
    return {path, url.mid(queryStart + 1)};
}

QByteArray authorization(const QString &accountName, const QByteArray &signature)
{
    return "SharedKey " + accountName.toUtf8() + ':' + signature;
}

} // namespace

// The C locale keeps day and month names English on any system, and GMT is literal text, hence the
// conversion to UTC first. The epoch gives "Thu, 01 Jan 1970 00:00:00 GMT".
QByteArray httpDate(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// The fields stand in a fixed order and an empty one still keeps its newline; leaving a line out
// would shift all that follow and change the signature.
QByteArray blobStringToSign(const QByteArray &method, const HttpHeaders &headers, qint64 contentLength,
                            const QString &accountName, const QByteArray &url)
{
    QByteArray s = method.toUpper() + '\n';
    s += headerValue(headers, "Content-Encoding") + '\n';
    s += headerValue(headers, "Content-Language") + '\n';
    // Since version 2015-02-21 a zero length is signed as an empty line.
    s += (contentLength > 0 ? QByteArray::number(contentLength) : QByteArray()) + '\n';
    s += headerValue(headers, "Content-MD5") + '\n';
    s += headerValue(headers, "Content-Type") + '\n';
    // When x-ms-date is present it is signed among the x-ms- headers below, so the Date line stays
    // blank.
    s += (headerValue(headers, "x-ms-date").isEmpty() ? headerValue(headers, "Date") : QByteArray()) + '\n';
    s += headerValue(headers, "If-Modified-Since") + '\n';
    s += headerValue(headers, "If-Match") + '\n';
    s += headerValue(headers, "If-None-Match") + '\n';
    s += headerValue(headers, "If-Unmodified-Since") + '\n';
    s += headerValue(headers, "Range") + '\n';

    // Values are trimmed but their inner blanks kept, as the service and its official
    // clients compute them.
    QMap<QByteArray, QByteArray> msHeaders;
    for (const auto &h : headers) {
        const QByteArray name = h.first.trimmed().toLower();
        if (name.startsWith("x-ms-"))
            msHeaders.insert(name, h.second.trimmed());
    }
    for (auto it = msHeaders.cbegin(); it != msHeaders.cend(); ++it)
        s += it.key() + ':' + it.value() + '\n';

    const auto [path, query] = pathAndQuery(url);
    s += '/' + accountName.toUtf8() + path;

    // Parameters are sorted by lower-case name, and the values of a repeated name are sorted and
    // joined: "restype=container&include=b&include=a" adds the lines "include:a,b" and
    // "restype:container".
    QMap<QByteArray, QList<QByteArray>> params;
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        const QByteArray name = percentDecode(eq < 0 ? pair : pair.left(eq)).toLower();
        params[name].append(eq < 0 ? QByteArray() : percentDecode(pair.mid(eq + 1)));
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        QList<QByteArray> values = it.value();
        std::sort(values.begin(), values.end());
        s += '\n' + it.key() + ':' + values.join(',');
    }
    return s;
}

// Takes the key as raw bytes, not as Base64 text. Qt's hash() wants the message before the key;
// both are byte arrays, so a swap would still compile.
QByteArray hmacSignature(const QByteArray &decodedKey, const QByteArray &stringToSign)
{
    return QMessageAuthenticationCode::hash(stringToSign, decodedKey, QCryptographicHash::Sha256).toBase64();
}

// Strict decoding makes a mistyped key fail here with a clear message rather than as a refused
// signature. An empty key decodes without error, so it is checked separately.
QByteArray sharedKeySignature(const QByteArray &stringToSign, const QString &accountKey)
{
    auto decoded =
        QByteArray::fromBase64Encoding(accountKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw Error(QStringLiteral("Klucz konta Azure Storage nie jest poprawnym tekstem Base64."));
    return hmacSignature(decoded.decoded, stringToSign);
}

void signBlobRequest(HttpRequest &request, const QString &accountName, const QString &accountKey,
                     const QDateTime &now)
{
    HttpHeaders kept;
    bool hasVersion = false;
    for (const auto &h : std::as_const(request.headers)) {
        if (h.first.compare("x-ms-date", Qt::CaseInsensitive) == 0 ||
            h.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            continue;
        hasVersion = hasVersion || h.first.compare("x-ms-version", Qt::CaseInsensitive) == 0;
        kept.append(h);
    }
    // Date and version must be in place before the text is built, since both are signed;
    // Authorization comes last because it carries the result.
    kept.append(qMakePair(QByteArray("x-ms-date"), httpDate(now)));
    if (!hasVersion)
        kept.append(qMakePair(QByteArray("x-ms-version"), QByteArray(kBlobServiceVersion)));
    request.headers = kept;

    // Follows the rule by which sendHttp finds the length, so the signed number equals the
    // Content-Length sent. The source must therefore stay at the same position until then. A
    // sequential source of unknown length keeps -1 here, and sendHttp refuses it.
    qint64 length = request.body.size();
    if (request.bodySource) {
        length = request.bodyLength;
        if (length < 0 && !request.bodySource->isSequential())
            length = request.bodySource->size() - request.bodySource->pos();
    }
    const QByteArray message =
        blobStringToSign(request.method, request.headers, length, accountName, request.url);
    request.headers.append(qMakePair(QByteArray("Authorization"),
                                     authorization(accountName, sharedKeySignature(message, accountKey))));
}

// Of the query only the first comp parameter counts: account "acc", path "/T" and query
// "timeout=5&comp=acl" give "/acc/T?comp=acl". The path stays encoded.
QByteArray tableCanonicalizedResource(const QString &account, const QByteArray &encodedPath,
                                      const QByteArray &encodedQuery)
{
    QByteArray r = '/' + account.toUtf8() + encodedPath;
    for (const QByteArray &pair : encodedQuery.split('&')) {
        const int eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        if (name.compare("comp", Qt::CaseInsensitive) == 0) {
            r += "?comp=" + QByteArray::fromPercentEncoding(eq < 0 ? QByteArray() : pair.mid(eq + 1));
            break;
        }
    }
    return r;
}

// The verb is signed as given while sendHttp sends it in capitals, so it has to arrive in
// capitals.
QByteArray tableStringToSign(const QByteArray &verb, const QByteArray &contentMd5,
                             const QByteArray &contentType, const QByteArray &date,
                             const QByteArray &canonicalizedResource)
{
    return verb + '\n' + contentMd5 + '\n' + contentType + '\n' + date + '\n' + canonicalizedResource;
}

void signTableRequest(HttpRequest &request, const QString &accountName, const QByteArray &decodedKey,
                      const QDateTime &now)
{
    // Formatted once, so the header and the signed date line hold the same text.
    const QByteArray date = httpDate(now);
    request.headers.append(qMakePair(QByteArray("x-ms-date"), date));
    const auto [path, query] = pathAndQuery(request.url);
    const QByteArray message = tableStringToSign(request.method, headerValue(request.headers, "Content-MD5"),
                                                 headerValue(request.headers, "Content-Type"), date,
                                                 tableCanonicalizedResource(accountName, path, query));
    request.headers.append(qMakePair(QByteArray("Authorization"),
                                     authorization(accountName, hmacSignature(decodedKey, message))));
}

} // namespace nimbrak::cloud
