// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/currentfileset.h"

namespace vurn {

CurrentFileSet::CurrentFileSet(QObject *parent)
    : QObject(parent)
{
}

void CurrentFileSet::setName(const QString &name)
{
    // Setting the name it already has emits nothing. On a change, m_name is replaced first, so
    // listeners read the new one.
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}

void CurrentFileSet::setStorageFolder(const QString &folder)
{
    m_storageFolder = folder;
}

} // namespace vurn
