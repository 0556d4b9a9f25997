// SPDX-License-Identifier: GPL-3.0-or-later
// Starts vurn exactly as the program does, notes when the main window is
// first painted, and quits once the source list holds every file.
//
//   bench_startup_vurn <expected entries>
#include "app/application.h"
#include "app/convertvurn.h"
#include "ui/filelist.h"
#include "ui/fontwarmup.h"

#include "firstpaint.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const vurn::FontWarmUp fonts;
    const int expected = argc > 1 ? std::atoi(argv[1]) : 0;
    vurn::setUpApplication();
    vurn::ConvertVurn window;
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.startUp();
    window.show();
    window.activateWindow();
    QAbstractItemModel *model = window.sourceList()->model();
    // The list may fill after the first paint; the run ends when it is full
    // and drawn.
    const auto finishWhenFull = [&] {
        if (firstPaint.painted() && model->rowCount() == expected) {
            window.sourceList()->viewport()->repaint();
            std::printf("entries %d\n", model->rowCount());
            QCoreApplication::quit();
        }
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, &app, finishWhenFull, Qt::QueuedConnection);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, finishWhenFull);
    poll.start(1);
    return app.exec();
}
