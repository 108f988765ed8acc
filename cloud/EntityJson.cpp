/*
 * Turns table entities into JSON and the table service's JSON answers into entities, lists of
 * entities and table names. Entities go through EntityJsonReader, a recursive descent parser that
 * decodes the whole body to UTF-16 and moves one cursor, m_p, over it; each reading method starts
 * at the cursor and leaves it just past what it consumed. Table names take the simpler way through
 * QJsonDocument. A malformed answer ends in badAnswer, which throws, so a caller never gets a
 * partial result.
 */
#include "EntityJson.h"

#include "Error.h"
#include "TableService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrak::cloud {

namespace {

// Written by hand to keep the property order and go straight into UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        // Bytes of multi-byte characters are 0x80 and above; as signed char they would be negative
        // and pass the control character test below. Unsigned, they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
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
    throw Error(
        QStringLiteral("Odpowiedź usługi tabel Azure Storage nie jest poprawnym JSON-em (%1).").arg(why));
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

// The first '"', '\\' or control character from p on, or end: the end of a
// text's plain run. Eight characters a step where the processor allows it: a
// listing page is mostly such runs.
const QChar *plainRunEnd(const QChar *p, const QChar *end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    const __m128i space = _mm_set1_epi16(0x20);
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 8) {
        // The unaligned load is needed because a run can start at any character.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // 0x20 - c saturates to 0 exactly when c >= 0x20: a control character leaves more.
        const __m128i control =
            _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(space, v), zero), _mm_set1_epi16(-1));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)), control);
        // The mask has one bit per byte, so two per character. A first hit at the third character
        // sets bits 4 and 5; counting 4 trailing zeros and halving gives index 2.
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask)) / 2;
        p += 8;
    }
#endif
    // Takes the last seven or fewer characters, or the whole run where SSE2 is absent.
    while (p < end) {
        const char16_t c = p->unicode();
        if (c == u'"' || c == u'\\' || c < 0x20)
            return p;
        ++p;
    }
    return p;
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
        // The body is decoded in one call with no state carried over, so a sequence cut off at its
        // end counts as an error.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        m_text = decoder(utf8);
        if (decoder.hasError())
            badAnswer(QStringLiteral("niepoprawny tekst UTF-8"));
        // The cursor pointers refer to m_text's own buffer, so m_text must not be modified after
        // this.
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

    // Accepts "value" at any place among the root's members and skips the others, such as
    // metadata. An empty array gives an empty list, but a missing "value" is an error, so that a
    // wrong answer is not taken for an empty table.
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
    // Bounds the recursion of skipValue, and with it the stack that a deeply nested answer can
    // use.
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void fail(const char *what) const
    {
        // The position counts UTF-16 units of the decoded text, not bytes of the body.
        badAnswer(QStringLiteral("%1 w pozycji %2").arg(QString::fromUtf8(what)).arg(m_p - m_begin));
    }

    // The 0 given at the end matches no character the grammar accepts, so callers can compare
    // without testing for the end first.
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
        // A comma must be followed by another object: in [{},] the next character is the closing
        // bracket, which is refused.
        do {
            skipSpace();
            if (peek() != u'{')
                badAnswer(QStringLiteral("element tablicy \"value\" nie jest obiektem"));
            list.append(object(1));
            skipSpace();
        } while (take(u','));
        expect(u']');
    }

    // Properties are appended in the order received without a search for duplicates; if a name
    // repeats, TableEntity::value finds the first.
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

    // Numbers keep the exact text that was sent: 1.50 stays "1.50", and a long integer loses no
    // digits to a double. A character that starts no value falls through to number(), which
    // reports it.
    QString valueText(int depth)
    {
        const char16_t c = peek();
        if (c == u'"')
            return string();
        // skipValue handles brackets itself and comes back here only for plain values, so the two
        // methods cannot call each other endlessly.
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

    // Moves the cursor only on a full match. Characters right after the word are left for the
    // caller, whose expect() then refuses something like nullx.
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
        // A leading zero stands alone, as JSON demands: for 012 the cursor stops after the 0, and
        // the caller fails on the 1.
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
            // The same loop serves objects and arrays; only an object has a name and a colon
            // before each value.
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
            const QChar *q = plainRunEnd(start, m_end);
            // Only a name without escapes is looked up, since its raw text is then its value.
            // Others go to string() with the cursor still on the opening quote.
            if (q < m_end && q->unicode() == u'"') {
                const QStringView raw(start, q - start);
                for (const QString &known : m_names) {
                    if (known == raw) {
                        m_p = q + 1;
                        return known;
                    }
                }
                // The limit keeps the linear search short when an answer has many different names;
                // names beyond it are still read, just not shared. A newly added name is read once
                // more by string(), because the cursor has not moved.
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
        m_p = plainRunEnd(m_p, m_end);
        if (m_p < m_end && m_p->unicode() == u'"') {
            QString s(start, m_p - start);
            ++m_p;
            return s;
        }
        // An escape, a control character or the end stopped the scan; the plain part is kept and
        // the rest is read one character at a time.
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
            // If the text ends after the backslash, peek() gives 0 and the default case fails.
            switch (peek()) {
            case u'"':
                s += u'"';
                break;
            case u'\\':
                s += u'\\';
                break;
            case u'/':
                s += u'/';
                break;
            case u'b':
                s += u'\b';
                break;
            case u'f':
                s += u'\f';
                break;
            case u'n':
                s += u'\n';
                break;
            case u'r':
                s += u'\r';
                break;
            case u't':
                s += u'\t';
                break;
            case u'u': {
                // The cursor is on the u, so five characters are needed: the u and four hex
                // digits.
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
                // Stops on the last hex digit; the increment after the switch steps past it, as it
                // does for the one-letter escapes.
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

} // namespace

// An existing property is replaced in place, so it keeps its position in the written JSON; a new
// one goes last. Names are compared case-sensitively.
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

// Tells an absent property from one that is empty or was null, which value() cannot do.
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

// Every value is written as a JSON string, so a number or boolean read earlier goes out quoted,
// and a former null as "". An entity without properties gives {}.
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

TableEntity parseEntityJson(const QByteArray &json)
{
    // The reader can go at once: the entity's strings are copies and do not point into its text.
    return EntityJsonReader(json).entity();
}

QList<TableEntity> parseEntityListJson(const QByteArray &json)
{
    return EntityJsonReader(json).entityList();
}

QStringList parseTableListJson(const QByteArray &json)
{
    const QJsonArray rows = valueArray(json);
    QStringList names;
    names.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        // A row that is not an object turns into an empty one here, so it fails the test below as
        // a missing name.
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

} // namespace nimbrak::cloud
