// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn::test {

// The type of FileSet files that the desktop entry names.
inline const QString FileSetMimeType = QStringLiteral("application/x-vurn-fileset");

// Whether the MIME package files in `packagesFolder` (an installed
// share/mime/packages) make the desktop's MIME database take "*.vurn" for
// FileSetMimeType, with its comment and the program's icon: the database is
// built from them by update-mime-database, in a folder of its own, as the
// system builds its own. Says why not by a warning.
[[nodiscard]] bool registersFileSetType(const QString &packagesFolder);

} // namespace vurn::test
