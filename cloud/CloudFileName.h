#pragma once

#include <QString>

namespace nimbrak::cloud {

// The name after the last "/", "\" or ":": paths come from Windows and from here alike.
QString fileNamePart(const QString &path);

// A name taken from a cloud row becomes a file in the download folder: it must
// name a file there and nothing above or beside it. Throws nimbrak::Error with a
// Polish message otherwise.
QString checkedDownloadName(const QString &sciezkaLokal);

} // namespace nimbrak::cloud
