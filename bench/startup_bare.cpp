// SPDX-License-Identifier: GPL-3.0-or-later
// A bare Qt window of the main window's size: how soon any Qt program can
// paint its first window.
#include "firstpaint.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(416, 354);
    FirstPaint firstPaint;
    firstPaint.then([] { QTimer::singleShot(0, &QCoreApplication::quit); });
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
