#include "AdminPasswordTool.h"

#include "Error.h"
#include "InstallSettings.h"

namespace nimbrak::config {

int RunHashAdminPassword(QTextStream &in, QTextStream &out, QTextStream &err)
{
    // readLine drops "\n" and "\r\n"; everything else on the line is the password.
    const QString password = in.readLine();
    if (password.isEmpty()) {
        err << QStringLiteral("Nie podano hasła administratora: oczekiwano go w pierwszym wierszu "
                              "standardowego wejścia.")
            << Qt::endl;
        return 1;
    }
    try {
        out << MakeAdminPasswordHash(password) << Qt::endl;
    } catch (const Error &e) {
        err << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace nimbrak::config
