// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/serversettings.h"

#include "core/settings.h"

namespace vurn {

QString serverHost()
{
    return settings::read(settings::ServerHost);
}

QString serverDirectory()
{
    return settings::read(settings::ServerDirectory);
}

} // namespace vurn
