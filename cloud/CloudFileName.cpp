/*
 * Reduces a path of Windows or Unix style to its last name, and refuses a name that could not be a
 * plain file in the download folder.
 */
#include "CloudFileName.h"

#include "Error.h"

#include <algorithm>

namespace nimbrak::cloud {

QString fileNamePart(const QString &path)
{
    qsizetype cut = -1;
    for (const QChar separator : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')})
        cut = std::max(cut, path.lastIndexOf(separator));
    // With no separator cut stays -1 and the whole path comes back; "C:\in\a.txt" gives cut 5 and
    // "a.txt".
    return path.mid(cut + 1);
}

QString checkedDownloadName(const QString &sciezkaLokal)
{
    const QString name = fileNamePart(sciezkaLokal);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0))) {
        // A NUL becomes U+FFFD so that the message shows where it stood.
        QString shown = sciezkaLokal;
        shown.replace(QChar(0), QChar(0xFFFD));
        throw Error(
            QStringLiteral("Ścieżka lokalna wiersza (\"%1\") nie zawiera poprawnej nazwy pliku, więc nie "
                           "można go zapisać w folderze PLIKI_IN")
                .arg(shown));
    }
    return name;
}

} // namespace nimbrak::cloud
