// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

namespace vurn {

// The style the program was started with, looking and behaving the same,
// with two changes:
// - the pictures of the toolbar and menu bar extension buttons, which every
//   toolbar and menu bar makes as it is built but shows only when its items
//   do not fit, are read when first drawn. Reading the first picture file
//   loads every image format plugin Qt has, which would otherwise be a good
//   part of building the main window.
// - toolbars are packed tight: no frame, margin or spacing, gaps 6 pixels
//   wide, buttons 23 pixels square around a 16-pixel picture, so that all
//   of the main window's buttons and gaps fit its width. A style sheet could
//   say the same, but the first style sheet brings in Qt's style sheet
//   engine, which holds up the main window's first paint.
class ProgramStyle final : public QProxyStyle
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgramStyle)
public:
    explicit ProgramStyle(QStyle *base = nullptr);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
};

// Makes the style in use, chosen by the desktop or by -style, a ProgramStyle;
// call once the QApplication exists and before any window is built.
void applyProgramStyle();

// Sets the font every window is laid out for: the desktop's 8-point sans
// serif of the old forms ("Arial", which fontconfig maps to Liberation Sans).
void applyProgramFont();

} // namespace vurn
