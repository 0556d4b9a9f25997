// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAbstractItemView;

namespace vurn {

// A list that has entries but none selected still has a current entry, and
// an arrow key only moves that: on the last entry Down goes nowhere, and the
// user, who sees no highlight, gets nothing to press Enter on. With this
// installed, the first movement key on such a list selects an entry, as list
// boxes do: Up and End the last, the other movement keys the first. Once an
// entry is selected the view's own key handling takes over.
void installArrowSelection(QAbstractItemView *view);

} // namespace vurn
