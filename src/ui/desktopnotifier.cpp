// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace vurn {

namespace {

// Words the outcome of an upload as a short notification and sends it to the desktop's
// notification service over D-Bus. uploadNotification() builds the text and masks the secret in
// it; notify() sends what it is given unchanged, so masking has to happen before. The call does
// not block: its result comes back later through the event loop, as shown with the service's
// number or notShown with a reason.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// A service that is started for the call may take a while; nothing waits
// for it in any case.
constexpr int CallTimeoutMs = 25'000;

// Free functions have no tr(), so the context is spelled out; it must match the one in the
// translation files.
QString translate(const char *text)
{
    return QCoreApplication::translate("vurn::DesktopNotifier", text);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

void DesktopNotifier::notify(const Notification &notification)
{
    if (!m_bus.isConnected()) {
        const QString why = m_bus.lastError().isValid() ? m_bus.lastError().message()
                                                        : translate("There is no session bus.");
        // Told from the event loop, as an answer from the bus would be.
        QMetaObject::invokeMethod(this, [this, why] { emit notShown(why); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("vurn")}};
    // Order and D-Bus types must match the service's Notify method, hence the explicit uint and
    // int. The 0 replaces no earlier notification, and -1 leaves the display time to the service.
    call << QStringLiteral("vurn") << uint(0) << QStringLiteral("vurn") << notification.summary << notification.body
         << QStringList() << hints << int(-1);
    // As a child of the notifier the watcher goes with it, so an answer arriving after that emits
    // nothing.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        // Deferred because the watcher is still emitting this signal.
        done->deleteLater();
        if (reply.isError())
            emit notShown(reply.error().message());
        else
            emit shown(reply.value());
    });
}

} // namespace vurn
