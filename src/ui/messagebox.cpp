// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/messagebox.h"

#include <QAbstractButton>
#include <QApplication>

namespace vurn {

namespace {

// Sends each message through show(), which either runs a modal box or, with the hook on, records
// the call and answers it at once. error() and report() end in show(), so the switch covers them
// too. The hook is one unlocked object for the whole process.
struct TestHook {
    bool on = false;
    QList<MessageBox::Button> answers;
    QList<MessageBox::Shown> shown;
};

TestHook &hook()
{
    static TestHook h;
    return h;
}

MessageBox::Button firstButton(MessageBox::Buttons buttons)
{
    // Goes from the lowest bit up, so "first" means lowest value, not screen order: Yes | No gives
    // Yes, 0x4000 before 0x10000.
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
        if (buttons.testFlag(static_cast<MessageBox::Button>(bit)))
            return static_cast<MessageBox::Button>(bit);
    }
    return QMessageBox::Ok;
}

} // namespace

MessageBox::Button MessageBox::show(QWidget *parent, const QString &text, const QString &title,
                                    Buttons buttons, QMessageBox::Icon icon, const QList<ButtonText> &buttonTexts)
{
    if (hook().on) {
        hook().shown.append({text, title, buttons, icon, buttonTexts});
        return hook().answers.isEmpty() ? firstButton(buttons) : hook().answers.takeFirst();
    }
    QMessageBox box(icon, title, text, buttons, parent ? parent : QApplication::activeWindow());
    for (const auto &[button, words] : buttonTexts) {
        if (QAbstractButton *shown = box.button(button))
            shown->setText(words);
    }
    return static_cast<Button>(box.exec());
}

void MessageBox::error(QWidget *parent, const QString &text, const QString &title)
{
    show(parent, text, title, QMessageBox::Ok, QMessageBox::Critical);
}

bool MessageBox::report(QWidget *parent, const Status &status)
{
    if (status)
        return true;
    error(parent, status.error().message);
    return false;
}

void MessageBox::setTestMode(bool on)
{
    hook().on = on;
    // Runs for off as well as on, so read shown() before leaving test mode.
    clear();
}

bool MessageBox::testMode()
{
    return hook().on;
}

void MessageBox::setNextAnswer(Button answer)
{
    hook().answers.append(answer);
}

QList<MessageBox::Shown> &MessageBox::shown()
{
    return hook().shown;
}

void MessageBox::clear()
{
    hook().answers.clear();
    hook().shown.clear();
}

} // namespace vurn
