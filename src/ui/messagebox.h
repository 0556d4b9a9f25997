// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <utility>

#include "core/result.h"

namespace vurn {

// Every message box of the program goes through here, so that a test can give
// the answers without a box on screen and read back what the user was told.
class MessageBox
{
public:
    using Button = QMessageBox::StandardButton;
    using Buttons = QMessageBox::StandardButtons;

    // A button's own words in place of its standard ones.
    using ButtonText = std::pair<Button, QString>;

    struct Shown {
        QString text;
        QString title;
        Buttons buttons;
        QMessageBox::Icon icon;
        QList<ButtonText> buttonTexts;
    };

    static Button show(QWidget *parent, const QString &text, const QString &title, Buttons buttons,
                       QMessageBox::Icon icon, const QList<ButtonText> &buttonTexts = {});

    // A plain failure report: the critical icon and OK.
    static void error(QWidget *parent, const QString &text, const QString &title = QStringLiteral("vurn"));

    // Shows the failure of an operation, if it failed, as error(); true when
    // it did not fail.
    static bool report(QWidget *parent, const Status &status);

    // Test mode: no box appears; each box takes the next queued answer, or its
    // first button when the queue is empty, and is recorded in shown().
    static void setTestMode(bool on);
    static bool testMode();
    static void setNextAnswer(Button answer);
    static QList<Shown> &shown();
    static void clear();
};

} // namespace vurn
