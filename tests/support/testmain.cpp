// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "ui/programstyle.h"

namespace vurn::test {

void useProgramFont()
{
    applyProgramFont();
}

namespace {
QString g_startStyleName;
QPalette g_startPalette;
} // namespace

void useProgramStyle()
{
    // Both are read before applyProgramStyle() replaces them; a second call would record the
    // program's own style as the starting one.
    g_startStyleName = QApplication::style()->name();
    g_startPalette = QApplication::palette();
    applyProgramStyle();
}

QString startStyleName()
{
    return g_startStyleName;
}

QPalette startPalette()
{
    return g_startPalette;
}

} // namespace vurn::test
