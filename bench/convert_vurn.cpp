// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real Convert of the main window on the configured folders (every
// source entry, since none is selected) and prints how long it took.
#include "app/application.h"
#include "app/convertvurn.h"
#include "ui/filelist.h"
#include "ui/programstyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vurn::applyProgramFont();
    vurn::ConvertVurn window;
    window.startUp();
    window.show();
    QElapsedTimer clock;
    clock.start();
    window.findChild<QPushButton *>(QStringLiteral("btnConvert"))->click();
    const qint64 ns = clock.nsecsElapsed();
    std::printf("converted %d in %.6f s\n", window.destinationList()->count(), double(ns) / 1e9);
    return 0;
}
