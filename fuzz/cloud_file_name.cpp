// A cloud row's SciezkaLokal reduced to the name of a file in the download
// folder: whatever it accepts names one file there and nothing above or beside.
#include "CloudFileName.h"
#include "Error.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = QString::fromUtf8(nimbrak::fuzz::bytes(data, size));
    QString name;
    try {
        name = nimbrak::cloud::checkedDownloadName(path);
    } catch (const nimbrak::Error &) {
        return 0;
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        nimbrak::fuzz::fail("accepted a name that is no file", name);
    for (const QChar c : {QChar(u'/'), QChar(u'\\'), QChar(u':'), QChar(0)})
        if (name.contains(c))
            nimbrak::fuzz::fail("accepted name holds a separator", name);
    if (!path.endsWith(name))
        nimbrak::fuzz::fail("name is not the end of the path", name);
    return 0;
}
