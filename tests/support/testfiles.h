// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vurn::test {

// The same bytes for the same seed, so that a failure can be repeated.
QByteArray randomBytes(qsizetype size, quint32 seed);

// Every byte value three times over, with CR LF and lone CRs and LFs: what a
// text-mode transfer would change.
QByteArray everyByteValue();

// Writes the file whole, making its folder first when it is missing.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes = {});
// The file's bytes, or "<unreadable>".
QByteArray readFile(const QString &path);
// The lines of a transfer log file without their time stamps; none when it
// cannot be read.
QStringList transferLogLines(const QString &path);

} // namespace vurn::test
