#pragma once

// What the blob client's source files share; not for use outside the cloud library.

#include "CloudClientAzure.h"
#include "ServiceOutcome.h"

#include <exception>

namespace nimbrak::cloud {

// "." and ".." path segments would be folded away by the HTTP stack after the
// request was signed (or by the service), so another name than the one signed
// would be addressed: such names are refused (nimbrak::Error) before anything is sent.
void checkNameSegments(const QString &name);

// A whole decimal number with an optional sign and nothing around it; fallback otherwise.
qint64 strictInteger(const QString &text, qint64 fallback);

// The public result of an answer: its status and reason phrase.
inline void assignResponseInfo(const ServiceOutcome &outcome, TAzureResponseInfo &info)
{
    info.StatusCode = outcome.status;
    info.StatusMsg = QString::fromLatin1(outcome.reason);
}

// A refusal told in the service's own words (status, code and message), for the
// steps whose reason phrase alone would not say which step failed.
inline void assignRefusal(const ServiceOutcome &outcome, TAzureResponseInfo &info)
{
    info.StatusCode = outcome.status;
    info.StatusMsg = refusalText(outcome);
}

inline void resetResponseInfo(TAzureResponseInfo &info)
{
    info.StatusCode = 0;
    info.StatusMsg.clear();
}

// An error the operation caught itself: status 500 and the error's message.
void assignCaughtError(const std::exception &error, TAzureResponseInfo &info);

} // namespace nimbrak::cloud
