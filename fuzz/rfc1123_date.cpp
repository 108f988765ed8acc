// The Last-Modified reader: what it accepts must be a real UTC time that reads
// back the same from its own RFC 1123 form.
#include "CloudClientAzure.h"
#include "FuzzSupport.h"

#include <QLocale>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(nimbrak::fuzz::bytes(data, size));
    const QDateTime got = TAzureClient::ParseLastModified(text);
    if (got.isNull())
        return 0;
    if (!got.isValid() || got.timeSpec() != Qt::UTC)
        nimbrak::fuzz::fail("accepted date is not a valid UTC time", text);
    const QString again = QLocale::c().toString(got, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (TAzureClient::ParseLastModified(again) != got)
        nimbrak::fuzz::fail("date does not read back", again);
    return 0;
}
