// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// Names the program to Qt and the desktop (name, version, desktop entry,
// window icon) and sets its style and font; call once the QApplication
// exists.
void setUpApplication();

// Runs the start-up sequence, shows the main window and returns when the
// program ends, with its exit status. A FileSet file given is opened once
// the window is up, as the Open command would open it.
int runApplication(const QString &fileSet = {});

// Shows the main window without the start-up sequence (no settings are read
// or written), prints whether every toolbar button has its picture and where
// the manual was found, and quits: 0 when all is in place, 1 otherwise. A
// packager runs it to see that the installed program draws its pictures with
// the libraries installed and finds the files installed beside it.
int checkInstallation();

} // namespace vurn
