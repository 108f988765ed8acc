/*
 * Turns byte counts and seconds into short Polish texts for a person to read; no state is kept
 * between calls.
 */
#include "TransferProgress.h"

#include <QLocale>

namespace nimbrak::platform {

namespace {

QLocale polish()
{
    QLocale locale(QLocale::Polish, QLocale::Poland);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Stops at TiB, the last unit, however large the value. 1073741824 bytes become 1048576 KiB,
    // 1024 MiB and then 1 GiB, shown as "1,00 GiB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // Two decimals below 10 in the larger units, so that a gigabyte file visibly moves.
    const int decimals = unit >= 1 && value < 10.0 ? 2 : 1;
    return polish().toString(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // Leftover seconds are dropped: 7620 s and 7679 s both give "2 godz. 07 min".
    return QStringLiteral("%1 godz. %2 min")
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
}

} // namespace nimbrak::platform
