// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/certificatetrust.h"

namespace vurn {

// The certificates the user trusted, kept in the program's settings under
// their own section, so that the next session knows them.
TrustedCertificates storedTrustedCertificates();

} // namespace vurn
