// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace vurn::test {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and the current folder at a fresh
// temporary folder, so that no test sees another's settings or the user's.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    QString root() const { return m_dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString stateHome() const;

private:
    QTemporaryDir m_dir;
};

} // namespace vurn::test
