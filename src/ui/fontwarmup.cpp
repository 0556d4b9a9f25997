// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/fontwarmup.h"

#include <QFontDatabase>
#include <QStringList>

namespace vurn {

FontWarmUp::FontWarmUp()
    // Every function of QFontDatabase may be called from any thread.
    : m_thread([] { (void)QFontDatabase::families(); })
{
}

FontWarmUp::~FontWarmUp()
{
    m_thread.join();
}

} // namespace vurn
