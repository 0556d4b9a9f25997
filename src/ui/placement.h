// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointF>
#include <QSizeF>

class QWidget;

namespace vurn {

// Window places and sizes are kept in twips (1/1440 inch); one logical pixel is
// 15 twips, and Qt's high-DPI scaling takes it from there.
inline constexpr int TwipsPerPixel = 15;

constexpr int twips(int pixels) { return pixels * TwipsPerPixel; }
int pixels(double twips);

float screenCentreXFor(double screenWidthTwips);
int screenCentreYFor(double screenHeightTwips);

// The primary screen's centre in twips, measured at the first call; windows
// opened later keep using this first value even if the display changes.
struct ScreenCentre {
    float x;
    int y;
};
ScreenCentre screenCentre();

// Left and top edges, in twips, of a window of the given outer size. Not
// clamped: a window larger than the screen gets negative edges.
QPointF centredEdges(float centreX, int centreY, QSizeF outerTwips, int drop);

// Places a window around the screen centre, `drop` twips below it.
void CentreForm(QWidget *window, int drop = 0);

} // namespace vurn
