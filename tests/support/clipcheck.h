// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QWidget;

namespace vurn::test {

// Every label, button, check box and group box title below `root` whose text
// does not fit the room its control gives it, as "objectName: text" lines.
QStringList clippedTexts(QWidget *root);

} // namespace vurn::test
