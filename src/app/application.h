#pragma once

namespace vurn {

// Sets the font every window is laid out for: the desktop's 8-point sans
// serif of the old forms ("Arial", which fontconfig maps to Liberation Sans).
void applyProgramFont();

int runApplication(int argc, char *argv[]);

} // namespace vurn
