// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vurn {

// The system beep, counted so that a test can tell that it sounded.
void beep();
int beepCount();

} // namespace vurn
