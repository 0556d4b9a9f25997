// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

namespace vurn::test {

// A session bus of the test's own: dbus-daemon with a configuration that
// lets anyone own any name, listening in a temporary folder. Ends with the
// object.
class PrivateBus
{
public:
    ~PrivateBus()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    [[nodiscard]] bool start();

    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
};

// A stand-in for the desktop's notification service that keeps what it is
// asked to show. While holding, it answers nothing until release().
class StandInService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    QList<Call> calls;
    bool holding = false;

    void release(QDBusConnection &bus)
    {
        for (const QDBusMessage &message : std::as_const(m_held))
            bus.send(message.createReply(QVariant::fromValue(uint(77))));
        m_held.clear();
    }

    // Serves as the notification service on the bus at address, under a
    // connection of its own; false when it cannot.
    [[nodiscard]] bool registerOn(const QString &address, const QString &connectionName);
    void unregister();

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        if (holding) {
            setDelayedReply(true);
            m_held.append(message());
            return 0;
        }
        return 41 + uint(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    QList<QDBusMessage> m_held;
    QString m_connectionName;
};

} // namespace vurn::test
