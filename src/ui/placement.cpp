// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QMargins>
#include <QEvent>
#include <QWidget>

#include <cmath>

namespace vurn {

int pixels(double twipsValue)
{
    return static_cast<int>(std::lround(twipsValue / TwipsPerPixel));
}

float screenCentreXFor(double screenWidthTwips)
{
    return static_cast<float>(screenWidthTwips / 2.0);
}

int screenCentreYFor(double screenHeightTwips)
{
    // nearbyint rounds in the current mode, which is to nearest, ties to even.
    return static_cast<int>(std::nearbyint(screenHeightTwips / 2.0));
}

ScreenCentre screenCentre()
{
    static const ScreenCentre centre = [] {
        QSize size(640, 480);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            size = screen->geometry().size();
        return ScreenCentre{screenCentreXFor(twips(size.width())), screenCentreYFor(twips(size.height()))};
    }();
    return centre;
}

QPointF centredEdges(float centreX, int centreY, QSizeF outerTwips, int drop)
{
    const float left = centreX - static_cast<float>(outerTwips.width() / 2.0);
    const float top = static_cast<float>(centreY) - static_cast<float>(outerTwips.height() / 2.0)
                      + static_cast<float>(drop);
    return {left, top};
}

namespace {

// The decorations of the last window whose frame the platform reported. A
// window about to be shown has no frame yet; those of the windows before it
// are the best guess, since the window manager draws them all alike.
QMargins &lastFrameMargins()
{
    static QMargins margins;
    return margins;
}

QMargins frameMarginsOf(QWidget *window)
{
    if (window->isVisible() && window->windowHandle()) {
        const QMargins known = window->windowHandle()->frameMargins();
        if (!known.isNull())
            lastFrameMargins() = known;
        return known;
    }
    return lastFrameMargins();
}

void place(QWidget *window, int drop, const QMargins &frame)
{
    const QSize outer = window->size().grownBy(frame);
    const ScreenCentre centre = screenCentre();
    const QPointF edges =
        centredEdges(centre.x, centre.y, QSizeF(twips(outer.width()), twips(outer.height())), drop);
    // A window's position is that of its frame's top-left corner.
    window->move(pixels(edges.x()), pixels(edges.y()));
}

// Places the window again once the window manager has framed it, if the
// frame turned out other than guessed; then it leaves the window alone, so a
// window the user moves stays where it is put.
class FramePlacement : public QObject
{
public:
    FramePlacement(QWidget *window, int drop, const QMargins &guessed)
        : QObject(window), m_window(window), m_drop(drop), m_guessed(guessed)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Show)) {
            const QMargins frame = m_window->windowHandle() ? m_window->windowHandle()->frameMargins() : QMargins();
            if (!frame.isNull()) {
                lastFrameMargins() = frame;
                if (frame != m_guessed) {
                    m_guessed = frame;
                    place(m_window, m_drop, frame);
                }
                m_window->removeEventFilter(this);
                deleteLater();
            }
        }
        return false;
    }

private:
    QWidget *m_window;
    int m_drop;
    QMargins m_guessed;
};

} // namespace

void CentreForm(QWidget *window, int drop)
{
    // The rule centres the outer size, frame included.
    const QMargins frame = frameMarginsOf(window);
    place(window, drop, frame);
    if (!window->isVisible() && window->isWindow())
        new FramePlacement(window, drop, frame);
}

} // namespace vurn
