#pragma once

#include <QIcon>
#include <QImage>

namespace vurn {

// The toolbar's images and the program's icon, drawn by vurn itself so that
// they look alike on every desktop and scale to any size.
//
// Toolbar images by their index in the image list: 1 Open, 2 Save, 3 Save As,
// 4 Save Wizard, 5 Convert, 6 Upload, 7 Delete Before Convert, 8 Delete After
// Upload, 9 Autorename HTM, 10 Auto Upload, 11 User Info, 12 Directories,
// 13 GeoCities Server, 14 Display Help, 15 Exit.
inline constexpr int ToolbarImageCount = 15;

// A null icon for an index outside 1 to ToolbarImageCount.
QIcon toolbarImage(int index);
QIcon programIcon();

// One drawing at one size in pixels, transparent around the picture; a null
// image for an index out of range.
QImage renderToolbarImage(int index, int size);
QImage renderProgramIcon(int size);

} // namespace vurn
