// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/desktopnotifier.h"

#include "core/bytetext.h"
#include "core/stagedcopies.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cmath>

namespace vurn {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// A service that is started for the call may take a while; nothing waits
// for it in any case.
constexpr int CallTimeoutMs = 25'000;

QString translate(const char *text)
{
    return QCoreApplication::translate("vurn::DesktopNotifier", text);
}

QString filesSent(int n)
{
    return n == 1 ? translate("1 file sent") : translate("%1 files sent").arg(n);
}

} // namespace

QString durationText(qint64 ms)
{
    const qint64 tenths = std::llround(double(qMax<qint64>(ms, 0)) / 100.0);
    if (tenths < 600)
        return translate("%1 s").arg(QString::number(double(tenths) / 10.0, 'f', 1));
    const qint64 seconds = std::llround(double(ms) / 1000.0);
    if (seconds < 3600)
        return translate("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    const qint64 minutes = std::llround(double(ms) / 60'000.0);
    return translate("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

Notification uploadNotification(const UploadOutcome &outcome, const QString &secret)
{
    QString text = translate("%1 (%2) in %3")
                       .arg(filesSent(outcome.sent), byteText(outcome.bytes), durationText(outcome.elapsedMs));
    if (outcome.unchanged > 0)
        text += translate(", %1 unchanged").arg(outcome.unchanged);
    const int notSent = qMax(0, outcome.selected - outcome.sent - outcome.unchanged);
    Notification notification;
    switch (outcome.end) {
    case UploadOutcome::End::Complete:
        notification.summary = text;
        break;
    case UploadOutcome::End::Stopped:
        notification.summary = translate("Upload stopped: %1").arg(text);
        break;
    case UploadOutcome::End::Failed:
        notification.summary = translate("Upload failed: %1").arg(text);
        notification.body = outcome.failure;
        break;
    }
    if (outcome.end != UploadOutcome::End::Complete && notSent > 0)
        notification.summary += translate(", %1 not sent").arg(notSent);
    notification.summary = maskSecret(notification.summary, secret);
    notification.body = maskSecret(notification.body, secret);
    return notification;
}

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
    call << QStringLiteral("vurn") << uint(0) << QStringLiteral("vurn") << notification.summary << notification.body
         << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        done->deleteLater();
        if (reply.isError())
            emit notShown(reply.error().message());
        else
            emit shown(reply.value());
    });
}

} // namespace vurn
