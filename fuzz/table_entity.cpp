// The table service's entity and entity page (JSON).
#include "Error.h"
#include "FuzzSupport.h"
#include "TableService.h"

using namespace nimbrak::cloud;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json = nimbrak::fuzz::bytes(data, size);
    try {
        parseEntityJson(json);
    } catch (const nimbrak::Error &) {
    }
    try {
        parseEntityListJson(json);
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
