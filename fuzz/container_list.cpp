// The container listing page as the service sends it (XML).
#include "CloudClientAzure.h"
#include "Error.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        QString marker = QStringLiteral("stale");
        TAzureClient::ParseContainerListPage(nimbrak::fuzz::bytes(data, size), marker);
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
