// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>

namespace vurn {

// The program's icons and artwork: SVG files in the program's resources,
// drawn at whatever size is asked for, each file read when its picture is
// first drawn.
//
// Toolbar images by their index in the image list: 1 Open, 2 Save, 3 Save As,
// 4 Save Wizard, 5 Convert, 6 Upload, 7 Delete Before Convert, 8 Delete After
// Upload, 9 Autorename HTM, 10 Auto Upload, 11 User Info, 12 Directories,
// 13 GeoCities Server, 14 Display Help, 15 Exit.
inline constexpr int ToolbarImageCount = 15;

// A null icon for an index outside 1 to ToolbarImageCount.
QIcon toolbarImage(int index);
// The toolbar images 1 to ToolbarImageCount, their files read on another
// thread from now on, so that they are ready when the toolbar is first shown;
// there too each is drawn ahead at drawnAhead pixels square (times the
// screen's pixel ratio), the size the toolbar shows it, so that the first
// paint finds the pictures made.
QList<QIcon> toolbarImages(int drawnAhead);
QIcon programIcon();
// The splash picture, 452 by 237 pixels, as the splash shows it: reduced to
// 256 colours with dithering, in a format a pixmap takes as it is. Safe to
// call from any thread, so that it can be drawn while the windows are being
// built; a null image when the picture cannot be read.
QImage splashPicture();

} // namespace vurn
