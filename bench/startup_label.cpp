// SPDX-License-Identifier: GPL-3.0-or-later
// The bare window with one line of text in it: how soon any Qt program can
// paint a window that shows text at all. Its first text makes Qt read the
// system's font configuration and load a font, which the bare window never
// does.
#include "firstpaint.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(416, 354);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Source Directory:")));
    FirstPaint firstPaint;
    firstPaint.then([] { QTimer::singleShot(0, &QCoreApplication::quit); });
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
