// The blob listing page as the service sends it (XML).
#include "CloudClientAzure.h"
#include "Error.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const TAzureClient::ListPage page = TAzureClient::ParseBlobListPage(nimbrak::fuzz::bytes(data, size));
        for (const TAzureBlobObject &blob : page.blobs)
            if (blob.LastModified.isValid() && blob.LastModified.timeSpec() != Qt::UTC)
                nimbrak::fuzz::fail("listing date not in UTC");
    } catch (const nimbrak::Error &) {
        // a refused listing is the expected outcome of a malformed body
    }
    return 0;
}
