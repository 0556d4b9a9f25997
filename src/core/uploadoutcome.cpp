// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/uploadoutcome.h"

#include "core/bytetext.h"
#include "core/stagedcopies.h"

#include <QCoreApplication>

#include <cmath>

namespace vurn {

namespace {

// The texts were first the desktop notifier's, and translations know them
// under its name.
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

} // namespace vurn
