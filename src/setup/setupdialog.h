// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;

namespace vurn {

// The setup dialogs answer to clicks and access keys only: none of their
// buttons is a default button, and neither Enter nor Esc presses a button or
// closes the dialog. The close box still acts as Cancel.
class SetupDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetupDialog)
protected:
    explicit SetupDialog(QWidget *parent = nullptr);

    // Call once the form is set up: QDialog makes every push button an
    // auto-default one, which would let Enter press the focused button.
    void disarmButtons();

    // A fixed dialog frame without minimize and maximize buttons, at the
    // form's size.
    void useFixedFrame();

    // The large heading word and the small one beside it. Set here because a
    // form cannot hold the large word's fractional point size.
    static void setHeadingFonts(QLabel *large, QLabel *small);

    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace vurn
