#pragma once

#include <QByteArray>
#include <QString>

namespace nimbrak::cloud {

struct HttpResponse;

// What one request to the storage service came to. Inside the cloud library a
// refusal travels as this value; the public results (TAzureResponseInfo, the
// table calls' outcomes, the data module's failure text) are built from it.
struct ServiceOutcome {
    int status = 0;
    QByteArray reason;    // reason phrase of the status line
    QByteArray errorCode; // x-ms-error-code, else the error body's code; empty on success
    QString errorMessage; // the service's message from an error body, if any
};

// The status line, the error code and, for an answer of 300 or above, the error body's message.
ServiceOutcome outcomeOf(const HttpResponse &response);

// Reads an error body into errorMessage (and errorCode when the header gave none):
// JSON, or XML where the service answers so; a body we cannot read leaves both alone.
void readErrorBody(const QByteArray &body, ServiceOutcome &outcome);

// The service's own words on a refusal, on one line: the status and reason phrase,
// the error code, and the first line of its message where it adds to the reason,
// e.g. "403 Forbidden (AuthorizationFailure): Server failed to authenticate the request."
QString refusalText(const ServiceOutcome &outcome);

} // namespace nimbrak::cloud
