#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace vurn {

// Orders names as the lists show them: case-insensitively, ties by case.
bool fileNameLess(const QString &a, const QString &b);

// The regular files of a folder whose names match a pattern, hidden files and
// folders left out, in the lists' order. Fails when the folder cannot be read.
Result<QStringList> listFolder(const QString &folder, const QString &pattern);

} // namespace vurn
