// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/datachannel.h"

#include "core/containedfile.h"
#include "core/filenames.h"
#include "ftp/sendfilewriter.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

DataChannel::DataChannel(QObject *parent)
    : QObject(parent)
    , m_factory([] { return new SendfileWriter; })
{
    m_connectTimer.setSingleShot(true);
    m_stallTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &DataChannel::onConnectTimeout);
    connect(&m_stallTimer, &QTimer::timeout, this, &DataChannel::onStall);
}

DataChannel::~DataChannel()
{
    abort();
}

void DataChannel::setTimeouts(int connectMs, int stallMs)
{
    m_connectMs = connectMs;
    m_stallMs = stallMs;
}

Status DataChannel::openFile(const QByteArray &path)
{
    abort();
    const QString localPath = displayName(path);
    // The system would stop reading the path at a NUL and open another file.
    if (path.isEmpty() || path.contains('\0'))
        return failure(Error::Kind::FileAccess, tr("Cannot read \"%1\": the path is empty or holds a NUL character").arg(localPath));
    // Opened now, whatever the file was when it was listed: a link put in
    // its place since is not followed out of its folder.
    auto opened = openContainedFile(path.constData());
    if (!opened) {
        const FileRefusal &why = opened.error();
        switch (why.kind) {
        case FileRefusal::Kind::Folder:
            return failure(Error::Kind::FileAccess, tr("Cannot send \"%1\": it is a folder").arg(localPath));
        case FileRefusal::Kind::NotRegular:
            return failure(Error::Kind::FileAccess, tr("Cannot send \"%1\": it is not a regular file").arg(localPath));
        case FileRefusal::Kind::LinkOutside:
            return failure(Error::Kind::FileAccess, tr("Cannot send \"%1\": it is a link to a file outside its folder (%2)")
                               .arg(localPath, displayName(why.target)));
        case FileRefusal::Kind::System:
            break;
        }
        return failure(Error::Kind::FileAccess, tr("Cannot read \"%1\": %2").arg(localPath, systemError(why.error)));
    }
    m_file = opened->fd.release();
    m_size = qint64(opened->status.st_size);
    m_firstByte = 0;
    m_modifiedNs = qint64(opened->status.st_mtim.tv_sec) * 1'000'000'000 + opened->status.st_mtim.tv_nsec;
    return {};
}

void DataChannel::connectTo(const QHostAddress &address, quint16 port)
{
    dropWriter();
    dropSocket();
    ++m_attempt;
    m_connected = false;
    m_sending = false;
    m_ended = false;
    // The writer comes first: it may make the connection itself.
    m_writer = m_factory();
    m_writer->setParent(this);
    connect(m_writer, &DataWriter::connected, this, &DataChannel::onWriterConnected);
    connect(m_writer, &DataWriter::connectFailed, this, &DataChannel::onWriterConnectFailed);
    connect(m_writer, &DataWriter::progress, this, &DataChannel::onWriterProgress);
    connect(m_writer, &DataWriter::finished, this, &DataChannel::onWriterFinished);
    connect(m_writer, &DataWriter::failed, this, &DataChannel::onWriterFailed);
    m_connectTimer.start(m_connectMs);
    // Its reports come from the event loop, never from inside this call.
    m_writerConnects = m_writer->connectTo(address, port);
    if (m_writerConnects)
        return;

    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *six = reinterpret_cast<sockaddr_in6 *>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&six->sin6_addr, bytes.c, sizeof bytes.c);
        six->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *six;
    } else {
        auto *four = reinterpret_cast<sockaddr_in *>(&storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        four->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *four;
    }
    m_socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_connectTimer.stop();
        reportConnectFailureLater(systemError(errno));
        return;
    }
    m_connecting = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Write, this);
    connect(m_connecting, &QSocketNotifier::activated, this, &DataChannel::onConnectReady);
    if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&storage), length) != 0 && errno != EINPROGRESS) {
        // Reported from the event loop like every other outcome of connecting.
        const int error = errno;
        m_connectTimer.stop();
        dropSocket();
        reportConnectFailureLater(systemError(error));
    }
}

void DataChannel::reportConnectFailureLater(const QString &why)
{
    // From the event loop, like every other outcome of connecting; not at all
    // once the attempt has been given up.
    const quint64 attempt = m_attempt;
    QMetaObject::invokeMethod(
        this,
        [this, attempt, why] {
            if (attempt == m_attempt)
                emit connectFailed(why);
        },
        Qt::QueuedConnection);
}

void DataChannel::onConnectReady()
{
    if (m_socket < 0 || m_connected)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == EINPROGRESS)
        return;
    m_connectTimer.stop();
    m_connecting->setEnabled(false);
    m_connecting->deleteLater();
    m_connecting = nullptr;
    if (error != 0) {
        dropSocket();
        emit connectFailed(systemError(error));
        return;
    }
    m_connected = true;
    emit connected();
}

void DataChannel::onWriterConnected()
{
    if (!m_writerConnects || m_connected)
        return;
    m_connectTimer.stop();
    m_connected = true;
    emit connected();
}

void DataChannel::onWriterConnectFailed(const QString &why)
{
    if (!m_writerConnects || m_connected)
        return;
    m_connectTimer.stop();
    dropWriter();
    emit connectFailed(why);
}

void DataChannel::onConnectTimeout()
{
    const bool pending = m_socket >= 0 || (m_writerConnects && m_writer);
    if (m_connected || !pending)
        return;
    dropWriter();
    dropSocket();
    emit connectFailed(tr("no connection within %1 s").arg(seconds(m_connectMs)));
}

void DataChannel::startSending()
{
    if (!m_connected || m_sending || !m_writer || m_file < 0)
        return;
    m_sending = true;
    // The writer owns the connection from here on (-1 when it made it).
    const int socket = m_socket;
    m_socket = -1;
    m_stallTimer.start(m_stallMs);
    const qint64 first = qBound<qint64>(0, m_firstByte, m_size);
    m_writer->setFirstByte(first);
    m_writer->start(socket, m_file, m_size - first);
}

void DataChannel::onWriterProgress()
{
    if (!m_writer || !m_sending || m_ended)
        return;
    m_stallTimer.start(m_stallMs);
    emit progress(qBound<qint64>(0, m_firstByte, m_size) + m_writer->bytesAcknowledged(), m_size);
}

void DataChannel::onWriterFinished()
{
    if (!m_sending)
        return;
    m_stallTimer.stop();
    m_ended = true;
    closeFile();
    emit ended();
}

void DataChannel::onWriterFailed(const vurn::Error &why)
{
    if (!m_sending)
        return;
    m_stallTimer.stop();
    closeFile();
    emit failed(why);
}

void DataChannel::onStall()
{
    if (!m_writer || m_ended)
        return;
    m_writer->abort();
    closeFile();
    emit failed(Error{Error::Kind::TimedOut, tr("the data connection took no data for %1 s").arg(seconds(m_stallMs))});
}

qint64 DataChannel::bytesWritten() const
{
    return m_writer ? m_writer->bytesWritten() : 0;
}

qint64 DataChannel::bytesAcknowledged() const
{
    return m_writer ? m_writer->bytesAcknowledged() : 0;
}

void DataChannel::abort()
{
    ++m_attempt;
    m_connectTimer.stop();
    m_stallTimer.stop();
    dropWriter();
    dropSocket();
    closeFile();
    m_writerConnects = false;
    m_connected = false;
    m_sending = false;
    m_ended = false;
}

void DataChannel::closeFile()
{
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
}

void DataChannel::dropSocket()
{
    if (m_connecting) {
        m_connecting->setEnabled(false);
        m_connecting->deleteLater();
        m_connecting = nullptr;
    }
    if (m_socket >= 0) {
        const linger resetOnClose{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        ::close(m_socket);
        m_socket = -1;
    }
}

void DataChannel::dropWriter()
{
    if (!m_writer)
        return;
    m_writer->disconnect(this);
    m_writer->abort();
    // Later: this may run inside one of the writer's own signals.
    m_writer->deleteLater();
    m_writer = nullptr;
}

} // namespace vurn
