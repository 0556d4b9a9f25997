// SPDX-License-Identifier: GPL-3.0-or-later
// The font database filled on a thread of its own while the main thread
// builds and measures widgets, as the program starts: the main thread sees
// the same fonts, the same measurements and the same window as without it.
// Its own executable, so that the database is still empty when the warm-up
// begins.
#include "app/convertvurn.h"
#include "support/testmain.h"
#include "ui/fontwarmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStringList>

#include <optional>

using namespace vurn;

class TestFontWarmUp : public QObject
{
    Q_OBJECT

private slots:
    void windowBuiltDuringTheWarmUp()
    {
        std::optional<FontWarmUp> warmUp;
        warmUp.emplace();
        // At once, while the other thread is (most likely) still reading.
        QLabel label(QStringLiteral("vurn Upload - Untitled"));
        const int widthDuring = QFontMetrics(label.font()).horizontalAdvance(label.text());
        const QStringList familiesDuring = QFontDatabase::families();
        ConvertVurn window;
        window.resize(640, 480);
        const QImage during = window.grab().toImage();
        warmUp.reset();

        QVERIFY(!familiesDuring.isEmpty());
        QCOMPARE(QFontDatabase::families(), familiesDuring);
        QCOMPARE(QFontMetrics(label.font()).horizontalAdvance(label.text()), widthDuring);
        QVERIFY(widthDuring > 0);
        ConvertVurn again;
        again.resize(640, 480);
        QCOMPARE(again.grab().toImage(), during);
    }
};

VURN_TEST_MAIN(TestFontWarmUp)
#include "tst_fontwarmup.moc"
