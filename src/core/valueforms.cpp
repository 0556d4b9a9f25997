// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/valueforms.h"

#include <climits>

namespace vurn {

QString encodeToggle(bool on)
{
    return on ? QStringLiteral(" 1") : QStringLiteral(" 0");
}

// Blanks and one sign may come before the number: " 1" and "- 0.5" are on, while "", "0.0" and
// "0x1" are off, the last because "x" ends the number before the 1.
bool decodeToggle(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n'))
            ++i;
    };
    skipBlanks();
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        ++i;
        skipBlanks();
    }
    // Only the digits of the leading number count; the first digit that is
    // not zero makes it a number other than 0.
    bool seenPoint = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c >= u'1' && c <= u'9')
            return true;
        if (c == u'0')
            continue;
        // A second point ends the number, so "0.0.1" is off.
        if (c == u'.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        break;
    }
    return false;
}

QString encodeCount(int count)
{
    return count < 0 ? QString::number(count) : u' ' + QString::number(count);
}

int decodeCount(const QString &text, int otherwise)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    const bool negative = i < trimmed.size() && trimmed[i] == u'-';
    if (negative || (i < trimmed.size() && trimmed[i] == u'+'))
        ++i;
    const qsizetype digits = i;
    qint64 value = 0;
    for (; i < trimmed.size() && trimmed[i].isDigit() && trimmed[i].unicode() < 0x80; ++i) {
        // A number too large for a count counts as the largest.
        value = qMin<qint64>(value * 10 + (trimmed[i].unicode() - u'0'), INT_MAX);
    }
    if (i == digits)
        return otherwise;
    return negative ? 0 : int(value);
}

// Each ";" closes a pattern, and text after the last one is dropped: "*.gif;*.jpg" gives only
// "*.gif". Nothing between two separators gives an empty pattern.
QStringList splitPatternList(const QString &list)
{
    QStringList patterns;
    qsizetype start = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i] == u';') {
            patterns.append(list.mid(start, i - start));
            start = i + 1;
        }
    }
    return patterns;
}

// The last pattern gets its ";" too, because splitPatternList needs it to return that pattern.
QString joinPatternList(const QStringList &patterns)
{
    QString list;
    for (const QString &p : patterns) {
        list += p;
        list += u';';
    }
    return list;
}

} // namespace vurn
