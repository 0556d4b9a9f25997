// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/modalscript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QWidget>

namespace vurn::test {

// Answers modal dialogs from inside the event loop they run: a 5 ms timer, started on
// construction, asks Qt for the active modal widget and compares its class name with the next
// entry queued by then(). A match runs that entry's step, while a mismatch is noted as a problem
// and the dialog is dismissed. The timer still fires while exec() blocks the code under test,
// because the dialog's nested event loop delivers it.
ModalScript::ModalScript()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
    m_timer.start();
}

ModalScript::~ModalScript() = default;

ModalScript &ModalScript::then(const QString &className, Step step)
{
    m_steps.append({className, std::move(step)});
    return *this;
}

ModalScript &ModalScript::ignore(const QString &className)
{
    m_ignored.append(className);
    return *this;
}

ModalScript::Step ModalScript::click(const QString &buttonName)
{
    return [buttonName](QWidget *dialog) {
        if (auto *button = dialog->findChild<QAbstractButton *>(buttonName))
            button->click();
        else if (auto *d = qobject_cast<QDialog *>(dialog))
            d->reject();
    };
}

ModalScript::Step ModalScript::saveFolders(const QString &source, const QString &destination)
{
    return [source, destination](QWidget *dialog) {
        auto *sourceBox = dialog->findChild<QLineEdit *>(QStringLiteral("ctrlSourcePath"));
        auto *destinationBox = dialog->findChild<QLineEdit *>(QStringLiteral("ctrlDestPath"));
        auto *save = dialog->findChild<QAbstractButton *>(QStringLiteral("btnSave"));
        if (sourceBox && destinationBox && save) {
            sourceBox->setText(source);
            destinationBox->setText(destination);
            save->click();
        }
        // A refused save leaves the dialog open; the script must not hang.
        if (auto *d = qobject_cast<QDialog *>(dialog); d && d->isVisible())
            d->reject();
    };
}

void ModalScript::poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == m_current)
        return;
    m_current = dialog;
    QString name = QString::fromLatin1(dialog->metaObject()->className());
    name = name.mid(name.lastIndexOf(u':') + 1);
    if (m_ignored.contains(name))
        return;
    m_seen.append(name);
    if (m_next >= m_steps.size() || m_steps[m_next].className != name) {
        m_problems.append(QStringLiteral("unexpected %1 at step %2").arg(name).arg(m_next));
        if (auto *d = qobject_cast<QDialog *>(dialog))
            d->reject();
        else
            dialog->close();
        return;
    }
    // Run the step from a fresh event, not from inside the dialog's own start.
    Step step = m_steps[m_next++].step;
    QPointer<QWidget> guard(dialog);
    QTimer::singleShot(0, this, [step, guard] {
        if (guard)
            step(guard);
    });
}

} // namespace vurn::test
