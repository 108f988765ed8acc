// The container listing page as the service sends it (XML): the continuation
// marker of an earlier page never survives the parse, and a page without a
// marker ends the listing.
#include "CloudClientAzure.h"
#include "Error.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = nimbrak::fuzz::bytes(data, size);
    // No XML text can hold U+FFFF, so no page can name this marker.
    const QString stale = QChar(0xFFFF) + QStringLiteral("stale");
    QString marker = stale;
    bool accepted = false;
    try {
        TAzureClient::ParseContainerListPage(body, marker);
        accepted = true;
    } catch (const nimbrak::Error &) {
    }
    FUZZ_CHECK(marker != stale, QStringLiteral("the previous page's marker was kept"));
    if (accepted && !body.contains("NextMarker"))
        FUZZ_CHECK(marker.isEmpty(), marker);
    return 0;
}
