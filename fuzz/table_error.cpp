// The storage service's error bodies, JSON and XML: only a courtesy, so
// nothing in them may throw.
#include "FuzzSupport.h"
#include "ServiceOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nimbrak::cloud::ServiceOutcome outcome;
    nimbrak::cloud::readErrorBody(nimbrak::fuzz::bytes(data, size), outcome);
    nimbrak::cloud::ServiceOutcome withCode;
    withCode.errorCode = "FromHeader";
    nimbrak::cloud::readErrorBody(nimbrak::fuzz::bytes(data, size), withCode);
    if (withCode.errorCode != "FromHeader")
        nimbrak::fuzz::fail("body replaced the header's error code");
    return 0;
}
