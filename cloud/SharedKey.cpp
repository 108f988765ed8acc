#include "SharedKeyBlob.h"

#include "Error.h"

#include <QIODevice>
#include <QLocale>
#include <QMap>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace nimbrak::cloud {

namespace {

QByteArray headerValue(const HttpHeaders &headers, const char *name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second.trimmed();
    }
    return {};
}

QByteArray percentDecode(QByteArray text)
{
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

} // namespace

QByteArray httpDate(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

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

    // Path exactly as sent: everything between the authority and the query.
    const int schemeEnd = url.indexOf("://");
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int pathStart = authorityStart;
    while (pathStart < url.size() && url[pathStart] != '/' && url[pathStart] != '?')
        ++pathStart;
    int queryStart = url.indexOf('?', pathStart);
    if (queryStart < 0)
        queryStart = url.size();
    QByteArray path = url.mid(pathStart, queryStart - pathStart);
    if (path.isEmpty())
        path = "/";
    s += '/' + accountName.toUtf8() + path;

    QMap<QByteArray, QList<QByteArray>> params;
    const QByteArray query = url.mid(queryStart + 1);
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

QByteArray sharedKeySignature(const QByteArray &stringToSign, const QString &accountKey)
{
    auto decoded = QByteArray::fromBase64Encoding(accountKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw Error(QStringLiteral("Klucz konta Azure Storage nie jest poprawnym tekstem Base64."));
    return QMessageAuthenticationCode::hash(stringToSign, decoded.decoded, QCryptographicHash::Sha256).toBase64();
}

void signBlobRequest(HttpRequest &request, const QString &accountName, const QString &accountKey,
                     const QDateTime &now)
{
    HttpHeaders kept;
    bool hasVersion = false;
    for (const auto &h : std::as_const(request.headers)) {
        if (h.first.compare("x-ms-date", Qt::CaseInsensitive) == 0
            || h.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            continue;
        hasVersion = hasVersion || h.first.compare("x-ms-version", Qt::CaseInsensitive) == 0;
        kept.append(h);
    }
    kept.append(qMakePair(QByteArray("x-ms-date"), httpDate(now)));
    if (!hasVersion)
        kept.append(qMakePair(QByteArray("x-ms-version"), QByteArray(kBlobServiceVersion)));
    request.headers = kept;

    qint64 length = request.body.size();
    if (request.bodySource) {
        length = request.bodyLength;
        if (length < 0 && !request.bodySource->isSequential())
            length = request.bodySource->size() - request.bodySource->pos();
    }
    const QByteArray message = blobStringToSign(request.method, request.headers, length, accountName, request.url);
    request.headers.append(qMakePair(QByteArray("Authorization"),
                                     "SharedKey " + accountName.toUtf8() + ':' + sharedKeySignature(message, accountKey)));
}

} // namespace nimbrak::cloud
