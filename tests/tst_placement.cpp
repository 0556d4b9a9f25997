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
};

VURN_TEST_MAIN(TestPlacement)
#include "tst_placement.moc"
