// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/uniquefd.h"

#include <QByteArray>

#include <tl/expected.hpp>

#include <sys/stat.h>

namespace vurn {

// Why openContainedFile() opened nothing.
struct FileRefusal {
    enum class Kind {
        System,      // the system's reason, in error
        Folder,      // a folder where a file was wanted
        NotRegular,  // a FIFO, a device, a socket
        LinkOutside, // a link to target, outside the link's folder
    };
    Kind kind = Kind::System;
    int error = 0;
    QByteArray target;
};

struct OpenedFile {
    UniqueFd fd;
    struct stat status {};
};

// Opens the regular file at path for reading, never blocking: a FIFO or a
// device put in a file's place must not hang the program. The last part of
// the path is not followed where it is a link, except to a file in the
// link's own folder or below it, and then only along real folders, each
// opened without following a link: a link planted among files to be sent
// cannot send a file from anywhere else, not even by changing a folder
// while it is being followed.
tl::expected<OpenedFile, FileRefusal> openContainedFile(const char *path);

} // namespace vurn
