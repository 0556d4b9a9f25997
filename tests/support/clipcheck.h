// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QWidget;

namespace vurn::test {

// Every label, button, check box, group box title and read-only line edit
// below `root` whose text does not fit the room its control gives it, as
// "objectName: text" lines. A read-only line edit shows a value, which must
// be seen whole and from its first character, not scrolled to its end.
QStringList clippedTexts(QWidget *root);

} // namespace vurn::test
