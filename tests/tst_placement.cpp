// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "ui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

using namespace vurn;

class TestPlacement : public QObject
{
    Q_OBJECT
private slots:
    void screenCentre()
    {
        QCOMPARE(screenCentreXFor(15360), 7680.0f);
        QCOMPARE(screenCentreXFor(15345), 7672.5f); // the fraction stays
        QCOMPARE(screenCentreYFor(11505), 5752);    // 5752.5 goes to the even neighbour
        QCOMPARE(screenCentreYFor(11515), 5758);    // 5757.5 goes up to the even one
        QCOMPARE(screenCentreYFor(11506), 5753);
        // Taller screens than a 16-bit value could hold still work.
        QCOMPARE(screenCentreYFor(200000), 100000);
    }

    void centredEdgesWithDrop()
    {
        const QPointF edges = centredEdges(7680.0f, 5752, QSizeF(4755, 2640), 400);
        QCOMPARE(edges.x(), 5302.5);
        QCOMPARE(edges.y(), 4832.0);
        const QPointF undropped = centredEdges(7680.0f, 5752, QSizeF(4755, 2640), 0);
        QCOMPARE(undropped.y(), 4432.0);
    }

    void windowLargerThanTheScreenGetsNegativeEdges()
    {
        const QPointF edges = centredEdges(7680.0f, 5752, QSizeF(20000, 13000), 0);
        QVERIFY(edges.x() < 0);
        QVERIFY(edges.y() < 0);
    }

    void centreFormPutsTheWindowInTheMiddleOfTheScreen()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QWidget window;
        window.resize(200, 100);
        CentreForm(&window, 0);
        QCOMPARE(window.pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2));
        CentreForm(&window, 400); // 400 twips is about 27 pixels lower
        QCOMPARE(window.pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2 + 27));
    }

    // The rule's arithmetic is on the outer size: the frame's top-left edge
    // goes where a window of the frame's size would be centred.
    void centreFormCountsTheFrame()
    {
        const ScreenCentre centre = vurn::screenCentre();
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CentreForm(&window, 0);
        const QRect frame = window.frameGeometry();
        if (frame.size() == window.size())
            QSKIP("this platform draws no window frames");
        QCOMPARE(frame.topLeft(), QPoint(pixels(centre.x - twips(frame.width()) / 2.0),
                                         pixels(centre.y - twips(frame.height()) / 2.0)));
    }

    // Windows place themselves as they load, before the window manager has
    // framed them: once framed they stand where the rule puts their frame.
    void windowCentredBeforeItIsShown_data()
    {
        QTest::addColumn<int>("drop");
        QTest::newRow("no drop") << 0;
        QTest::newRow("drop 400") << 400;
    }
    void windowCentredBeforeItIsShown()
    {
        QFETCH(int, drop);
        const ScreenCentre centre = vurn::screenCentre();
        QWidget window;
        window.resize(300, 150);
        CentreForm(&window, drop);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto expected = [&] {
            const QRect frame = window.frameGeometry();
            return QPoint(pixels(centre.x - twips(frame.width()) / 2.0),
                          pixels(centre.y - twips(frame.height()) / 2.0 + drop));
        };
        QTRY_COMPARE(window.frameGeometry().topLeft(), expected());
    }
};

VURN_TEST_MAIN(TestPlacement)
#include "tst_placement.moc"
