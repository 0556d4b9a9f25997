// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace vurn::test {

// A tmpfs of its own at the path. Root ignores file permissions, so only a
// file system mounted read-only really refuses it a write; a tmpfs can also be
// filled. Making one needs the privilege to mount: check mounted().
class TmpfsMount
{
public:
    explicit TmpfsMount(const QString &path, const char *options = "size=1m");
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return m_mounted; }
    bool makeReadOnly();
    bool makeWritable();

private:
    QByteArray m_path;
    bool m_mounted = false;
};

} // namespace vurn::test

#define REQUIRE_MOUNT(m)                                                                           \
    if (!(m).mounted())                                                                            \
    QSKIP("mounting a tmpfs is not permitted here, so no full or read-only file system can be made")
