#include "TableService.h"

#include "Error.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <string_view>

namespace nimbrak::cloud {

namespace {

const QByteArray kVersion = "2019-02-02";
const QByteArray kAccept = "application/json;odata=nometadata";
const QByteArray kJson = "application/json";

QByteArray encodeSegment(const QString &text) { return QUrl::toPercentEncoding(text); }

// Written by hand to keep the property order and go straight into UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

[[noreturn]] void badAnswer(const QString &why)
{
    throw Error(QStringLiteral("Odpowiedź usługi tabel Azure Storage nie jest poprawnym JSON-em (%1).").arg(why));
}

QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        badAnswer(QStringLiteral("%1 w pozycji %2").arg(err.errorString()).arg(err.offset));
    if (!doc.isObject())
        badAnswer(QStringLiteral("oczekiwano obiektu"));
    return doc.object();
}

QJsonArray valueArray(const QByteArray &json)
{
    const QJsonObject root = parseObject(json);
    const QJsonValue value = root.value(QLatin1String("value"));
    if (!value.isArray())
        badAnswer(QStringLiteral("brak tablicy \"value\""));
    return value.toArray();
}

// A strict reader for the entity answers. Listing pages are the bulk of what
// the program reads, and this goes straight from the UTF-8 body to the
// properties without building a document first. Property values of types
// other than string read as their JSON text (null as empty); nested values,
// which the service never sends, are checked and read as empty.
class EntityJsonReader {
public:
    explicit EntityJsonReader(const QByteArray &utf8)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        m_text = decoder(utf8);
        if (decoder.hasError())
            badAnswer(QStringLiteral("niepoprawny tekst UTF-8"));
        m_p = m_text.constData();
        m_begin = m_p;
        m_end = m_p + m_text.size();
    }

    TableEntity entity()
    {
        skipSpace();
        TableEntity e = object(0);
        finish();
        return e;
    }

    QList<TableEntity> entityList()
    {
        QList<TableEntity> list;
        bool sawValue = false;
        skipSpace();
        expect(u'{');
        skipSpace();
        if (!take(u'}')) {
            do {
                skipSpace();
                const QString name = string();
                skipSpace();
                expect(u':');
                skipSpace();
                if (name == QLatin1String("value")) {
                    if (peek() != u'[')
                        badAnswer(QStringLiteral("brak tablicy \"value\""));
                    rows(list);
                    sawValue = true;
                } else {
                    skipValue(1);
                }
                skipSpace();
            } while (take(u','));
            expect(u'}');
        }
        finish();
        if (!sawValue)
            badAnswer(QStringLiteral("brak tablicy \"value\""));
        return list;
    }

private:
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void fail(const char *what) const
    {
        badAnswer(QStringLiteral("%1 w pozycji %2").arg(QString::fromUtf8(what)).arg(m_p - m_begin));
    }

    char16_t peek() const { return m_p < m_end ? m_p->unicode() : 0; }

    bool take(char16_t c)
    {
        if (m_p < m_end && m_p->unicode() == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    void expect(char16_t c)
    {
        if (!take(c))
            fail(m_p < m_end ? "nieoczekiwany znak" : "niespodziewany koniec");
    }

    void skipSpace()
    {
        while (m_p < m_end) {
            const char16_t c = m_p->unicode();
            if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t')
                return;
            ++m_p;
        }
    }

    void finish()
    {
        skipSpace();
        if (m_p != m_end)
            fail("nadmiarowe znaki po wartości");
    }

    void rows(QList<TableEntity> &list)
    {
        expect(u'[');
        skipSpace();
        if (take(u']'))
            return;
        do {
            skipSpace();
            if (peek() != u'{')
                badAnswer(QStringLiteral("element tablicy \"value\" nie jest obiektem"));
            list.append(object(1));
            skipSpace();
        } while (take(u','));
        expect(u']');
    }

    TableEntity object(int depth)
    {
        TableEntity e;
        expect(u'{');
        skipSpace();
        if (take(u'}'))
            return e;
        e.properties.reserve(8);
        do {
            skipSpace();
            QString name = propertyName();
            skipSpace();
            expect(u':');
            skipSpace();
            e.properties.append({std::move(name), valueText(depth + 1)});
            skipSpace();
        } while (take(u','));
        expect(u'}');
        return e;
    }

    QString valueText(int depth)
    {
        const char16_t c = peek();
        if (c == u'"')
            return string();
        if (c == u'{' || c == u'[') {
            skipValue(depth);
            return {};
        }
        if (literal(u"null"))
            return {};
        if (literal(u"true"))
            return QStringLiteral("true");
        if (literal(u"false"))
            return QStringLiteral("false");
        const QChar *start = m_p;
        number();
        return QString(start, m_p - start);
    }

    bool literal(std::u16string_view word)
    {
        if (m_end - m_p < qsizetype(word.size()))
            return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (m_p[i].unicode() != word[i])
                return false;
        m_p += word.size();
        return true;
    }

    void digits()
    {
        if (!(peek() >= u'0' && peek() <= u'9'))
            fail("niepoprawna liczba");
        while (peek() >= u'0' && peek() <= u'9')
            ++m_p;
    }

    void number()
    {
        take(u'-');
        if (!take(u'0'))
            digits();
        if (take(u'.'))
            digits();
        if (take(u'e') || take(u'E')) {
            if (!take(u'+'))
                take(u'-');
            digits();
        }
    }

    void skipValue(int depth)
    {
        if (depth > kMaxDepth)
            fail("zbyt głębokie zagnieżdżenie");
        const char16_t c = peek();
        if (c == u'{' || c == u'[') {
            const char16_t close = c == u'{' ? u'}' : u']';
            ++m_p;
            skipSpace();
            if (take(close))
                return;
            do {
                skipSpace();
                if (c == u'{') {
                    string();
                    skipSpace();
                    expect(u':');
                    skipSpace();
                }
                skipValue(depth + 1);
                skipSpace();
            } while (take(u','));
            expect(close);
            return;
        }
        valueText(depth);
    }

    // Every row repeats the same few names: share one copy of each instead of
    // allocating them again for every row.
    QString propertyName()
    {
        if (peek() == u'"') {
            const QChar *start = m_p + 1;
            const QChar *q = start;
            while (q < m_end && q->unicode() != u'"' && q->unicode() != u'\\' && q->unicode() >= 0x20)
                ++q;
            if (q < m_end && q->unicode() == u'"') {
                const QStringView raw(start, q - start);
                for (const QString &known : m_names) {
                    if (known == raw) {
                        m_p = q + 1;
                        return known;
                    }
                }
                if (m_names.size() < 32)
                    m_names.append(raw.toString());
            }
        }
        return string();
    }

    static int hexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    QString string()
    {
        expect(u'"');
        const QChar *start = m_p;
        // Most texts have no escapes: one scan, one copy.
        while (m_p < m_end) {
            const char16_t c = m_p->unicode();
            if (c == u'"') {
                QString s(start, m_p - start);
                ++m_p;
                return s;
            }
            if (c == u'\\' || c < 0x20)
                break;
            ++m_p;
        }
        QString s(start, m_p - start);
        while (m_p < m_end) {
            const char16_t c = m_p->unicode();
            if (c == u'"') {
                ++m_p;
                return s;
            }
            if (c < 0x20)
                fail("znak sterujący w tekście");
            if (c != u'\\') {
                s += *m_p++;
                continue;
            }
            ++m_p;
            switch (peek()) {
            case u'"': s += u'"'; break;
            case u'\\': s += u'\\'; break;
            case u'/': s += u'/'; break;
            case u'b': s += u'\b'; break;
            case u'f': s += u'\f'; break;
            case u'n': s += u'\n'; break;
            case u'r': s += u'\r'; break;
            case u't': s += u'\t'; break;
            case u'u': {
                if (m_end - m_p < 5)
                    fail("niepełna sekwencja \\u");
                int code = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int d = hexDigit(m_p[i].unicode());
                    if (d < 0)
                        fail("niepoprawna sekwencja \\u");
                    code = code * 16 + d;
                }
                // Surrogate halves arrive as two escapes and pair up in UTF-16 by themselves.
                s += QChar(char16_t(code));
                m_p += 4;
                break;
            }
            default:
                fail("niepoprawna sekwencja ucieczki");
            }
            ++m_p;
        }
        fail("niezakończony tekst");
    }

    QString m_text;
    QList<QString> m_names;
    const QChar *m_begin = nullptr;
    const QChar *m_p = nullptr;
    const QChar *m_end = nullptr;
};

// The Message of an XML error body (<Error><Code/><Message/></Error>), or empty.
QString xmlErrorMessage(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Error"))
        return {};
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Message"))
            return xml.readElementText().trimmed();
        xml.skipCurrentElement();
    }
    return {};
}

void fillOutcome(TableOutcome &o, const HttpResponse &r)
{
    o.status = r.status;
    o.reason = r.reason;
    o.errorCode = r.header("x-ms-error-code");
    if (r.status >= 300 && !r.body.isEmpty())
        readTableErrorBody(r.body, o);
}

} // namespace

void readTableErrorBody(const QByteArray &body, TableOutcome &o)
{
    // The error body is JSON, except where the service answers in XML (a
    // refused signature); it is only a courtesy, so a body we cannot read is
    // simply skipped.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonObject err = doc.object().value(QLatin1String("odata.error")).toObject();
    o.errorMessage = err.value(QLatin1String("message")).toObject().value(QLatin1String("value")).toString();
    if (o.errorCode.isEmpty())
        o.errorCode = err.value(QLatin1String("code")).toString().toUtf8();
    if (doc.isNull())
        o.errorMessage = xmlErrorMessage(body);
}

// ---- table names ----

bool isValidTableName(const QString &name)
{
    if (name.size() < 3 || name.size() > 63)
        return false;
    const auto letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!letter(name[0]))
        return false;
    for (const QChar c : name) {
        if (!letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return name.compare(QLatin1String("Tables"), Qt::CaseInsensitive) != 0;
}

InvalidTableName::InvalidTableName(const QString &name)
    : Error(
          QStringLiteral("Niepoprawna nazwa tabeli w chmurze: \"%1\". Nazwa tabeli musi zaczynać się literą, "
                         "mieć od 3 do 63 znaków i składać się tylko z liter łacińskich bez znaków "
                         "diakrytycznych i cyfr (nazwa Tables jest zastrzeżona).")
              .arg(name))
{
}

void checkTableName(const QString &name)
{
    if (!isValidTableName(name))
        throw InvalidTableName(name);
}

// ---- signing ----

QByteArray tableHttpDate(const QDateTime &utc)
{
    return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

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

QByteArray tableStringToSign(const QByteArray &verb, const QByteArray &contentMd5, const QByteArray &contentType,
                             const QByteArray &date, const QByteArray &canonicalizedResource)
{
    return verb + '\n' + contentMd5 + '\n' + contentType + '\n' + date + '\n' + canonicalizedResource;
}

QByteArray tableSignature(const QByteArray &decodedKey, const QByteArray &stringToSign)
{
    return QMessageAuthenticationCode::hash(stringToSign, decodedKey, QCryptographicHash::Sha256).toBase64();
}

// ---- entities ----

void TableEntity::set(const QString &name, const QString &value)
{
    for (auto &p : properties) {
        if (p.first == name) {
            p.second = value;
            return;
        }
    }
    properties.append({name, value});
}

bool TableEntity::contains(const QString &name) const
{
    for (const auto &p : properties)
        if (p.first == name)
            return true;
    return false;
}

QString TableEntity::value(const QString &name) const
{
    for (const auto &p : properties)
        if (p.first == name)
            return p.second;
    return {};
}

QByteArray entityToJson(const TableEntity &entity)
{
    QByteArray out;
    out.reserve(64 * (entity.properties.size() + 1));
    out += '{';
    bool first = true;
    for (const auto &p : entity.properties) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, p.first);
        out += ':';
        appendJsonString(out, p.second);
    }
    out += '}';
    return out;
}

TableEntity parseEntityJson(const QByteArray &json) { return EntityJsonReader(json).entity(); }

QList<TableEntity> parseEntityListJson(const QByteArray &json) { return EntityJsonReader(json).entityList(); }

QStringList parseTableListJson(const QByteArray &json)
{
    const QJsonArray rows = valueArray(json);
    QStringList names;
    names.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        const QJsonValue name = row.toObject().value(QLatin1String("TableName"));
        if (!name.isString())
            badAnswer(QStringLiteral("brak nazwy tabeli (TableName)"));
        // A name the service's rule forbids cannot be used in any later request.
        if (!isValidTableName(name.toString()))
            badAnswer(QStringLiteral("niedozwolona nazwa tabeli"));
        names.append(name.toString());
    }
    return names;
}

QByteArray entityResourcePath(const QString &table, const QString &partitionKey, const QString &rowKey)
{
    QString pk = partitionKey, rk = rowKey;
    pk.replace(QLatin1Char('\''), QLatin1String("''"));
    rk.replace(QLatin1Char('\''), QLatin1String("''"));
    return encodeSegment(table) + "(PartitionKey='" + encodeSegment(pk) + "',RowKey='" + encodeSegment(rk) + "')";
}

// ---- the client ----

TableService::TableService(const StorageAccount &account, Sender sender)
    : m_account(account), m_sender(std::move(sender))
{
    m_decodedKey = QByteArray::fromBase64(m_account.accountKey.toLatin1());
    m_endpointPath = QUrl(m_account.tableEndpoint).path(QUrl::FullyEncoded).toUtf8();
    while (m_endpointPath.endsWith('/'))
        m_endpointPath.chop(1);
    if (!m_sender)
        m_sender = &sendHttp;
}

TableService::~TableService() = default;

HttpResponse TableService::send(const QByteArray &method, const QByteArray &resource, const QByteArray &query,
                                const QByteArray &body, const HttpHeaders &extra)
{
    const QByteArray path = m_endpointPath + '/' + resource;
    const QByteArray date = tableHttpDate(QDateTime::currentDateTimeUtc());
    const QByteArray contentType = body.isEmpty() ? QByteArray() : kJson;
    const QByteArray toSign = tableStringToSign(
        method, QByteArray(), contentType, date, tableCanonicalizedResource(m_account.accountName, path, query));

    HttpRequest req;
    req.method = method;
    QByteArray base = m_account.tableEndpoint.toUtf8();
    while (base.endsWith('/'))
        base.chop(1);
    req.url = base + '/' + resource + (query.isEmpty() ? QByteArray() : '?' + query);
    req.headers = {
        {"x-ms-date", date},
        {"x-ms-version", kVersion},
        {"Accept", kAccept},
        {"DataServiceVersion", "3.0"},
        {"MaxDataServiceVersion", "3.0;NetFx"},
    };
    if (!contentType.isEmpty())
        req.headers.append({"Content-Type", contentType});
    req.headers += extra;
    req.headers.append({"Authorization", "SharedKey " + m_account.accountName.toUtf8() + ':' +
                                             tableSignature(m_decodedKey, toSign)});
    req.body = body;
    req.caFile = m_account.caFile;
    req.timeoutSeconds = m_account.timeoutSeconds;
    // An insert or a delete sent twice reports a conflict or a missing row for work it did.
    req.freshConnection = method == "POST" || method == "DELETE";
    return m_sender(req);
}

TableOutcome TableService::insertEntity(const QString &table, const TableEntity &entity)
{
    checkTableName(table);
    TableOutcome o;
    fillOutcome(o, send("POST", encodeSegment(table), {}, entityToJson(entity), {}));
    return o;
}

EntityResult TableService::queryEntity(const QString &table, const QString &partitionKey, const QString &rowKey)
{
    checkTableName(table);
    const HttpResponse r = send("GET", entityResourcePath(table, partitionKey, rowKey), {}, {}, {});
    EntityResult o;
    fillOutcome(o, r);
    if (r.status == 200)
        o.entity = parseEntityJson(r.body);
    return o;
}

RawEntityPage TableService::fetchEntityPage(const QString &table, const QByteArray &nextPartitionKey,
                                           const QByteArray &nextRowKey)
{
    checkTableName(table);
    QByteArray query;
    if (!nextPartitionKey.isEmpty())
        query += "NextPartitionKey=" + QUrl::toPercentEncoding(QString::fromLatin1(nextPartitionKey));
    if (!nextRowKey.isEmpty())
        query += (query.isEmpty() ? "" : "&") + QByteArray("NextRowKey=") +
                 QUrl::toPercentEncoding(QString::fromLatin1(nextRowKey));
    HttpResponse r = send("GET", encodeSegment(table) + "()", query, {}, {});
    RawEntityPage o;
    fillOutcome(o, r);
    if (r.status == 200) {
        o.body = std::move(r.body);
        o.nextPartitionKey = r.header("x-ms-continuation-NextPartitionKey");
        o.nextRowKey = r.header("x-ms-continuation-NextRowKey");
    }
    return o;
}

EntityPage TableService::queryEntities(const QString &table, const QByteArray &nextPartitionKey,
                                       const QByteArray &nextRowKey)
{
    RawEntityPage raw = fetchEntityPage(table, nextPartitionKey, nextRowKey);
    EntityPage o;
    static_cast<TableOutcome &>(o) = raw;
    if (raw.status == 200) {
        o.entities = parseEntityListJson(raw.body);
        o.nextPartitionKey = raw.nextPartitionKey;
        o.nextRowKey = raw.nextRowKey;
    }
    return o;
}

TableOutcome TableService::updateEntity(const QString &table, const TableEntity &entity)
{
    checkTableName(table);
    TableOutcome o;
    fillOutcome(o, send("PUT",
                        entityResourcePath(table, entity.value(QStringLiteral("PartitionKey")),
                                           entity.value(QStringLiteral("RowKey"))),
                        {}, entityToJson(entity), {{"If-Match", "*"}}));
    return o;
}

TableOutcome TableService::deleteEntity(const QString &table, const QString &partitionKey, const QString &rowKey)
{
    checkTableName(table);
    TableOutcome o;
    fillOutcome(o, send("DELETE", entityResourcePath(table, partitionKey, rowKey), {}, {}, {{"If-Match", "*"}}));
    return o;
}

TablePage TableService::queryTables(const QByteArray &nextTableName, int top)
{
    QByteArray query;
    if (top > 0)
        query = "%24top=" + QByteArray::number(top);
    if (!nextTableName.isEmpty())
        query += (query.isEmpty() ? "" : "&") + QByteArray("NextTableName=") +
                 QUrl::toPercentEncoding(QString::fromLatin1(nextTableName));
    const HttpResponse r = send("GET", "Tables", query, {}, {});
    TablePage o;
    fillOutcome(o, r);
    if (r.status == 200) {
        o.tables = parseTableListJson(r.body);
        o.nextTableName = r.header("x-ms-continuation-NextTableName");
    }
    return o;
}

TableOutcome TableService::createTable(const QString &name)
{
    checkTableName(name);
    TableEntity body;
    body.set(QStringLiteral("TableName"), name);
    TableOutcome o;
    fillOutcome(o, send("POST", "Tables", {}, entityToJson(body), {}));
    return o;
}

TableOutcome TableService::deleteTable(const QString &name)
{
    checkTableName(name);
    QString quoted = name;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    TableOutcome o;
    fillOutcome(o, send("DELETE", "Tables('" + encodeSegment(quoted) + "')", {}, {}, {}));
    return o;
}

} // namespace nimbrak::cloud
