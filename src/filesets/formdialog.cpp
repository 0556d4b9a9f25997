// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesets/formdialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace vurn {

FormDialog::FormDialog(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
}

void FormDialog::withoutDefaultButton()
{
    // QDialog makes the first auto-default button the default one when it
    // shows, and Enter in a text box would then press it.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_withoutDefault = true;
}

void FormDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    if (m_withoutDefault && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
            button && button->window() == this && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QFont arialFont(qreal points, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace vurn
