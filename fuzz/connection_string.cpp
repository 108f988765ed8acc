// The storage connection string (settings file or environment).
#include "Error.h"
#include "FuzzSupport.h"
#include "StorageAccount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const auto account =
            nimbrak::cloud::StorageAccount::fromConnectionString(QString::fromUtf8(nimbrak::fuzz::bytes(data, size)));
        (void)account;
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
