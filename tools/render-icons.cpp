// Writes vurn's program icon as PNG files for installing, and on request a
// sheet of every toolbar image for a look at them side by side.
//
//   render-icons OUTDIR SIZE...     OUTDIR/vurn-SIZE.png for each size
//   render-icons --sheet FILE       the toolbar images at 16, 24, 32 and 48 pixels,
//                                   doubled

#include "info/icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "render-icons: %s\n", qPrintable(message));
    return 1;
}

int writeSheet(const QString &file)
{
    const int sizes[] = {16, 24, 32, 48};
    const int rows = 4;
    const int cell = 56;
    QImage sheet(cell * vurn::ToolbarImageCount, cell * rows, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(239, 239, 239));
    QPainter painter(&sheet);
    for (int row = 0; row < rows; ++row) {
        for (int index = 1; index <= vurn::ToolbarImageCount; ++index) {
            const int size = sizes[row];
            const QPoint at((index - 1) * cell + (cell - size) / 2, row * cell + (cell - size) / 2);
            painter.drawImage(at, vurn::renderToolbarImage(index, size));
        }
    }
    painter.end();
    // Doubled without smoothing, so that every pixel can be judged.
    if (!sheet.scaled(sheet.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(file))
        return fail(QStringLiteral("cannot write %1").arg(file));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Text in the images needs the font database, and that needs an
    // application; the build runs this without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1StringView("--sheet"))
        return writeSheet(args[1]);
    if (args.size() < 2)
        return fail(QStringLiteral("usage: render-icons OUTDIR SIZE... | --sheet FILE"));

    const QString folder = args[0];
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    for (const QString &text : args.mid(1)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size <= 0 || size > 1024)
            return fail(QStringLiteral("not a size: %1").arg(text));
        const QString file = QDir(folder).filePath(QStringLiteral("vurn-%1.png").arg(size));
        if (!vurn::renderProgramIcon(size).save(file))
            return fail(QStringLiteral("cannot write %1").arg(file));
    }
    return 0;
}
