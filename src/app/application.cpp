// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application.h"

#include "app/convertvurn.h"
#include "app/translation.h"
#include "info/webcommands.h"
#include "ui/artwork.h"
#include "ui/programstyle.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>

#include <cstdio>

namespace vurn {

namespace {

// An icon whose image plugin is missing gives a null pixmap or, for some
// engines, a fully transparent one; both mean the picture did not load.
bool showsSomething(const QIcon &icon, const QSize &size)
{
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                return true;
        }
    }
    return false;
}

} // namespace

void setUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("vurn"));
    QApplication::setApplicationVersion(QStringLiteral(VURN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VURN_DESKTOP_ID));
    // The translation lives as long as the application that uses it.
    if (std::unique_ptr<QTranslator> translation =
            installTranslation(QLocale(), translationFolders(QCoreApplication::applicationDirPath())))
        translation.release()->setParent(QCoreApplication::instance());
    QApplication::setWindowIcon(programIcon());
    applyProgramStyle();
    applyProgramFont();
}

int runApplication(const QString &fileSet)
{
    ConvertVurn window;
    if (!window.startUp())
        return 1;
    window.show();
    window.activateWindow();
    // From the event loop, so that a message about the file comes over the
    // window already on the screen.
    if (!fileSet.isEmpty())
        QTimer::singleShot(0, &window, [&window, fileSet] { window.openFileSetFile(fileSet); });
    return QApplication::exec();
}

int checkInstallation()
{
    ConvertVurn window;
    window.show();
    int status = 0;
    // The check runs from the event loop, once the window has been shown the
    // way a start shows it.
    QTimer::singleShot(0, &window, [&window, &status] {
        QTextStream out(stdout);
        QTextStream err(stderr);
        const auto *toolbar = window.findChild<QToolBar *>(QStringLiteral("tbvurnToolbar"));
        int buttons = 0;
        if (toolbar) {
            for (QAction *action : toolbar->actions()) {
                if (action->isSeparator())
                    continue;
                ++buttons;
                if (!showsSomething(action->icon(), toolbar->iconSize())) {
                    err << QCoreApplication::translate("vurn", "vurn: the picture of the toolbar button %1 did not load")
                               .arg(action->objectName())
                        << '\n';
                    status = 1;
                }
            }
        }
        if (buttons == 0) {
            err << QCoreApplication::translate("vurn", "vurn: the main window has no toolbar buttons") << '\n';
            status = 1;
        }
        // The report lines are read by scripts and stay untranslated.
        out << "toolbar buttons: " << buttons << '\n';
        const Result<QString> manual = helpFile();
        if (!manual) {
            err << QCoreApplication::translate("vurn", "vurn: the manual was not found; looked for:");
            for (const QString &place : helpFileCandidates(QCoreApplication::applicationDirPath()))
                err << ' ' << place;
            err << '\n';
            status = 1;
        } else {
            out << "manual: " << *manual << '\n';
        }
        out.flush();
        err.flush();
        QCoreApplication::exit(status);
    });
    QApplication::exec();
    return status;
}

} // namespace vurn
