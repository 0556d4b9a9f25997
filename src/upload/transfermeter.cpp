// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/transfermeter.h"

#include <cmath>

namespace vurn {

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

QString rateText(double bytesPerSecond)
{
    return byteText(qint64(std::llround(qMax(0.0, bytesPerSecond)))) + QStringLiteral("/s");
}

} // namespace vurn
