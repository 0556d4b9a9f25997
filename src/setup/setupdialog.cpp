// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/setupdialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace vurn {

// Shared behaviour for the setup dialogs: derived constructors call the helpers after setupUi(),
// which creates the buttons, labels and size they work on, while the key handling applies by
// itself.
SetupDialog::SetupDialog(QWidget *parent)
    : QDialog(parent)
{
}

void SetupDialog::disarmButtons()
{
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Call before the dialog is shown, since changing window flags hides a visible window. The size
// frozen here is the current one, so the form must already have set it.
void SetupDialog::useFixedFrame()
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
}

void SetupDialog::setHeadingFonts(QLabel *large, QLabel *small)
{
    QFont largeFont(QStringLiteral("Arial"));
    largeFont.setPointSizeF(20.25);
    largeFont.setBold(true);
    large->setFont(largeFont);

    QFont smallFont(QStringLiteral("Arial"));
    smallFont.setPointSizeF(12);
    small->setFont(smallFont);
}

void SetupDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Esc; with no default button its Enter handling
    // already presses nothing.
    if (event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace vurn
