// The table service's entity and entity page (JSON): an entity read back
// writes the same JSON it was written as.
#include "Error.h"
#include "FuzzSupport.h"
#include "TableService.h"

using namespace nimbrak::cloud;

namespace {

void roundTrip(const TableEntity &read)
{
    const QByteArray written = entityToJson(read);
    TableEntity again;
    try {
        again = parseEntityJson(written);
    } catch (const nimbrak::Error &e) {
        nimbrak::fuzz::fail("an entity's own JSON is refused", e.message());
    }
    // Text that is not valid UTF-16 (a lone surrogate from a \u escape) has no
    // UTF-8 form; it alone may come back changed.
    bool wellFormed = true;
    for (const auto &p : read.properties)
        wellFormed = wellFormed && p.first.isValidUtf16() && p.second.isValidUtf16();
    FUZZ_CHECK(wellFormed ? again.properties == read.properties : again.properties.size() == read.properties.size(),
               QString::fromUtf8(written));
    FUZZ_CHECK(entityToJson(again) == written, QString::fromUtf8(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json = nimbrak::fuzz::bytes(data, size);
    try {
        roundTrip(parseEntityJson(json));
    } catch (const nimbrak::Error &) {
    }
    try {
        for (const TableEntity &e : parseEntityListJson(json))
            roundTrip(e);
    } catch (const nimbrak::Error &) {
    }
    return 0;
}
