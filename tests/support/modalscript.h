// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace vurn::test {

// Answers the modal dialogs that code under test opens, one scripted step per
// dialog, in order. Every dialog seen is recorded by class name; a dialog
// beyond the script is recorded and rejected, so a failing test ends instead
// of hanging on an open dialog.
class ModalScript : public QObject
{
    Q_OBJECT
public:
    using Step = std::function<void(QWidget *dialog)>;

    ModalScript();
    ~ModalScript() override;

    // Expects a dialog of the class (without namespace) and runs the step on it.
    ModalScript &then(const QString &className, Step step);
    // A modal window of the class (the one under test, say) is left alone
    // and not recorded, however often it becomes the active one again.
    ModalScript &ignore(const QString &className);

    QStringList seen() const { return m_seen; }
    QStringList problems() const { return m_problems; }
    bool finished() const { return m_next >= m_steps.size(); }

    // Presses the named button of the dialog.
    static Step click(const QString &buttonName);

    // Saves the directories dialog with these folders in its two boxes, as
    // the folder picker would have put them there.
    static Step saveFolders(const QString &source, const QString &destination);

private:
    void poll();

    struct Entry {
        QString className;
        Step step;
    };
    QList<Entry> m_steps;
    QStringList m_ignored;
    qsizetype m_next = 0;
    QPointer<QWidget> m_current;
    QStringList m_seen;
    QStringList m_problems;
    QTimer m_timer;
};

} // namespace vurn::test
