// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/serversettings.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"

namespace vurn {

// Both readers ask the settings store on every call and keep no copy of their own, defaults
// filling in.
QString serverHost()
{
    return SettingsStore::read(keys::GeoCitiesSetup, keys::Host, QString(defaults::Host));
}

QString serverDirectory()
{
    return SettingsStore::read(keys::GeoCitiesSetup, keys::Dir, QString(defaults::Dir));
}

} // namespace vurn
