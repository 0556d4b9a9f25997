#pragma once

#include <QString>
#include <QStringList>

namespace vurn {

// Orders names as the lists show them: case-insensitively, ties by case.
bool fileNameLess(const QString &a, const QString &b);

// The regular files of a folder whose names match a pattern, hidden files and
// folders left out, in the lists' order.
QStringList listFolder(const QString &folder, const QString &pattern, bool *ok = nullptr);

} // namespace vurn
