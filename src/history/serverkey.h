// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// One upload folder on one server: a file sent to another folder, port or
// host is another file.
struct ServerKey {
    QString host;
    quint16 port = 21;
    QString directory;

    friend bool operator==(const ServerKey &, const ServerKey &) = default;
};

} // namespace vurn
