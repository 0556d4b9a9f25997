#include "ui/placement.h"

#include <QGuiApplication>
#include <QScreen>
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

void CentreForm(QWidget *window, int drop)
{
    // Before a window is first shown its frame is not known yet; its own size
    // is the best measure of the outer size then.
    const QSize outer = window->isVisible() ? window->frameGeometry().size() : window->size();
    const ScreenCentre centre = screenCentre();
    const QPointF edges =
        centredEdges(centre.x, centre.y, QSizeF(twips(outer.width()), twips(outer.height())), drop);
    window->move(pixels(edges.x()), pixels(edges.y()));
}

} // namespace vurn
