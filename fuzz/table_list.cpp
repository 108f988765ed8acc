// The table service's list of tables (JSON): every name accepted is one the
// service's rule allows, as only such a name can be used in a request.
#include "Error.h"
#include "FuzzSupport.h"
#include "TableService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        for (const QString &name : nimbrak::cloud::parseTableListJson(nimbrak::fuzz::bytes(data, size)))
            FUZZ_CHECK(nimbrak::cloud::isValidTableName(name), name);
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
