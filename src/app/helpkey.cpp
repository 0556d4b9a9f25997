// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/helpkey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace vurn {

namespace {

// A key press reaches the window system's window first, then the widget with
// the focus; either may be the first the filter sees.
QWidget *windowOf(QObject *receiver)
{
    if (auto *widget = qobject_cast<QWidget *>(receiver))
        return widget->window();
    if (auto *window = qobject_cast<QWindow *>(receiver)) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *candidate : windows) {
            if (candidate->windowHandle() == window)
                return candidate;
        }
    }
    return QApplication::activeWindow();
}

} // namespace

HelpKey::HelpKey(std::function<void(QWidget *window)> help, QObject *parent)
    : QObject(parent), m_help(std::move(help))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool HelpKey::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Shift+F1 and the like are left to others (What's This).
    if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    // Taken here, so that the widgets it would travel through next do not
    // see it again; a held key opens the help once.
    key->accept();
    if (!key->isAutoRepeat())
        m_help(windowOf(watched));
    return true;
}

} // namespace vurn
