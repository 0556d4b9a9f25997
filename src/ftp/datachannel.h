// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "ftp/datawriter.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vurn {

// The data side of one STOR: the local file, the passive connection to the
// server and the transfer's end. The file is opened first, so that nothing
// is asked of the server for a file that cannot be sent; the connection
// follows; the bytes go once the server has opened the transfer.
class DataChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataChannel)

public:
    using WriterFactory = std::function<DataWriter *()>;

    explicit DataChannel(QObject *parent = nullptr);
    ~DataChannel() override;

    // Makes the writer of each transfer; SendfileWriter unless set.
    void setWriterFactory(WriterFactory factory) { m_factory = std::move(factory); }
    void setTimeouts(int connectMs, int stallMs);

    // Opens the file without ever blocking (a FIFO or a device put in place
    // of a staged copy must not hang the program) and takes only a regular
    // file; a link only where it leads to a file in its own folder (see
    // openContainedFile()). The path is taken as bytes, as the file system
    // names the file.
    Status openFile(const QByteArray &localPath);
    qint64 fileSize() const { return m_size; }
    // The open file and its modification time as opened, for whoever wants
    // to read it alongside (the upload record); -1 when none is open.
    int fileDescriptor() const { return m_file; }
    qint64 fileModifiedNs() const { return m_modifiedNs; }

    // Connects to the server's passive port; connected() or connectFailed().
    void connectTo(const QHostAddress &address, quint16 port);
    // Sends the file from this byte on (the rest of a file the server holds
    // part of); until the next openFile(), and set before startSending().
    void setFirstByte(qint64 offset) { m_firstByte = offset; }
    qint64 firstByte() const { return m_firstByte; }
    // Sends the file; ended() or failed().
    void startSending();
    // Drops the connection with a reset and closes the file; silent.
    void abort();

    bool isConnected() const { return m_connected; }
    bool isSending() const { return m_sending && !m_ended; }
    bool hasEnded() const { return m_ended; }
    // Of this connection: the first byte not counted.
    qint64 bytesWritten() const;
    qint64 bytesAcknowledged() const;

signals:
    void connected();
    void connectFailed(const QString &why);
    // Of the whole file: the bytes before the first one sent count as there.
    void progress(qint64 acknowledged, qint64 total);
    // Every byte written, acknowledged by the peer, and the connection
    // closed cleanly by us.
    void ended();
    void failed(const vurn::Error &why);

private:
    void onConnectReady();
    void onWriterConnected();
    void onWriterConnectFailed(const QString &why);
    void onConnectTimeout();
    void reportConnectFailureLater(const QString &why);
    void onStall();
    void onWriterProgress();
    void onWriterFinished();
    void onWriterFailed(const vurn::Error &why);
    void closeFile();
    void dropSocket();
    void dropWriter();

    WriterFactory m_factory;
    int m_connectMs = 30'000;
    int m_stallMs = 60'000;

    int m_file = -1;
    qint64 m_size = 0;
    qint64 m_modifiedNs = 0;
    qint64 m_firstByte = 0;
    int m_socket = -1;
    QSocketNotifier *m_connecting = nullptr;
    bool m_writerConnects = false; // the writer makes this connection
    bool m_connected = false;
    bool m_sending = false;
    bool m_ended = false;
    quint64 m_attempt = 0;
    QPointer<DataWriter> m_writer;
    QTimer m_connectTimer;
    QTimer m_stallTimer;
};

} // namespace vurn
