// Names and their encodings for the blob service: containers, blob names as URL
// paths and copy sources, and the dates of a listing.
#include "BlobInternals.h"

#include "Error.h"

namespace {

// Only the digits a date field has; fallback for anything else, a sign included.
qint64 Digits(const QString &AText, qint64 AFallback)
{
    // Empty text needs its own test, as the loop below would otherwise return 0 for it. The
    // callers pass at most four characters, so the sum cannot overflow.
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

} // namespace

namespace nimbrak::cloud {

void checkNameSegments(const QString &AName)
{
    // Only a whole segment counts: "a/../b" is refused, while "a/..b" and "a//b" pass.
    for (const QStringView segment : QStringView(AName).split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw nimbrak::Error(
                QStringLiteral("Nazwa \"%1\" zawiera człon \".\" albo \"..\" (między znakami "
                               "\"/\"), którego usługa Azure Storage nie przyjmuje w nazwie obiektu.")
                    .arg(AName));
    }
}

qint64 strictInteger(const QString &AText, qint64 AFallback)
{
    if (AText.isEmpty())
        return AFallback;
    int i = (AText[0] == QLatin1Char('-') || AText[0] == QLatin1Char('+')) ? 1 : 0;
    if (i == AText.size())
        return AFallback;
    // The characters are checked by hand because toLongLong also accepts surrounding white space:
    // " 12" must give the fallback.
    for (int j = i; j < AText.size(); ++j) {
        if (AText[j] < QLatin1Char('0') || AText[j] > QLatin1Char('9'))
            return AFallback;
    }
    bool ok = false;
    const qint64 value = AText.toLongLong(&ok, 10);
    // Digits alone do not make the number fit: "9223372036854775808" is one above the qint64
    // maximum, so ok is false and the fallback is returned.
    return ok ? value : AFallback;
}

// The service's own words on a refusal: the reason phrase, then the status, the

void assignCaughtError(const std::exception &AError, TAzureResponseInfo &AResponseInfo)
{
    AResponseInfo.StatusCode = 500;
    AResponseInfo.StatusMsg = nimbrak::errorText(AError);
}

} // namespace nimbrak::cloud

// "$root" is the name the blob service gives to an account's root container.
QString TAzureClient::NormalizeContainerName(const QString &AName)
{
    return AName.isEmpty() ? QStringLiteral("$root") : AName;
}

// Drops one leading slash only: "/a/b" becomes "a/b", and "//a" becomes "/a".
QString TAzureClient::NormalizeBlobName(const QString &AName)
{
    return AName.startsWith(QLatin1Char('/')) ? AName.mid(1) : AName;
}

QString TAzureClient::RemoveLastChar(const QString &AText)
{
    return AText.isEmpty() ? AText : AText.left(AText.size() - 1);
}

// Returns 1 to 12 for a three-letter English abbreviation in either case, and 0 for other text,
// which ParseLastModified treats as a bad date.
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

// Reads fixed columns counted from the first digit, so a weekday in front may have any length. In
// "Sun, 06 Nov 1994 08:49:37 GMT" p is 5, and the day, month, year, hour, minute and second start
// at offsets 0, 3, 7, 12, 15 and 18. A one-digit day shifts the columns and gives an invalid
// QDateTime. The zone text is not read: the result is UTC.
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
    // The fallback is 99 here because 0 is a valid hour, minute or second, whereas no day or year
    // is 0.
    const qint64 hour = Digits(field(12, 2), 99);
    const qint64 minute = Digits(field(15, 2), 99);
    const qint64 second = Digits(field(18, 2), 99);
    if (day == 0 || year == 0 || month == 0 || hour == 99 || minute == 99 || second == 99)
        return {};
    // Catches numbers that are well formed but impossible together, such as 31 Feb or hour 24.
    if (!QDate::isValid(int(year), month, int(day)) || !QTime::isValid(int(hour), int(minute), int(second)))
        return {};
    return QDateTime(QDate(int(year), month, int(day)), QTime(int(hour), int(minute), int(second)), Qt::UTC);
}

// Slashes stay bare as path separators, while a percent sign is encoded: "a b/50%" becomes
// "a%20b/50%25".
QByteArray TAzureClient::EncodePath(const QString &AName)
{
    return AName.toUtf8().toPercentEncoding("/-._~");
}

// Text that already holds a percent sign is returned unchanged, so an encoded "a%20b" does not
// turn into "a%2520b". Otherwise the UTF-8 bytes are encoded one by one, and slashes stay.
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
        // Where char is signed, bytes from 128 up are negative: they would miss the c >= 128 test,
        // and the shift below would give a negative index into hex.
        const auto c = static_cast<unsigned char>(ch);
        // Covers control characters, the space and every byte of a non-ASCII character: "ó" is C3
        // B3 in UTF-8 and becomes "%C3%B3".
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
