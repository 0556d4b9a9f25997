// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>

namespace vurn::test {

// Keeps a tmpfs mounted at a path while the object lives. A refused mount is not an error here: it
// only leaves m_mounted false.
TmpfsMount::TmpfsMount(const QString &path, const char *options)
    : m_path(QFile::encodeName(path))
{
    QDir().mkpath(path);
    m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, options) == 0;
}

TmpfsMount::~TmpfsMount()
{
    // Detaching works even while a file on it is still open.
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

bool TmpfsMount::makeReadOnly()
{
    return ::mount("tmpfs", m_path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool TmpfsMount::makeWritable()
{
    return ::mount("tmpfs", m_path.constData(), nullptr, MS_REMOUNT, nullptr) == 0;
}

} // namespace vurn::test
