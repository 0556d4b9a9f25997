// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/storedsettings.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"

namespace vurn::test {

// Stores the settings a test needs through SettingsStore, one key after another. Both functions
// stop at the first write that fails and return false; values written before it stay stored.
bool storeMember(const QString &name, const QString &password, const QString &emailAddress)
{
    return SettingsStore::write(keys::UserInfo, keys::Name, name)
           && SettingsStore::write(keys::UserInfo, keys::Password, password)
           && SettingsStore::write(keys::UserInfo, keys::EmailAddress, emailAddress);
}

bool storeFolders(const QString &source, const QString &destination)
{
    return SettingsStore::write(keys::Dirs, keys::Source, source)
           && SettingsStore::write(keys::Dirs, keys::Destination, destination);
}

} // namespace vurn::test
