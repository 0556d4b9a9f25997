// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/uploadoutcome.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace vurn {

// Shows a desktop notification through the freedesktop.org notification
// service on the session bus. notify() returns at once, whatever the bus
// does: where there is no bus or no service answers, nothing is shown,
// nothing waits, and notShown() says why.
class DesktopNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifier)

public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    explicit DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);

    void notify(const Notification &notification);

signals:
    // The service took it, under this number.
    void shown(uint id);
    void notShown(const QString &why);

private:
    QDBusConnection m_bus;
};

} // namespace vurn
