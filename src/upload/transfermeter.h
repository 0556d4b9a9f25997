// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/bytetext.h"

#include <QList>
#include <QString>

namespace vurn {

// The rate of a transfer over about its last half second, from readings of
// the bytes sent so far taken a few times a second, and the highest rate
// since the last reset.
class TransferMeter
{
public:
    static constexpr qint64 WindowMs = 500;

    void reset();
    // A reading at a time in milliseconds, never earlier than the one before.
    void sample(qint64 atMs, qint64 bytesSoFar);

    // Bytes per second; 0 until two readings lie apart.
    double rate() const { return m_rate; }
    double highest() const { return m_highest; }

private:
    struct Reading {
        qint64 atMs;
        qint64 bytes;
    };
    QList<Reading> m_readings;
    double m_rate = 0;
    double m_highest = 0;
};

// byteText of the rate with "/s": "1.2 MB/s".
QString rateText(double bytesPerSecond);

} // namespace vurn
