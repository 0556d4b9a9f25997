// Starts vurn exactly as the program does and quits as soon as the main
// window has been shown and drawn.
#include "app/application.h"
#include "app/convertvurn.h"
#include "ui/filelist.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vurn::applyProgramFont();
    vurn::ConvertVurn window;
    window.startUp();
    window.show();
    window.activateWindow();
    window.repaint();
    std::printf("entries %d\n", window.sourceList()->count());
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
