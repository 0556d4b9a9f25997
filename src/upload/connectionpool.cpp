// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/connectionpool.h"

#include "core/filenames.h"

#include "ftp/ftpclient.h"
#include "history/transferlog.h"
#include "upload/uploadsession.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace vurn {

namespace {

// A small file costs a connection about three round trips (EPSV, the data
// connection with STOR, the data with its final reply); a further
// connection needs about six before its first file (TCP, greeting, USER,
// PASS, CWD, TYPE). So while one logs on, each open connection finishes
// about two files: more waiting than that, and another one pays.
constexpr int FilesPerLogOn = 2;

} // namespace

ConnectionPool::ConnectionPool(UploadSession *session, FtpClient *client, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_client(client)
    , m_factory([] { return new FtpClient; })
{
    connect(m_client, &FtpClient::loggedIn, this, &ConnectionPool::onClientLoggedIn);
    connect(m_client, &FtpClient::transferProgress, this, [this](qint64 acknowledged, qint64 total) {
        if (m_own.file < 0)
            return;
        m_own.acknowledged = acknowledged;
        m_own.total = total;
        emit progressChanged();
    });
    connect(m_session, &UploadSession::sendingStarted, this, &ConnectionPool::dispatch);
    // Connections lost with the session's own are made again once it is
    // back, where files enough wait for them.
    connect(m_session, &UploadSession::sendingResumed, this, [this] {
        openMore();
        dispatch();
    });
    // The file of the session's connection goes back to the queue as it
    // waits to try again: a connection idle now may take it.
    connect(m_session, &UploadSession::retrying, this, &ConnectionPool::dispatch);
    connect(m_session, &UploadSession::recordAnswered, this, &ConnectionPool::dispatch);
    connect(m_session, &UploadSession::fileStarted, this, [this](int index, const QString &) {
        // What the session's own connection takes; the pool's own takes are
        // counted where it takes them.
        if (m_taking)
            return;
        m_own = {index, 0, sizeOf(index)};
        emit progressChanged();
    });
    connect(m_session, &UploadSession::fileSent, this, [this](int index, const QString &, qint64 bytes) {
        m_cutShort.remove(index);
        if (index != m_own.file)
            return;
        m_bytesDone += bytes;
        m_own = {};
        emit progressChanged();
    });
}

ConnectionPool::~ConnectionPool()
{
    stop();
}

void ConnectionPool::setMaxConnections(int count)
{
    // Counts out of range are clamped: 0 gives 1, and 9 gives 4. Only openMore() reads the limit,
    // and it runs once, at the first log-on, so a later change neither opens nor closes a
    // connection.
    m_max = qBound(1, count, MostConnections);
}

int ConnectionPool::liveConnections() const
{
    return 1 + int(m_extras.size());
}

// The sum can fall. With 1000 bytes of finished files and 300 of one under way it is 1300; if that
// extra connection fails, its entry goes and the sum is 1000 again.
qint64 ConnectionPool::bytesAcknowledged() const
{
    return m_bytesDone + inFlightAcknowledged();
}

qint64 ConnectionPool::inFlightAcknowledged() const
{
    qint64 sum = m_own.file >= 0 ? m_own.acknowledged : 0;
    for (const Extra &extra : m_extras) {
        // An idle entry keeps the numbers of its last file, so file decides whether they count.
        if (extra.file >= 0)
            sum += extra.acknowledged;
    }
    return sum;
}

qint64 ConnectionPool::inFlightTotal() const
{
    qint64 sum = m_own.file >= 0 ? m_own.total : 0;
    for (const Extra &extra : m_extras) {
        if (extra.file >= 0)
            sum += extra.total;
    }
    return sum;
}

int ConnectionPool::filesInFlight() const
{
    int count = m_own.file >= 0 ? 1 : 0;
    for (const Extra &extra : m_extras) {
        if (extra.file >= 0)
            ++count;
    }
    return count;
}

qint64 ConnectionPool::sizeOf(int index) const
{
    const QList<UploadSession::File> &files = m_session->files();
    if (index < 0 || index >= files.size())
        return 0;
    // stat() opens nothing, so a FIFO in place of the file cannot hold us.
    struct stat status {};
    // The size serves progress totals only, so a file that cannot be examined counts as 0 instead
    // of stopping anything.
    return ::stat(files.at(index).pathData(), &status) == 0 ? qint64(status.st_size) : 0;
}

void ConnectionPool::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Files cut short earlier and not sent whole since belong here too, though no connection holds
    // them now.
    m_unfinished = m_cutShort.values();
    for (const Extra &extra : std::as_const(m_extras)) {
        if (extra.step == Step::Sending) {
            const QString name = extra.client->unfinishedFile();
            // The same file may be in the list already, when it was cut short once and is now
            // being sent for the second time.
            if (!name.isEmpty() && !m_unfinished.contains(name))
                m_unfinished.append(name);
        }
        // Cut off from the pool before the abort, so that nothing the client emits on its way down
        // leads to drop() and puts a file back.
        extra.client->disconnect(this);
        extra.client->abort();
        extra.client->deleteLater();
    }
    m_extras.clear();
}

void ConnectionPool::onClientLoggedIn()
{
    // Only the first log-on: the session's connection logs on once.
    disconnect(m_client, &FtpClient::loggedIn, this, &ConnectionPool::onClientLoggedIn);
    openMore();
}

void ConnectionPool::openMore()
{
    const int waiting = m_session->filesWaiting();
    while (!m_stopped && liveConnections() < m_max && waiting > FilesPerLogOn * liveConnections())
        openExtra();
}

void ConnectionPool::openExtra()
{
    FtpClient *client = m_factory();
    client->setParent(this);
    client->setTimeouts(m_client->timeouts());
    // Shared with the session's client: a certificate trusted and plain FTP
    // allowed there for this upload hold here, unasked, and TLS seen there
    // is known here.
    client->setTrustedCertificates(m_client->trustedCertificates());
    client->setTlsHistory(m_client->tlsHistory());
    // A server that refused TLS on the session's connection is not asked
    // again on each of these, where plain FTP is allowed with it.
    client->setTlsKnownRefused(m_client->tlsRefusedHere());
    Extra extra;
    extra.client = client;
    extra.number = 2 + m_opened++;
    m_extras.append(extra);

    connect(client, &FtpClient::loggedIn, this, [this, client] { onExtraLoggedIn(client); });
    connect(client, &FtpClient::directoryChanged, this, [this, client] { onExtraDirectoryChanged(client); });
    connect(client, &FtpClient::typeSet, this, [this, client] { onExtraTypeSet(client); });
    connect(client, &FtpClient::transferProgress, this, [this, client](qint64 acknowledged, qint64 total) {
        if (Extra *extra = find(client); extra && extra->file >= 0) {
            extra->acknowledged = acknowledged;
            extra->total = total;
            emit progressChanged();
        }
    });
    connect(client, &FtpClient::fileSent, this,
            [this, client](const QString &, qint64 bytes) { onExtraFileSent(client, bytes); });
    connect(client, &FtpClient::failed, this, [this, client](const Error &error, const QString &serverText) {
        onExtraFailed(client, error, serverText);
    });
    connect(client, &FtpClient::finished, this, [this, client] { onExtraFinished(client); });
    // The question is asked of the session's connection only.
    connect(client, &FtpClient::tlsNotOffered, this,
            [this, client] { drop(client, Error{Error::Kind::TlsRefused, tr("The server offers no TLS on this connection")}); });
    if (TransferLog *log = m_session->log())
        logConnection(client, log, extra.number);

    emit connectionOpened(client);
    if (m_stopped)
        return;
    if (const Status started = client->connectToHost(); !started)
        drop(client, started.error());
}

// The pointer holds only until m_extras next changes. Null means that the pool has let go of the
// client, and the handlers then ignore its signal.
ConnectionPool::Extra *ConnectionPool::find(FtpClient *client)
{
    for (Extra &extra : m_extras) {
        if (extra.client == client)
            return &extra;
    }
    return nullptr;
}

void ConnectionPool::onExtraLoggedIn(FtpClient *client)
{
    Extra *extra = find(client);
    if (!extra || extra->step != Step::LoggingOn)
        return;
    // No probe: it only says what every server says, and costs a round trip.
    extra->step = Step::ChangingDirectory;
    if (const Status changing = client->changeDirectory(m_directory); !changing)
        drop(client, changing.error());
}

void ConnectionPool::onExtraDirectoryChanged(FtpClient *client)
{
    Extra *extra = find(client);
    if (!extra || extra->step != Step::ChangingDirectory)
        return;
    extra->step = Step::SettingBinary;
    if (const Status binary = client->setBinary(); !binary)
        drop(client, binary.error());
}

void ConnectionPool::onExtraTypeSet(FtpClient *client)
{
    Extra *extra = find(client);
    if (!extra || extra->step != Step::SettingBinary)
        return;
    extra->step = Step::Waiting;
    note(extra->number, tr("Connection %1 is logged on and takes files of the queue").arg(extra->number), false);
    if (m_session->hasStartedSending())
        feed(*extra);
}

void ConnectionPool::dispatch()
{
    // feed() may drop a connection, which changes the list.
    QList<FtpClient *> waiting;
    for (const Extra &extra : std::as_const(m_extras)) {
        if (extra.step == Step::Waiting)
            waiting.append(extra.client);
    }
    for (FtpClient *client : waiting) {
        if (m_stopped || m_session->isOver())
            return;
        // Looked up anew, because feeding an earlier connection may have removed this one or set
        // it to work.
        if (Extra *extra = find(client); extra && extra->step == Step::Waiting)
            feed(*extra);
    }
}

void ConnectionPool::feed(Extra &extra)
{
    FtpClient *client = extra.client;
    for (;;) {
        m_taking = true;
        const int index = m_session->takeFile();
        m_taking = false;
        Extra *current = find(client);
        if (m_stopped || !current)
            return;
        if (index < 0) {
            // Not empty yet, only not ready: a connection that logged off
            // now would leave the files of an upload whose record answers
            // late to the session's own connection alone.
            if (!m_session->hasStartedSending() || m_session->awaitsRecord()) {
                current->step = Step::Waiting;
                return;
            }
            current->step = Step::LoggingOff;
            current->file = -1;
            if (const Status quitting = client->quit(); !quitting)
                remove(client);
            return;
        }
        if (current->step == Step::Waiting)
            ++m_extrasUsed;
        const UploadSession::File file = m_session->files().at(index);
        current->file = index;
        current->step = Step::Sending;
        current->acknowledged = 0;
        current->total = sizeOf(index);
        current->clock.start();
        const Status sending = m_session->resumes(index)
                                   ? client->resumeFile(file.localPath(), file.stagedName().toByteArray())
                                   : client->sendFile(file.localPath(), file.stagedName().toByteArray());
        if (sending) {
            m_session->sendingElsewhere(index, *client);
            emit progressChanged();
            return;
        }
        current->file = -1;
        if (client->state() == FtpClient::State::Closed) {
            // The connection broke and its report is on the way; the file
            // itself is not at fault.
            m_session->putBack(index);
            remove(client);
            return;
        }
        // The file cannot be sent from any connection (no longer a regular
        // file, say): the session's error, and this connection goes on.
        m_session->fileFailedElsewhere(index, sending.error(), current->number);
        if (m_stopped || m_session->isOver())
            return;
    }
}

void ConnectionPool::onExtraFileSent(FtpClient *client, qint64 bytes)
{
    Extra *extra = find(client);
    if (!extra || extra->step != Step::Sending || extra->file < 0)
        return;
    const int index = extra->file;
    const int number = extra->number;
    const qint64 elapsedMs = extra->clock.elapsed();
    extra->file = -1;
    m_bytesDone += bytes;
    m_cutShort.remove(index);
    m_session->fileSentElsewhere(index, bytes, elapsedMs, number);
    if (m_stopped || m_session->isOver())
        return;
    emit progressChanged();
    if (Extra *again = find(client))
        feed(*again);
}

void ConnectionPool::onExtraFailed(FtpClient *client, const Error &error, const QString &serverText)
{
    drop(client, Error{error.kind, FtpClient::describe(error.message, serverText)});
}

void ConnectionPool::onExtraFinished(FtpClient *client)
{
    Extra *extra = find(client);
    if (!extra)
        return;
    note(extra->number, tr("Connection %1 logged off").arg(extra->number), false);
    remove(client);
}

void ConnectionPool::drop(FtpClient *client, const Error &failure)
{
    const QString &why = failure.message;
    Extra *extra = find(client);
    if (!extra || m_stopped)
        return;
    const int number = extra->number;
    const int index = extra->file;
    const Step step = extra->step;
    const QString cutShort = client->unfinishedFile();
    remove(client);

    if (index < 0) {
        if (step == Step::LoggingOff)
            note(number, tr("Connection %1 did not log off cleanly: %2").arg(number).arg(why), true);
        else
            note(number, tr("Connection %1 to the server is not used: %2").arg(number).arg(why), true);
        return;
    }
    const QString name = displayName(m_session->files().at(index).stagedName());
    if (!cutShort.isEmpty())
        m_cutShort.insert(index, cutShort);
    const int failures = ++m_failures[index];
    if (failures < 2) {
        note(number,
             tr("Connection %1 failed while \"%2\" was being sent; another connection sends it: %3")
                 .arg(number)
                 .arg(name, why),
             true);
        m_session->putBack(index, failure, !cutShort.isEmpty());
    } else if (m_session->retryElsewhere(index, failure, !cutShort.isEmpty(), number)) {
        note(number,
             tr("Connection %1 failed while \"%2\" was being sent, again; another try follows: %3")
                 .arg(number)
                 .arg(name, why),
             true);
    } else {
        note(number,
             tr("Connection %1 failed while \"%2\" was being sent, the second failure of that file: %3")
                 .arg(number)
                 .arg(name, why),
             true);
        m_session->fileFailedElsewhere(index, failure, number);
    }
    if (m_stopped || m_session->isOver())
        return;
    emit progressChanged();
    // A file put back goes to a connection that waits for one, if any.
    dispatch();
}

void ConnectionPool::note(int connection, const QString &text, bool fault)
{
    if (TransferLog *log = m_session->log()) {
        if (fault)
            log->note(text, connection);
        else
            log->event(text, connection);
    }
    emit noted(text);
}

void ConnectionPool::remove(FtpClient *client)
{
    // The entry goes before the client is aborted, so find() no longer returns it from here on.
    for (qsizetype i = 0; i < m_extras.size(); ++i) {
        if (m_extras.at(i).client == client) {
            m_extras.removeAt(i);
            break;
        }
    }
    client->disconnect(this);
    client->abort();
    // Later: this may run inside one of the client's own signals.
    client->deleteLater();
}

} // namespace vurn
