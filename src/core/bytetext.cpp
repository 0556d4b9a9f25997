// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/bytetext.h"

namespace vurn {

QString byteText(qint64 bytes)
{
    static const char16_t *const units[] = {u"KB", u"MB", u"GB", u"TB"};
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" B");
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // Moved on where one decimal would round up to 1000: 999,950 bytes read
    // "1.0 MB", not "1000.0 KB".
    while (unit < 3 && value >= 999.95) {
        value /= 1000.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QString::fromUtf16(units[unit]);
}

} // namespace vurn
