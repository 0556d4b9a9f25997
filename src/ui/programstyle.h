// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

namespace vurn {

// The style the program was started with, looking and behaving the same,
// with one change nobody sees: the pictures of the toolbar and menu bar
// extension buttons, which every toolbar and menu bar makes as it is built
// but shows only when its items do not fit, are read when first drawn.
// Reading the first picture file loads every image format plugin Qt has,
// which would otherwise be a good part of building the main window.
class ProgramStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit ProgramStyle(QStyle *base = nullptr);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

// Makes the style in use, chosen by the desktop or by -style, a ProgramStyle;
// call once the QApplication exists and before any window is built.
void applyProgramStyle();

} // namespace vurn
