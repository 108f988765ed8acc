// The table service's list of tables (JSON).
#include "Error.h"
#include "FuzzSupport.h"
#include "TableService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        nimbrak::cloud::parseTableListJson(nimbrak::fuzz::bytes(data, size));
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
