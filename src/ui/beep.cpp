// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/beep.h"

#include <QApplication>

namespace vurn {

namespace {
// Sounds the application's beep and keeps a running count, never reset.
int g_beeps = 0;
}

void beep()
{
    ++g_beeps;
    QApplication::beep();
}

int beepCount()
{
    return g_beeps;
}

} // namespace vurn
