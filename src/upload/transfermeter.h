// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/bytetext.h"

#include <QList>
#include <QString>

namespace vurn {

// The rate of a transfer over about its last few seconds, from readings of
// the bytes sent so far taken a few times a second, and the highest rate
// since the last reset. What a connection reports as acknowledged comes in
// bursts wherever the server reads in bursts, or the buffers between take
// a file's first megabytes at once: over a fraction of a second the rate
// would fall to nothing between two bursts while the transfer goes on, so
// the window spans several of them.
class TransferMeter
{
public:
    static constexpr qint64 WindowMs = 3000;

    void reset();
    // A reading at a time in milliseconds, never earlier than the one before.
    void sample(qint64 atMs, qint64 bytesSoFar);
    // Whoever takes the readings took none while the transfer stood still
    // (the rate had fallen to nothing): it began to move again at atMs (or
    // at the last reading, if that is later), so the rate counts from there,
    // as after a reset, from the bytes of the last reading. The highest rate
    // stays.
    void standStillUntil(qint64 atMs);

    // Bytes per second; 0 until two readings lie apart.
    double rate() const { return m_rate; }
    // Whether nothing has moved over a whole window: whoever takes the
    // readings may take none until the bytes move again, and then says so
    // with standStillUntil(). Not before a window has passed since the
    // first reading, whose rate still counts from there.
    bool atRest() const;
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

// The bytes sent so far of all there are, both in the unit of the whole:
// "34.5 of 120 MB" (one decimal below 100, none from there on).
QString bytesOfText(qint64 sent, qint64 total);

// An estimate of what is left, coarser as it grows: "about 5 s left",
// "about 40 s left", "about 3 min left", "about 1 h 20 min left".
QString timeLeftText(qint64 seconds);

// What the performance bar says: the rate, then, where known, the bytes
// sent of the whole upload and, once there is a rate, the time left:
// "1.2 MB/s — 34.5 of 120 MB, about 1 min left". A total below 0 is not
// known yet.
QString performanceText(double bytesPerSecond, qint64 sent, qint64 total);

} // namespace vurn
