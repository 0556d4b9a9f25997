// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/isolatedenvironment.h"

#include <QDir>
#include <QFile>

namespace vurn::test {

IsolatedEnvironment::IsolatedEnvironment()
{
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    QDir().mkpath(stateHome());
    QDir().mkpath(m_dir.path() + QStringLiteral("/cwd"));
    const QString runtime = m_dir.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome()));
    // No test may reach the desktop's own bus (a notification popping up on
    // the developer's screen); one that needs a bus starts its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + runtime + QStringLiteral("/no-bus")));
    QDir::setCurrent(m_dir.path() + QStringLiteral("/cwd"));
}

QString IsolatedEnvironment::configHome() const
{
    return m_dir.path() + QStringLiteral("/config");
}

QString IsolatedEnvironment::dataHome() const
{
    return m_dir.path() + QStringLiteral("/data");
}

QString IsolatedEnvironment::stateHome() const
{
    return m_dir.path() + QStringLiteral("/state");
}

} // namespace vurn::test
