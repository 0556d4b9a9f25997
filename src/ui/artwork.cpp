// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/artwork.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QThread>

#include <array>
#include <future>
#include <memory>
#include <vector>

// The resources live in a static library: nothing would pull their object
// file into the program unless something refers to it.
static void initArtwork()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(vurn);
        return true;
    }();
    Q_UNUSED(once);
}

namespace vurn {

namespace {

constexpr std::array<const char *, ToolbarImageCount> toolbarFiles{
    "open",
    "save",
    "save-as",
    "save-wizard",
    "convert",
    "upload",
    "delete-before-convert",
    "delete-after-upload",
    "auto-rename",
    "auto-upload",
    "user-info",
    "directories",
    "server",
    "help",
    "exit",
};

QString resourcePath(const QString &path)
{
    initArtwork();
    return QStringLiteral(":/vurn/") + path;
}

QImage renderSvg(QSvgRenderer &renderer, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QString toolbarFile(int index)
{
    return resourcePath(QStringLiteral("icons/%1.svg").arg(QLatin1StringView(toolbarFiles[size_t(index - 1)])));
}

// A file read ahead, and its picture drawn ahead at the size the toolbar
// shows it.
struct ReadAhead {
    std::shared_ptr<QSvgRenderer> renderer;
    QImage drawn;
};
using Renderers = std::vector<ReadAhead>;

// Draws one SVG file. Qt's own SVG icon engine reads the file once when the
// icon is made and again for every size drawn; this one reads it once, when
// a picture is first asked for or beforehand on another thread, and keeps
// each size once drawn, so a window can be built with all its icons before
// any is read.
class SvgIconEngine : public QIconEngine
{
public:
    explicit SvgIconEngine(QString path) : m_path(std::move(path)) {}
    // The file read already, or being read, as the index'th of these.
    SvgIconEngine(std::shared_future<Renderers> read, size_t index) : m_read(std::move(read)), m_index(index) {}

    QIconEngine *clone() const override { return new SvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("vurn-svg"); }
    bool isNull() override { return !renderer().isValid(); }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // As Qt's engine does: the largest size of the picture's shape that
        // fits.
        const QSize own = renderer().defaultSize();
        if (own.isEmpty())
            return {};
        return own.scaled(size, Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize drawn = actualSize(size, mode, state);
        if (drawn.isEmpty())
            return {};
        const quint64 cacheKey = (quint64(drawn.width()) << 32) | (quint64(drawn.height()) << 8) | (quint64(mode) << 1)
                                 | quint64(state);
        if (const auto cached = m_pixmaps.constFind(cacheKey); cached != m_pixmaps.cend())
            return *cached;
        const QImage ahead = m_read.valid() ? m_read.get().at(m_index).drawn : QImage();
        QPixmap pixmap = QPixmap::fromImage(ahead.size() == drawn ? ahead : renderSvg(renderer(), drawn));
        // Disabled, active and selected pictures are the style's, as for any
        // other icon.
        if (mode != QIcon::Normal && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
            if (!generated.isNull())
                pixmap = generated;
        }
        m_pixmaps.insert(cacheKey, pixmap);
        return pixmap;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        QSize size = rect.size();
        if (painter->device())
            size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

private:
    SvgIconEngine(const SvgIconEngine &) = default;

    QSvgRenderer &renderer()
    {
        if (!m_renderer)
            m_renderer = m_read.valid() ? m_read.get().at(m_index).renderer : std::make_shared<QSvgRenderer>(m_path);
        return *m_renderer;
    }

    QString m_path;
    std::shared_future<Renderers> m_read;
    size_t m_index = 0;
    // Shared with the engine's copies; used on the GUI thread only.
    std::shared_ptr<QSvgRenderer> m_renderer;
    QHash<quint64, QPixmap> m_pixmaps;
};

QIcon resourceIcon(const QString &path)
{
    return QIcon(new SvgIconEngine(resourcePath(path)));
}

} // namespace

QIcon toolbarImage(int index)
{
    if (index < 1 || index > ToolbarImageCount)
        return {};
    return QIcon(new SvgIconEngine(toolbarFile(index)));
}

QList<QIcon> toolbarImages(int drawnAhead)
{
    QStringList files;
    for (int index = 1; index <= ToolbarImageCount; ++index)
        files.append(toolbarFile(index));
    QThread *gui = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : QThread::currentThread();
    // In device pixels, as the icon is asked for them.
    const qreal ratio = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    const int pixels = qRound(drawnAhead * ratio);
    const std::shared_future<Renderers> read = std::async(std::launch::async, [files, gui, pixels] {
        Renderers renderers;
        for (const QString &file : files) {
            ReadAhead one{std::make_shared<QSvgRenderer>(file), {}};
            // The same drawing as on the GUI thread, so the same pixels.
            if (pixels > 0 && one.renderer->isValid()) {
                const QSize size = one.renderer->defaultSize().scaled(pixels, pixels, Qt::KeepAspectRatio);
                if (!size.isEmpty())
                    one.drawn = renderSvg(*one.renderer, size);
            }
            // Drawn from now on, and in the end deleted, on the GUI thread.
            one.renderer->moveToThread(gui);
            renderers.push_back(std::move(one));
        }
        return renderers;
    }).share();
    QList<QIcon> images;
    for (size_t i = 0; i < size_t(ToolbarImageCount); ++i)
        images.append(QIcon(new SvgIconEngine(read, i)));
    return images;
}

QIcon programIcon()
{
    return resourceIcon(QStringLiteral("icons/vurn.svg"));
}

QImage splashPicture()
{
    // No QIcon and no pixmap here: this runs on any thread.
    QSvgRenderer renderer(resourcePath(QStringLiteral("splash.svg")));
    if (!renderer.isValid())
        return {};
    const QImage dithered = renderSvg(renderer, QSize(452, 237))
                                .convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither | Qt::AutoColor);
    // Handed over in the form a pixmap keeps, so that showing it is a copy.
    return dithered.convertToFormat(dithered.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                : QImage::Format_RGB32);
}

} // namespace vurn
