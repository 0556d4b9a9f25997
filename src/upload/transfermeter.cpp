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

QString byteText(qint64 bytes)
{
    static const char16_t *const units[] = {u"KB", u"MB", u"GB", u"TB"};
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" B");
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // Moved on where one decimal would round up to 1000: 999,950 bytes read
    // "1.0 MB", not "1000.0 KB".
    while (unit < 3 && value >= 999.95) {
        value /= 1000.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QString::fromUtf16(units[unit]);
}

QString rateText(double bytesPerSecond)
{
    return byteText(qint64(std::llround(qMax(0.0, bytesPerSecond)))) + QStringLiteral("/s");
}

} // namespace vurn
