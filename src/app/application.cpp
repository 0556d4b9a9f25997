#include "app/application.h"

#include "app/convertvurn.h"
#include "info/icons.h"

#include <QApplication>
#include <QFont>

namespace vurn {

void applyProgramFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

int runApplication(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vurn"));
    QApplication::setApplicationVersion(QStringLiteral(VURN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("vurn"));
    QApplication::setWindowIcon(programIcon());
    applyProgramFont();

    ConvertVurn window;
    if (!window.startUp())
        return 1;
    window.show();
    window.activateWindow();
    return app.exec();
}

} // namespace vurn
