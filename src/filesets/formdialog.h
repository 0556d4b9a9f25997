// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QFont>

namespace vurn {

// The frame of the FileSet windows: a resizable window with a close box but no
// minimize or maximize button, with its own taskbar entry. None of them has a
// cancel button, so Esc closes nothing; the close box still does.
class FormDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormDialog)
public:
    explicit FormDialog(QWidget *parent);

protected:
    // For a window without a default button: Enter presses the button that
    // has the focus and nothing else. Call once the buttons exist.
    void withoutDefaultButton();

    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_withoutDefault = false;
};

// "Arial" at a point size that may hold a fraction, as the headings use.
QFont arialFont(qreal points, bool bold = false);

} // namespace vurn
