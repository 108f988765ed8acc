#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

namespace nimbrak::cloud {

// The system's trusted authorities followed by caFile, as one in-memory bundle
// for CURLOPT_CAINFO_BLOB, so that the extra file adds to the system's trust
// instead of replacing it. Shared by the storage transport and the mail; throws
// TransportError when caFile cannot be read.
QByteArray trustBundle(CURL *h, const QString &caFile);

} // namespace nimbrak::cloud
