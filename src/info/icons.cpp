/*
 * Draws the toolbar pictures and the program's icon with QPainter instead of loading image files.
 * render() prepares a transparent image, scales its painter to a grid of 32 by 32 units and hands
 * it, wrapped in a Canvas, to one drawing function. That function builds its picture from back to
 * front out of shared pieces such as page, floppy and arrow, so the order of its calls decides
 * what covers what. Toolbar pictures are found in a table by a number that counts from 1. The
 * image functions return one size, while the icon functions gather several sizes in a QIcon.
 */
#include "info/icons.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace vurn {

namespace {

// Every picture is drawn on a grid of 32 by 32 units and scaled to the size
// asked for. Outlines never get thinner than one device pixel, so the small
// toolbar size keeps its edges.
struct Canvas {
    // Borrowed from render() for the length of one drawing. Pen and brush are left as the last
    // call set them, so each piece sets its own before it paints.
    QPainter &p;
    qreal line;

    // A width of 0 stands for the standard outline `line`. A positive width is taken as given,
    // without the minimum that stroke() applies.
    void shape(const QPainterPath &path, const QBrush &fill, const QColor &edge, qreal width = 0) const
    {
        p.setPen(QPen(edge, width > 0 ? width : line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPath(path);
    }

    void stroke(const QPainterPath &path, const QColor &colour, qreal width) const
    {
        p.setPen(QPen(colour, qMax(width, line), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Clears the brush a previous shape() left behind; drawPath would otherwise fill the area
        // an open path encloses.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
};

namespace colour {
const QColor Ink(60, 60, 60);
const QColor Paper(255, 255, 255);
const QColor FolderBack(214, 162, 40);
const QColor FolderFront(250, 208, 90);
const QColor FolderEdge(140, 96, 16);
const QColor Disk(46, 92, 170);
const QColor DiskEdge(22, 48, 100);
const QColor Shutter(205, 210, 218);
const QColor Go(36, 160, 70);
const QColor GoEdge(18, 96, 38);
const QColor Up(28, 112, 220);
const QColor UpEdge(14, 60, 130);
const QColor Stop(214, 44, 44);
const QColor StopEdge(130, 20, 20);
const QColor Bin(150, 156, 166);
const QColor BinEdge(70, 74, 82);
const QColor Wood(176, 112, 56);
const QColor WoodEdge(96, 56, 20);
} // namespace colour

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    // Draws the last edge back to the start, so callers do not repeat the first point.
    path.closeSubpath();
    return path;
}

QPainterPath rounded(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A sheet of paper with a folded top-right corner.
void page(const Canvas &c, const QRectF &r, const QColor &fill = colour::Paper)
{
    // The cut takes the same distance off the top and the right side. For the sheet QRectF(7, 3,
    // 14, 16) it is 4.48, so the slanted edge runs from (16.52, 3) to (21, 7.48).
    const qreal fold = r.width() * 0.32;
    c.shape(polygon({r.topLeft(), {r.right() - fold, r.top()}, {r.right(), r.top() + fold}, r.bottomRight(),
                     r.bottomLeft()}),
            fill, colour::Ink);
    c.shape(polygon({{r.right() - fold, r.top()}, {r.right() - fold, r.top() + fold}, {r.right(), r.top() + fold}}),
            QColor(214, 218, 224), colour::Ink);
}

void textLines(const Canvas &c, qreal left, qreal right, qreal top, int count, qreal gap)
{
    // All lines go into one path; each moveTo starts a separate piece, so they are not joined. A
    // top of 8.5 with three lines and a gap of 3.5 puts them at 8.5, 12 and 15.5.
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
        path.moveTo(left, top + i * gap);
        path.lineTo(right, top + i * gap);
    }
    c.stroke(path, QColor(150, 160, 175), 1.5);
}

// An arrow along its shaft from `from` to `to`, drawn as one outlined shape.
QPainterPath arrow(QPointF from, QPointF to, qreal shaft, qreal head, qreal headLength)
{
    // The outline is built lying along the x axis from the origin and then moved into place. The
    // head is part of the total length, so the point lands exactly on `to`; headLength has to stay
    // below the distance between the two points.
    const QLineF axis(from, to);
    const qreal length = axis.length();
    QPainterPath path;
    path.moveTo(0, -shaft / 2);
    path.lineTo(length - headLength, -shaft / 2);
    path.lineTo(length - headLength, -head / 2);
    path.lineTo(length, 0);
    path.lineTo(length - headLength, head / 2);
    path.lineTo(length - headLength, shaft / 2);
    path.lineTo(0, shaft / 2);
    path.closeSubpath();
    QTransform placement;
    placement.translate(from.x(), from.y());
    // QLineF counts angles counter-clockwise, while rotate() turns clockwise on a y axis that
    // points down, hence the minus. From (16, 24) to (16, 2) the angle is 90: the point (22, 0)
    // turns to (0, -22) and, shifted by `from`, ends at (16, 2). The shift is set up first because
    // the transform applies the later step to the points first.
    placement.rotate(-axis.angle());
    return placement.map(path);
}

void closedFolder(const Canvas &c, const QRectF &r)
{
    const qreal tab = r.width() * 0.38;
    c.shape(polygon({{r.left(), r.top() + 2}, {r.left() + 1, r.top()}, {r.left() + tab, r.top()},
                     {r.left() + tab + 2, r.top() + 3}, {r.right(), r.top() + 3}, r.bottomRight(), r.bottomLeft()}),
            colour::FolderBack, colour::FolderEdge);
    // The front starts 6 units below the top, which leaves the tab and a strip of the back in
    // view.
    c.shape(rounded(QRectF(r.left(), r.top() + 6, r.width(), r.height() - 6), 1.5), colour::FolderFront,
            colour::FolderEdge);
}

void floppy(const Canvas &c, const QRectF &r)
{
    // The disk is laid out on its own 24 by 24 grid. One unit serves both directions, so the
    // rectangle has to be square. With a width of 21 the unit is 0.875, and at(20, 0) lies 17.5 to
    // the right of the left edge.
    const qreal u = r.width() / 24.0;
    const auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    c.shape(polygon({at(0, 1.5), at(1.5, 0), at(20, 0), at(24, 4), at(24, 22.5), at(22.5, 24), at(1.5, 24), at(0, 22.5)}),
            colour::Disk, colour::DiskEdge);
    c.shape(rounded(QRectF(at(5, 0), at(18, 8)), 0.8 * u), colour::Shutter, colour::DiskEdge);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(colour::DiskEdge);
    c.p.drawRect(QRectF(at(13.5, 1.5), at(16, 6.5)));
    c.shape(rounded(QRectF(at(3.5, 12), at(20.5, 24)), 0.8 * u), colour::Paper, colour::DiskEdge);
    textLines(c, r.left() + 6 * u, r.left() + 18 * u, r.top() + 16 * u, 2, 4 * u);
}

void pencil(const Canvas &c, QPointF tip, qreal length, qreal angle)
{
    // Drawn pointing right from its tip, then turned into place.
    c.p.save();
    // Moving before turning makes the tip the pivot. The save and restore around it keep the turn
    // from carrying over to whatever is drawn next.
    c.p.translate(tip);
    c.p.rotate(angle);
    c.shape(polygon({{0, 0}, {5, -2.6}, {5, 2.6}}), QColor(240, 214, 170), colour::Ink);
    c.shape(polygon({{0, 0}, {1.8, -0.95}, {1.8, 0.95}}), colour::Ink, colour::Ink, 0.5);
    // The body runs from 5 to length - 4, where the rubber begins: with a length of 22 that is 5
    // to 18, then 18 to 22. The length has to be more than 9 for any body to remain.
    c.shape(rounded(QRectF(5, -2.6, length - 9, 5.2), 0.5), QColor(244, 160, 40), QColor(150, 84, 10));
    c.shape(rounded(QRectF(length - 4, -2.6, 4, 5.2), 1.2), QColor(236, 120, 140), QColor(150, 60, 70));
    c.p.restore();
}

void star(const Canvas &c, QPointF centre, qreal outer)
{
    QPainterPath path;
    // Eight corners, 45 degrees apart, alternate between the outer radius and 0.36 of it, which
    // gives four points. The first is at 90 degrees, straight up: for the centre (25.5, 7) and a
    // radius of 6.5 it is (25.5, 0.5).
    for (int i = 0; i < 8; ++i) {
        const qreal radius = (i % 2 == 0) ? outer : outer * 0.36;
        const QPointF point = centre + QLineF::fromPolar(radius, 90 - i * 45).p2();
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    c.shape(path, QColor(255, 216, 40), QColor(170, 120, 0));
}

void bin(const Canvas &c, const QRectF &r)
{
    const qreal w = r.width();
    // The handle comes first, so that the lid covers its lower edge.
    c.shape(rounded(QRectF(r.left() + w * 0.36, r.top(), w * 0.28, 3), 1), Qt::NoBrush, colour::BinEdge);
    c.shape(rounded(QRectF(r.left(), r.top() + 2.5, w, 3.5), 1), colour::Bin, colour::BinEdge);
    // The body is narrower than the lid and tapers downwards. For a bin 18 wide at x 1.5 it starts
    // at 3.3, is 14.4 wide and loses 1.44 on each side at the bottom.
    const QRectF body(r.left() + w * 0.1, r.top() + 7, w * 0.8, r.height() - 7);
    c.shape(polygon({body.topLeft(), body.topRight(), {body.right() - w * 0.08, body.bottom()},
                     {body.left() + w * 0.08, body.bottom()}}),
            colour::Bin, colour::BinEdge);
    QPainterPath ribs;
    for (int i = 1; i <= 3; ++i) {
        // Quarter points of the body, so the three ribs stand evenly and keep clear of its sides.
        const qreal x = body.left() + body.width() * i / 4.0;
        ribs.moveTo(x, body.top() + 3);
        ribs.lineTo(x, body.bottom() - 3);
    }
    c.stroke(ribs, colour::BinEdge, 1.5);
}

void badge(const Canvas &c, QPointF centre, const QColor &fill, const QColor &edge)
{
    QPainterPath disc;
    // The radius is fixed, so the centre has to stay at least 8 units from the picture's edges: at
    // x 23 the disc spans 15 to 31.
    disc.addEllipse(centre, 8, 8);
    c.shape(disc, fill, edge);
}

QPainterPath upArrow(QPointF bottom, qreal height, qreal shaft, qreal head)
{
    // Up means a smaller y. The head's length follows from its width: a head of 19 is 11.78 long,
    // which leaves 10.22 of a height of 22 for the shaft.
    return arrow(bottom, {bottom.x(), bottom.y() - height}, shaft, head, head * 0.62);
}

void drawOpen(const Canvas &c)
{
    c.shape(polygon({{2, 8}, {3, 6}, {11, 6}, {13, 9}, {26, 9}, {26, 27}, {2, 27}}), colour::FolderBack,
            colour::FolderEdge);
    page(c, QRectF(7, 3, 14, 16));
    // The front goes on after the page and covers it from y 14 down, so the sheet seems to stand
    // inside the folder.
    c.shape(polygon({{7.5, 14}, {31, 14}, {25.5, 27}, {2, 27}}), colour::FolderFront, colour::FolderEdge);
}

void drawSave(const Canvas &c)
{
    floppy(c, QRectF(4, 4, 24, 24));
}

void drawSaveAs(const Canvas &c)
{
    floppy(c, QRectF(1.5, 1.5, 21, 21));
    // The negative angle turns the pencil up to the right: from its tip at (13, 29) its far end
    // comes to about (28.6, 13.4), across the corner of the disk.
    pencil(c, {13, 29}, 22, -45);
}

void drawSaveWizard(const Canvas &c)
{
    floppy(c, QRectF(1.5, 7.5, 21, 21));
    QPainterPath wand;
    wand.moveTo(14, 28);
    wand.lineTo(25, 11);
    c.stroke(wand, QColor(40, 40, 48), 3.2);
    QPainterPath tip;
    tip.moveTo(23.2, 13.8);
    tip.lineTo(25, 11);
    c.stroke(tip, colour::Paper, 1.6);
    star(c, {25.5, 7}, 6.5);
}

void drawConvert(const Canvas &c)
{
    page(c, QRectF(1.5, 2, 14, 18));
    textLines(c, 4.5, 10, 8.5, 3, 3.5);
    page(c, QRectF(16.5, 12, 14, 18), QColor(214, 234, 255));
    textLines(c, 19.5, 25, 18.5, 3, 3.5);
    // From the source page over to its staged copy.
    QPainterPath bend;
    bend.moveTo(16.5, 5.5);
    bend.quadTo(24, 4.5, 25, 9);
    // A wide dark stroke under a narrower bright one gives the bent shaft an outline, (6.2 - 3.6)
    // / 2 = 1.3 units on each side. The wide one has to go first.
    c.stroke(bend, colour::GoEdge, 6.2);
    c.stroke(bend, colour::Go, 3.6);
    c.shape(polygon({{20.5, 8.5}, {29.5, 8.5}, {25, 13.5}}), colour::Go, colour::GoEdge);
    QPainterPath join;
    // The arrowhead's own outline also runs along its base and would part it from the shaft. This
    // short stroke in the fill colour paints over it; stroke() raises its width to at least
    // `line`.
    join.moveTo(21.6, 8.6);
    join.lineTo(28.4, 8.6);
    c.stroke(join, colour::Go, 1.2);
}

void drawUpload(const Canvas &c)
{
    QPainterPath tray;
    tray.moveTo(4, 20);
    tray.lineTo(4, 28);
    tray.lineTo(28, 28);
    tray.lineTo(28, 20);
    c.stroke(tray, colour::Ink, 3);
    c.shape(upArrow({16, 24}, 22, 7, 19), colour::Up, colour::UpEdge);
}

// Bin and badge are the same as in drawDeleteAfterUpload. The arrow tells the two apart: green to
// the right here, blue upwards there.
void drawDeleteBeforeConvert(const Canvas &c)
{
    bin(c, QRectF(1.5, 2, 18, 28));
    badge(c, {23, 22}, colour::Paper, colour::GoEdge);
    c.shape(arrow({17.5, 22}, {29, 22}, 3.6, 9, 5.2), colour::Go, colour::GoEdge);
}

void drawDeleteAfterUpload(const Canvas &c)
{
    bin(c, QRectF(1.5, 2, 18, 28));
    badge(c, {23, 22}, colour::Paper, colour::UpEdge);
    c.shape(upArrow({23, 28.5}, 12, 3.6, 9.5), colour::Up, colour::UpEdge);
}

void drawAutoRename(const Canvas &c)
{
    page(c, QRectF(2, 1.5, 19, 25));
    // Angle brackets: a web page.
    QPainterPath tags;
    tags.moveTo(9, 8);
    tags.lineTo(5, 12);
    tags.lineTo(9, 16);
    tags.moveTo(14, 8);
    tags.lineTo(18, 12);
    tags.lineTo(14, 16);
    c.stroke(tags, colour::Up, 2.2);
    textLines(c, 5, 17, 20.5, 2, 3.5);
    // A circling arrow: the ending is changed by itself.
    badge(c, {23, 23}, colour::Paper, colour::GoEdge);
    QPainterPath circle;
    // Puts the start on the circle; arcTo would otherwise first draw a line to it from the origin.
    // The arc runs 290 degrees counter-clockwise from 110 and ends at 40, leaving a gap of 70
    // degrees at the top.
    circle.arcMoveTo(QRectF(18, 18, 10, 10), 110);
    circle.arcTo(QRectF(18, 18, 10, 10), 110, 290);
    c.stroke(circle, colour::Go, 2.4);
    const QPointF end = circle.currentPosition();
    // The head hangs on the arc's end, about (26.8, 19.8). Its corners are fixed offsets, so other
    // angles above would move it but not turn it.
    c.shape(polygon({end + QPointF(-3.6, -1.6), end + QPointF(2.2, -3.2), end + QPointF(0.6, 2.8)}), colour::Go,
            colour::GoEdge, 0.8);
}

void drawAutoUpload(const Canvas &c)
{
    page(c, QRectF(1.5, 14, 11, 15));
    // Right, then up: once converted, the files go on to the server.
    QPainterPath path;
    path.moveTo(13, 24);
    path.lineTo(22, 24);
    path.lineTo(22, 13);
    c.stroke(path, colour::GoEdge, 7.2);
    c.stroke(path, colour::Go, 4.4);
    // Starts 2 units below the end of the green path and has a shaft as wide as its inner stroke,
    // so the one runs on into the other without a step.
    c.shape(upArrow({22, 15}, 13, 4.4, 13), colour::Up, colour::UpEdge);
    QPainterPath bolt = polygon({{6.5, 1}, {12.5, 1}, {9.5, 6}, {13, 6}, {5.5, 13}, {7.5, 7.5}, {4, 7.5}});
    c.shape(bolt, QColor(255, 210, 30), QColor(160, 110, 0));
}

void drawUserInfo(const Canvas &c)
{
    QPainterPath body;
    body.moveTo(4, 30);
    // The control points on both sides of (16, 17.5) are level with it, so the two curves meet
    // there without a kink.
    body.cubicTo(4, 20, 9, 17.5, 16, 17.5);
    body.cubicTo(23, 17.5, 28, 20, 28, 30);
    body.closeSubpath();
    c.shape(body, QColor(70, 130, 200), QColor(30, 70, 130));
    QPainterPath head;
    head.addEllipse(QPointF(16, 10), 6.5, 7);
    c.shape(head, QColor(246, 204, 168), QColor(150, 100, 70));
}

void drawDirectories(const Canvas &c)
{
    closedFolder(c, QRectF(10, 2, 20, 15));
    closedFolder(c, QRectF(2, 14, 20, 15));
    c.shape(arrow({20, 22}, {30, 22}, 3.4, 8.5, 5), colour::Go, colour::GoEdge);
}

void drawServer(const Canvas &c)
{
    QPainterPath globe;
    globe.addEllipse(QPointF(16, 16), 13.5, 13.5);
    QRadialGradient sea(QPointF(12, 11), 17);
    sea.setColorAt(0, QColor(120, 190, 250));
    sea.setColorAt(1, QColor(26, 96, 190));
    c.shape(globe, sea, colour::UpEdge);
    c.p.save();
    // Land and grid lines are cut at the globe's rim; the line from x 2 to 30, for one, is longer
    // than the globe is wide. The restore below takes the clip off again.
    c.p.setClipPath(globe);
    const QColor land(70, 170, 80);
    c.shape(polygon({{7, 7}, {14, 5}, {16, 10}, {12, 13}, {13, 19}, {9, 20}, {6, 14}}), land, QColor(30, 110, 40), 1);
    c.shape(polygon({{19, 13}, {26, 12}, {29, 18}, {24, 25}, {20, 22}}), land, QColor(30, 110, 40), 1);
    QPainterPath grid;
    grid.addEllipse(QPointF(16, 16), 6, 13.5);
    grid.moveTo(2, 16);
    grid.lineTo(30, 16);
    grid.moveTo(4.5, 9);
    grid.lineTo(27.5, 9);
    grid.moveTo(4.5, 23);
    grid.lineTo(27.5, 23);
    grid.moveTo(16, 2);
    grid.lineTo(16, 30);
    c.stroke(grid, QColor(255, 255, 255, 170), 1);
    c.p.restore();
}

void drawHelp(const Canvas &c)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(16, 16), 14, 14);
    QLinearGradient shade(0, 2, 0, 30);
    shade.setColorAt(0, QColor(70, 150, 245));
    shade.setColorAt(1, QColor(20, 84, 180));
    c.shape(disc, shade, colour::UpEdge);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(24);
    QPainterPath mark;
    mark.addText(0, 0, font, QStringLiteral("?"));
    // The sign is centred by the box of its drawn outline, not by its font metrics, so it sits in
    // the middle whichever font stands in for Arial. The pixel size counts in grid units, since
    // the painter is scaled.
    const QRectF bounds = mark.boundingRect();
    mark.translate(QPointF(16, 16) - bounds.center());
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(colour::Paper);
    c.p.drawPath(mark);
}

void drawExit(const Canvas &c)
{
    QPainterPath doorway;
    doorway.addRect(QRectF(3, 3, 16, 26));
    c.shape(doorway, QColor(60, 44, 30), colour::WoodEdge);
    // The door stands open towards the viewer.
    c.shape(polygon({{3, 3}, {13, 6}, {13, 31}, {3, 29}}), colour::Wood, colour::WoodEdge);
    QPainterPath knob;
    knob.addEllipse(QPointF(11, 18), 1.2, 1.2);
    c.shape(knob, QColor(250, 220, 120), colour::WoodEdge, 0.6);
    // Begins at x 15, clear of the door's free edge at 13, and leads out across the doorway's
    // right side at 19.
    c.shape(arrow({15, 16}, {31, 16}, 5, 12, 7), colour::Stop, colour::StopEdge);
}

using Drawing = void (*)(const Canvas &);

// The order is the numbering callers use: picture n is entry n - 1, so drawConvert is number 5. An
// entry too many does not compile, but one too few would leave a null pointer at the end for
// render() to call.
constexpr std::array<Drawing, ToolbarImageCount> drawings{
    drawOpen,          drawSave,      drawSaveAs,  drawSaveWizard,  drawConvert,
    drawUpload,        drawDeleteBeforeConvert,    drawDeleteAfterUpload, drawAutoRename,
    drawAutoUpload,    drawUserInfo,  drawDirectories,             drawServer,    drawHelp,
    drawExit,
};

void drawProgram(const Canvas &c)
{
    QLinearGradient sky(0, 0, 0, 32);
    sky.setColorAt(0, QColor(44, 110, 170));
    sky.setColorAt(1, QColor(18, 40, 92));
    c.shape(rounded(QRectF(1, 1, 30, 30), 6), sky, QColor(12, 28, 66));
    // A page rising from the folder: the site going up to its homestead.
    page(c, QRectF(11, 3.5, 12, 15));
    c.shape(upArrow({17, 16.5}, 10, 2.6, 7), colour::Up, colour::UpEdge, qMax(c.line, 1.0));
    // The whole folder comes after the page and hides its foot: the sheet reaches down to 18.5,
    // the folder's upper edge lies at 17.5.
    c.shape(polygon({{4, 17}, {5, 15.5}, {11, 15.5}, {12.5, 17.5}, {28, 17.5}, {28, 28}, {4, 28}}), colour::FolderBack,
            colour::FolderEdge);
    c.shape(rounded(QRectF(4, 20, 24, 8), 1.5), colour::FolderFront, colour::FolderEdge);
}

QImage render(Drawing drawing, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = size / 32.0;
    painter.scale(scale, scale);
    // The outline is 1.5 units but at least one device pixel. At size 16 a unit is half a pixel,
    // so it becomes 2 units, which is one pixel; at size 64 it stays 1.5 units, or 3 pixels.
    drawing(Canvas{painter, qMax(1.5, 1.0 / scale)});
    // Closes the painter before the image is handed back; its destructor would run only after the
    // return value is made.
    painter.end();
    return image;
}

// Sizes the toolbar, menus and window frames ask for; anything else is
// scaled from the nearest by QIcon.
constexpr std::array<int, 6> IconSizes{16, 22, 24, 32, 48, 64};

// Nothing is cached, so each call draws all the sizes again. QPixmap needs a running
// QGuiApplication, which the functions returning an icon therefore need as well.
QIcon iconOf(Drawing drawing)
{
    QIcon icon;
    for (int size : IconSizes)
        icon.addPixmap(QPixmap::fromImage(render(drawing, size)));
    return icon;
}

} // namespace

QImage renderToolbarImage(int index, int size)
{
    // Checked before the subtraction, because index 0 would turn into a huge number when cast to
    // size_t. Out of range gives a null image.
    if (index < 1 || index > ToolbarImageCount || size <= 0)
        return {};
    return render(drawings[static_cast<size_t>(index - 1)], size);
}

QImage renderProgramIcon(int size)
{
    // A size of 0 would make the scale 0, and render() divides by it.
    if (size <= 0)
        return {};
    return render(drawProgram, size);
}

QIcon toolbarImage(int index)
{
    // An unknown number gives a null icon.
    if (index < 1 || index > ToolbarImageCount)
        return {};
    return iconOf(drawings[static_cast<size_t>(index - 1)]);
}

QIcon programIcon()
{
    QIcon icon = iconOf(drawProgram);
    // Two large sizes on top of those in IconSizes, so that a big display of the icon is drawn
    // sharply instead of being enlarged from 64.
    for (int size : {128, 256})
        icon.addPixmap(QPixmap::fromImage(render(drawProgram, size)));
    return icon;
}

} // namespace vurn
