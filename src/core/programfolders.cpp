// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/programfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace vurn {

QString settingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vurn");
}

QString keyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/vurn");
}

QString stateFolder()
{
    // Qt 6.4 has no location for it, and the rules ignore a relative
    // XDG_STATE_HOME.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/vurn");
}

} // namespace vurn
