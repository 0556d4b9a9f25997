#include "app/application.h"

#include "app/convertvurn.h"
#include "app/translation.h"
#include "ui/artwork.h"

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
    const std::unique_ptr<QTranslator> translation =
        installTranslation(QLocale(), translationFolders(QCoreApplication::applicationDirPath()));
    QApplication::setWindowIcon(programIcon());
    applyProgramFont();

    ConvertVurn window;
    window.startUp();
    window.show();
    window.activateWindow();
    return app.exec();
}

} // namespace vurn
