// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/tlshistory.h"

namespace vurn {

// What sessions learnt of each server's TLS and the user's allowances of
// plain FTP, kept in the program's settings under their own section, so
// that the next session knows them.
TlsHistory storedTlsHistory();

} // namespace vurn
