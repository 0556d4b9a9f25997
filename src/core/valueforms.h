// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace vurn {

// The on/off form of the four option toggles: " 1" or " 0", a blank where a
// sign would go. Reading takes the text's leading number, blanks skipped; any
// number but 0 is on, and text that does not start with a number is off.
QString encodeToggle(bool on);
bool decodeToggle(const QString &text);

// A count, as the settings file keeps one: " 5", a blank where a sign would
// go. Reading takes the text's leading whole number, blanks skipped; text
// that does not start with one reads as `otherwise`, and a negative number
// as 0.
QString encodeCount(int count);
int decodeCount(const QString &text, int otherwise);

// A pattern list is "*.gif;*.jpg;": every pattern followed by ";". Splitting
// keeps empty entries between two ";" and drops text after the last ";".
QStringList splitPatternList(const QString &list);
QString joinPatternList(const QStringList &patterns);

} // namespace vurn
