// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

namespace vurn {

// Qt's font database is filled on first use: the system's font configuration
// read and every font listed, several milliseconds before a window can
// measure any text. Begun on a thread of its own as soon as the application
// exists, it runs while the main window's widgets are made; the font
// database's own lock makes a window that gets there first wait for it
// instead of doing the work twice. Joined when it goes out of scope.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

private:
    std::thread m_thread;
};

} // namespace vurn
