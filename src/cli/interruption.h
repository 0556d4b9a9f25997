// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace vurn {

// Ctrl+C (SIGINT) and SIGTERM, caught while it lives, so that a run without
// a window stops as Stop does instead of dying mid-file. The first of them is
// told through interrupted(), from the event loop, and through signalNumber()
// at any time, also where no event loop runs. A second one ends the program
// at once, as it would have without this: a stop that hangs can still be
// cut short.
class Interruption final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Interruption)

public:
    explicit Interruption(QObject *parent = nullptr);
    ~Interruption() override;

    // The signal caught, 0 while none was.
    int signalNumber() const;
    // What the shell says for a program that a signal ended: 128 and its
    // number (130 for Ctrl+C).
    int exitStatus() const { return 128 + signalNumber(); }

signals:
    void interrupted();

private:
    void onWoken();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace vurn
