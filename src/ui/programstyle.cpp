// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/programstyle.h"

#include <QApplication>
#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>
#include <QWidget>

#include <memory>
#include <optional>

namespace vurn {

namespace {

// An icon made by the base style the first time anything about it is asked.
class DeferredIconEngine : public QIconEngine
{
public:
    DeferredIconEngine(QStyle *style, QStyle::StandardPixmap which, std::shared_ptr<const QStyleOption> option,
                       const QWidget *widget)
        : m_style(style), m_which(which), m_option(std::move(option)), m_widget(const_cast<QWidget *>(widget))
    {
    }

    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("vurn-deferred"); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // The size asked for is in device pixels already.
        return icon().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }

private:
    const QIcon &icon()
    {
        if (!m_icon)
            m_icon = m_style ? m_style->standardIcon(m_which, m_option.get(), m_widget) : QIcon();
        return *m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    std::shared_ptr<const QStyleOption> m_option; // a copy, as it was asked with
    QPointer<QWidget> m_widget;
    std::optional<QIcon> m_icon;
};

} // namespace

ProgramStyle::ProgramStyle(QStyle *base) : QProxyStyle(base) {}

QIcon ProgramStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                 const QWidget *widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The bars ask without an option or with a plain one, which is kept as
    // it was, except for the object it was taken from: that one may be gone
    // by the time the picture is made. Anything else is answered at once.
    std::shared_ptr<QStyleOption> kept;
    if (option && option->type == QStyleOption::SO_Default && option->version == QStyleOption::Version) {
        kept = std::make_shared<QStyleOption>(*option);
        kept->styleObject = nullptr;
    } else if (option) {
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    return QIcon(new DeferredIconEngine(baseStyle(), standardIcon, std::move(kept), widget));
}

int ProgramStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (qobject_cast<const QToolBar *>(widget)) {
        switch (metric) {
        case PM_ToolBarFrameWidth:
        case PM_ToolBarItemMargin:
        case PM_ToolBarItemSpacing:
            return 0;
        case PM_ToolBarSeparatorExtent:
            return 6;
        default:
            break;
        }
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize ProgramStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                     const QWidget *widget) const
{
    // The picture with 1 pixel of padding and the bevel around it.
    if (type == CT_ToolButton && widget && qobject_cast<const QToolBar *>(widget->parentWidget()))
        return size + QSize(7, 7);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void applyProgramStyle()
{
    if (qobject_cast<ProgramStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new ProgramStyle(QStyleFactory::create(QApplication::style()->name())));
}

void applyProgramFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

} // namespace vurn
