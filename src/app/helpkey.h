// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace vurn {

// F1 opens the help from every window of the program, dialogs shown modally
// over the main window included, where the main window's own shortcuts are
// blocked: watching the whole application's key presses catches the key in
// windows whose code knows nothing of help. `help` is given the window the
// key was pressed in, for a message box over it.
class HelpKey final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpKey)
public:
    HelpKey(std::function<void(QWidget *window)> help, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QWidget *)> m_help;
};

} // namespace vurn
