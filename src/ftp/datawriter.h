// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QObject>

class QHostAddress;

namespace vurn {

// Moves one file over an open data connection and ends the connection, in
// whatever way the connection's protocol needs (a plain socket can hand the
// file to the kernel; an encrypted one must pass every byte through its
// cipher). Replaceable so that each kind of connection brings its own.
//
// start() hands over the connected, non-blocking socket; from then on the
// writer owns it and closes it. It sends exactly `size` bytes of the file,
// from its first byte (the file's start unless setFirstByte() said
// otherwise, for the rest of a file the server holds part of), then closes
// its sending direction and waits until the peer holds every byte. Nothing
// it does may block.
//
// A writer may instead make the connection itself (see connectTo()); start()
// is then given -1 for the socket.
class DataWriter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataWriter)

public:
    using QObject::QObject;

    // Connects to the server's passive port and reports connected() or
    // connectFailed() from the event loop, returning true; or returns false
    // at once, leaving the connection to the caller. Whoever calls it bounds
    // the time taken (abort() gives up).
    virtual bool connectTo(const QHostAddress &address, quint16 port)
    {
        Q_UNUSED(address);
        Q_UNUSED(port);
        return false;
    }
    virtual void start(int socket, int file, qint64 size) = 0;
    // Where in the file the bytes start; set before start().
    void setFirstByte(qint64 offset) { m_firstByte = offset; }
    qint64 firstByte() const { return m_firstByte; }
    // Drops the connection at once with a reset, so that the server cannot
    // take a file cut off in the middle for a whole one. Nothing is emitted
    // afterwards.
    virtual void abort() = 0;

    // Bytes handed to the connection so far.
    virtual qint64 bytesWritten() const = 0;
    // Bytes the peer has acknowledged: what was written less what the
    // system still holds unsent or unacknowledged.
    virtual qint64 bytesAcknowledged() const = 0;

signals:
    // Only for a writer that connects itself.
    void connected();
    void connectFailed(const QString &why);
    // More bytes were written or acknowledged.
    void progress();
    // Every byte is written and acknowledged, and the connection ended cleanly.
    void finished();
    // What broke; the message says it in a few words of its own (the caller
    // names the file).
    void failed(const vurn::Error &why);

private:
    qint64 m_firstByte = 0;
};

} // namespace vurn
