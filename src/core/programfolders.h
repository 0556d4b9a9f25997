// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// The folders vurn keeps its files in, one for each kind of file as the XDG
// base directory rules sort them. Nothing here makes a folder: whoever
// writes there makes it, private (see privatefolder.h).

// The settings: $XDG_CONFIG_HOME/vurn, ~/.config/vurn when that is unset.
QString settingsFolder();

// The key the member password is protected with: $XDG_DATA_HOME/vurn,
// ~/.local/share/vurn when that is unset. Apart from the settings, so that
// settings copied or shared elsewhere do not take the key along.
QString keyFolder();

// What the program learns as it runs, the upload record and the transfer
// log: $XDG_STATE_HOME/vurn, ~/.local/state/vurn when that is unset (or,
// against the rules, relative).
QString stateFolder();

} // namespace vurn
