// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/transfermeter.h"

#include <QCoreApplication>

#include <cmath>

namespace vurn {

namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("vurn::TransferMeter", text);
}

// A count of a unit with three figures at most: "34.5", "120".
QString amount(double value)
{
    return value < 99.95 ? QString::number(value, 'f', 1) : QString::number(std::llround(value));
}

} // namespace

void TransferMeter::reset()
{
    m_readings.clear();
    m_rate = 0;
    m_highest = 0;
}

void TransferMeter::sample(qint64 atMs, qint64 bytesSoFar)
{
    m_readings.append({atMs, bytesSoFar});
    // Keep the newest reading that lies at least a window back, so that the
    // rate always spans a whole window once there is one.
    while (m_readings.size() > 2 && m_readings.at(1).atMs <= atMs - WindowMs)
        m_readings.removeFirst();
    const Reading &first = m_readings.constFirst();
    const Reading &last = m_readings.constLast();
    if (last.atMs <= first.atMs)
        return;
    m_rate = double(qMax<qint64>(0, last.bytes - first.bytes)) * 1000.0 / double(last.atMs - first.atMs);
    m_highest = qMax(m_highest, m_rate);
}

bool TransferMeter::atRest() const
{
    if (m_readings.isEmpty())
        return false;
    const Reading &first = m_readings.constFirst();
    const Reading &last = m_readings.constLast();
    return last.atMs - first.atMs >= WindowMs && last.bytes == first.bytes;
}

void TransferMeter::standStillUntil(qint64 atMs)
{
    if (m_readings.isEmpty()) {
        m_readings = {{atMs, 0}};
    } else {
        const Reading last = m_readings.constLast();
        m_readings = {{qMax(atMs, last.atMs), last.bytes}};
    }
    m_rate = 0;
}

QString rateText(double bytesPerSecond)
{
    return byteText(qint64(std::llround(qMax(0.0, bytesPerSecond)))) + QStringLiteral("/s");
}

QString bytesOfText(qint64 sent, qint64 total)
{
    sent = qBound<qint64>(0, sent, qMax<qint64>(total, 0));
    if (total < 1000)
        return translate("%1 of %2 B").arg(sent).arg(total);
    // The unit byteText gives the whole.
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double divisor = 1000.0;
    int unit = 0;
    while (unit < 3 && double(total) / divisor >= 999.95) {
        divisor *= 1000.0;
        ++unit;
    }
    return translate("%1 of %2 %3")
        .arg(amount(double(sent) / divisor), amount(double(total) / divisor), QString::fromLatin1(units[unit]));
}

QString timeLeftText(qint64 seconds)
{
    seconds = qMax<qint64>(seconds, 1);
    if (seconds <= 10)
        return translate("about %1 s left").arg(seconds);
    if (const qint64 fives = (seconds + 2) / 5 * 5; fives < 60)
        return translate("about %1 s left").arg(fives);
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return translate("about %1 min left").arg(minutes);
    return translate("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString performanceText(double bytesPerSecond, qint64 sent, qint64 total)
{
    QString text = rateText(bytesPerSecond);
    if (total < 0)
        return text;
    text += QStringLiteral(" \u2014 ") + bytesOfText(sent, total);
    const qint64 left = total - sent;
    if (bytesPerSecond > 0 && left > 0)
        text += QStringLiteral(", ") + timeLeftText(qint64(std::ceil(double(left) / bytesPerSecond)));
    return text;
}

} // namespace vurn
