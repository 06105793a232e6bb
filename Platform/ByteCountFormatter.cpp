/*
 * Writes a byte count as text: zero and counts below 1000 are handled apart, larger ones are
 * scaled to a unit, rounded, written in the locale and stripped of trailing zeros.
 */
#include "Platform/ByteCountFormatter.h"

#include <QLocale>

#include <cmath>

namespace Platform {

QString ByteCountFormatter::stringFromByteCount(qint64 byteCount)
{
    const QLocale locale;
    if (byteCount == 0) return QStringLiteral("Zero KB");
    const bool negative = byteCount < 0;
    // Converted before the sign is dropped, because the smallest qint64 has no positive
    // counterpart.
    const double magnitude = std::fabs(double(byteCount));
    if (magnitude < 1000) {
        const QString number = locale.toString(byteCount);
        return number + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    struct Unit {
        const char *name;
        int decimals;
    };
    static const Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = magnitude / 1000.0;
    int unit = 0;
    const int lastUnit = int(std::size(units)) - 1;
    // The unit in which the rounded number stays below 1000 (999,999 bytes is "1 MB").
    for (;;) {
        const double scale = std::pow(10.0, units[unit].decimals);
        const double rounded = std::round(value * scale) / scale;
        if (rounded < 1000 || unit == lastUnit) {
            value = rounded;
            break;
        }
        // The unrounded value is carried on, so nothing is rounded twice: 1,249,999 bytes becomes
        // 1.249999 and gives 1.2 MB, where 1250 KB rounded first would give 1.3.
        value /= 1000.0;
        ++unit;
    }
    QString number = locale.toString(negative ? -value : value, 'f', units[unit].decimals);
    // Whole kilobytes must skip this, or 500 would lose its zeros and read 5.
    if (units[unit].decimals > 0) {
        const QString point = locale.decimalPoint();
        while (number.endsWith(locale.zeroDigit())) number.chop(1);
        if (number.endsWith(point)) number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit].name);
}

} // namespace Platform
