// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn::test {

// The member values start-up insists on, stored as the dialog would.
[[nodiscard]] bool storeMember(const QString &name, const QString &password, const QString &emailAddress);

// Both folders the lists are pointed at.
[[nodiscard]] bool storeFolders(const QString &source, const QString &destination);

} // namespace vurn::test
