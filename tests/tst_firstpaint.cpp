// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window leaves until after it first paints, and that it still
// looks the same: the program's style, the icons drawn when first shown, the
// splash picture drawn while the window is built.
#include "support/storedsettings.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "app/nagscreen.h"
#include "ui/artwork.h"
#include "ui/programstyle.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QSet>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

using namespace vurn;

namespace {

// The shared objects this process has loaded whose path holds the text.
QStringList loadedLike(const QString &part)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    QSet<QString> found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString text = QString::fromLocal8Bit(line);
        if (text.contains(part))
            found.insert(text.section(u' ', -1));
    }
    return found.values();
}

QImage pictureOf(const QIcon &icon, int size)
{
    return icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

[[nodiscard]] bool inked(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
        }
    }
    return false;
}

class PaintSpy : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestFirstPaint : public QObject
{
    Q_OBJECT
private:
    QString m_startStyle;
    QPalette m_startPalette;

    QStyle *baseStyle() const { return qobject_cast<ProgramStyle *>(QApplication::style())->baseStyle(); }

private slots:
    void initTestCase()
    {
        m_startStyle = vurn::test::startStyleName();
        m_startPalette = vurn::test::startPalette();
        QVERIFY(!m_startStyle.isEmpty());
    }

    // The style is the one the program was started with, in look and
    // colours, and setting it up again changes nothing.
    void styleIsTheOneStartedWith()
    {
        QStyle *style = QApplication::style();
        QVERIFY(qobject_cast<ProgramStyle *>(style));
        QCOMPARE(baseStyle()->name(), m_startStyle);
        QCOMPARE(QApplication::palette(), m_startPalette);
        applyProgramStyle();
        QCOMPARE(QApplication::style(), style);
    }

    // Runs first of the window tests: nothing before it in this process has
    // read a picture file. The window is built, shown and drawn whole without
    // one image format or icon engine plugin; its icons are its own SVG
    // files, read as they are drawn.
    void mainWindowPaintsWithoutImagePlugins()
    {
        ConvertVurn window;
        PaintSpy spy;
        window.installEventFilter(&spy);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(spy.painted);
        const QImage drawn = window.grab().toImage();
        QVERIFY(!drawn.isNull());
        const QStringList plugins = loadedLike(QStringLiteral("/imageformats/")) + loadedLike(QStringLiteral("/iconengines/"));
        QVERIFY2(plugins.isEmpty(), qPrintable(plugins.join(u' ')));

        // The buttons the bars show when their items do not fit still
        // get the style's own pictures, made when they are asked for.
        auto *menuButton = window.menuBar()->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
        auto *toolbar = window.findChild<QToolBar *>(QStringLiteral("tbvurnToolbar"));
        QVERIFY(menuButton && toolbar);
        auto *toolButton = toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(toolButton);
        const QImage menuPicture = pictureOf(menuButton->icon(), 16);
        QVERIFY(!menuPicture.isNull());
        QCOMPARE(menuPicture,
                 pictureOf(baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, window.menuBar()), 16));
        QStyleOption option;
        option.initFrom(toolButton);
        QCOMPARE(pictureOf(toolButton->icon(), 16),
                 pictureOf(baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option), 16));
    }

    // The toolbar is packed by the program's style, not by a style sheet,
    // whose engine would hold up the first paint: every button 23 pixels
    // square and every gap 6 pixels wide, side by side from the left edge,
    // the last ending inside the window.
    void toolbarPackedByTheStyle()
    {
        ConvertVurn window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *toolbar = window.findChild<QToolBar *>(QStringLiteral("tbvurnToolbar"));
        QVERIFY(toolbar);
        QVERIFY(toolbar->styleSheet().isEmpty());
        int x = 0;
        int buttons = 0;
        int gaps = 0;
        for (QAction *action : toolbar->actions()) {
            QWidget *item = toolbar->widgetForAction(action);
            QVERIFY(item && item->isVisible());
            QCOMPARE(item->style(), QApplication::style());
            QCOMPARE(item->x(), x);
            if (action->isSeparator()) {
                QCOMPARE(item->width(), 6);
                ++gaps;
            } else {
                QCOMPARE(item->size(), QSize(23, 23));
                ++buttons;
            }
            x += item->width();
        }
        QCOMPARE(buttons, 15);
        QCOMPARE(gaps, 7);
        QVERIFY2(x <= window.width(), qPrintable(QString::number(x)));
    }

    void toolbarImages_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QIcon::Mode>("mode");
        QTest::newRow("16 normal") << 16 << QIcon::Normal;
        QTest::newRow("16 disabled") << 16 << QIcon::Disabled;
        QTest::newRow("48 normal") << 48 << QIcon::Normal;
        QTest::newRow("48 selected") << 48 << QIcon::Selected;
    }

    // Every picture is drawn at the size asked for; the disabled and selected
    // ones are the style's from the normal one, as for any other icon;
    // drawing a size again gives the same picture, and so does an image
    // whose file was read ahead on another thread, drawn there ahead at 16
    // pixels or here at any other size.
    void toolbarImages()
    {
        QFETCH(int, size);
        QFETCH(QIcon::Mode, mode);
        const QList<QIcon> readAhead = vurn::toolbarImages(16);
        QCOMPARE(readAhead.size(), ToolbarImageCount);
        for (int index = 1; index <= ToolbarImageCount; ++index) {
            const QIcon icon = toolbarImage(index);
            QVERIFY(!icon.isNull());
            const QPixmap normal = icon.pixmap(QSize(size, size), 1.0, QIcon::Normal);
            QCOMPARE(normal.size(), QSize(size, size));
            QVERIFY2(inked(normal.toImage()), qPrintable(QString::number(index)));
            const QPixmap shown = icon.pixmap(QSize(size, size), 1.0, mode);
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            const QPixmap expected =
                mode == QIcon::Normal ? normal : QApplication::style()->generatedIconPixmap(mode, normal, &option);
            QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32),
                     expected.toImage().convertToFormat(QImage::Format_ARGB32));
            QCOMPARE(pictureOf(toolbarImage(index), size), pictureOf(icon, size));
            QCOMPARE(readAhead.at(index - 1).pixmap(QSize(size, size), 1.0, mode).toImage(), shown.toImage());
        }
        QVERIFY(toolbarImage(0).isNull());
        QVERIFY(toolbarImage(ToolbarImageCount + 1).isNull());
        QVERIFY(!programIcon().isNull());
    }

    // The splash picture, drawn on another thread while the main window is
    // built, is the artwork in at most 256 colours, and it is what the splash
    // start-up shows.
    void splashShowsThePictureDrawnMeanwhile()
    {
        const QImage picture = splashPicture();
        QCOMPARE(picture.size(), QSize(452, 237));
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        }
        QVERIFY2(colours.size() > 16 && colours.size() <= 256, qPrintable(QString::number(colours.size())));

        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("source")) && QDir().mkpath(root.filePath("staging")));
        QVERIFY(vurn::test::storeMember("member", "pw", "me@example.org"));
        QVERIFY(vurn::test::storeFolders(root.filePath("source"), root.filePath("staging")));
        ConvertVurn window;
        QVERIFY(window.startUp());
        QVERIFY(window.splash() && window.splash()->isVisible());
        const auto *artwork = window.splash()->findChild<QLabel *>(QStringLiteral("lblArtwork"));
        QVERIFY(artwork);
        QCOMPARE(artwork->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 picture.convertToFormat(QImage::Format_RGB32));
        window.splash()->close();

        NagScreen own;
        QCOMPARE(own.findChild<QLabel *>(QStringLiteral("lblArtwork"))->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 picture.convertToFormat(QImage::Format_RGB32));
    }

    // The splash's words keep their looks, given as fonts and colours of
    // their own: a style sheet would bring in Qt's style sheet engine, whose
    // first use holds up the first thing start-up shows.
    void splashWordsKeepTheirLooks_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("title") << "lblTitle" << 64 << true << true << QColor(0xff, 0xff, 0xff);
        QTest::newRow("subtitle") << "lblSubtitle" << 17 << false << false << QColor(0xdc, 0xe8, 0xfa);
        QTest::newRow("tagline") << "lblTagline" << 12 << false << false << QColor(0xdc, 0xe8, 0xfa);
        QTest::newRow("version") << "lblVersion" << 12 << false << false << QColor(0xdc, 0xe8, 0xfa);
    }
    void splashWordsKeepTheirLooks()
    {
        QFETCH(QString, label);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(QColor, colour);
        NagScreen splash;
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        auto *words = splash.findChild<QLabel *>(label);
        QVERIFY(words);
        QVERIFY(words->styleSheet().isEmpty());
        QCOMPARE(words->style(), QApplication::style());
        QCOMPARE(words->font().families(), QStringList{"Arial"});
        QCOMPARE(words->font().pixelSize(), pixelSize);
        QCOMPARE(words->font().bold(), bold);
        QCOMPARE(words->font().italic(), italic);
        QCOMPARE(words->palette().color(QPalette::WindowText), colour);
        // The words are drawn in their colour over the artwork.
        const QImage drawn = words->grab().toImage();
        bool found = false;
        for (int y = 0; y < drawn.height() && !found; ++y) {
            for (int x = 0; x < drawn.width() && !found; ++x)
                found = drawn.pixelColor(x, y) == colour;
        }
        QVERIFY(found);
    }
};

VURN_TEST_MAIN(TestFirstPaint)
#include "tst_firstpaint.moc"
