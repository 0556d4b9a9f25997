// SPDX-License-Identifier: GPL-3.0-or-later
// What the whole program spends while an upload waits on the network: the
// real upload window, offscreen, with the upload record and the transfer log
// as the main window hands them to every upload, over one connection to a
// scripted server on loopback that keeps the pace of a slow or distant one.
// The server runs in a child process, so that its own work is not counted;
// it tells this process when the part to be measured begins and ends, and
// the CPU time of every thread of this process (user and system, from
// getrusage) is taken at both.
//
//   bench_upload_idle silent [SECONDS]   (10 unless given)
//     The server takes the data connection and then neither reads nor
//     answers: the file waits with the socket's buffers full. Measured: the
//     SECONDS of silence, from a second after the transfer began.
//   bench_upload_idle slow [SECONDS]     (10 unless given)
//     One file read by the server at 1 MB/s in small steps, as a slow link
//     takes it: the acknowledged bytes move all the time. Measured: from the
//     first megabyte to the last byte, about SECONDS.
//   bench_upload_idle files [COUNT]      (100 unless given)
//     COUNT files of 4 KiB, every reply of the server 25 ms late, as over a
//     link of a 25 ms round trip: each file costs its round trips and the
//     window shows each one. Measured: from the first STOR to the QUIT.
//
// Prints "SCENARIO wall S cpu MS per-second MS": the measured seconds, the
// CPU milliseconds in them and the CPU milliseconds per second of them.
// Exits 0 when every file arrived whole and the window closed on a finished
// session.
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "history/recordstore.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/programstyle.h"
#include "upload/upload.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Scenario { Silent, Slow, Files };

struct Plan {
    Scenario scenario = Scenario::Silent;
    int silentSeconds = 10;
    qint64 slowRate = 1'000'000;
    int slowSeconds = 10;
    int fileCount = 100;
    int fileBytes = 4096;
    int replyDelayMs = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int listenOnLoopback(int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen(): an accepted socket takes it, and the window the
    // server offers stays small, so that the sender keeps the server's pace.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    return fd;
}

quint16 portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// The scripted server: one control connection, one command at a time, in the
// child process. It tells the parent 'B' and 'E' through `marks`.
class ScriptedServer
{
public:
    ScriptedServer(const Plan &plan, int listener, int marks)
        : m_plan(plan), m_listener(listener), m_marks(marks)
    {
    }

    int run()
    {
        m_control = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_control < 0)
            return 1;
        reply("220 Scripted server ready.");
        std::string line;
        while (readLine(&line)) {
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                reply("331 Please specify the password.");
            } else if (verb == "PASS") {
                reply("230 Login successful.");
            } else if (verb == "CWD") {
                reply("250 Directory successfully changed.");
            } else if (verb == "TYPE") {
                reply("200 Switching to Binary mode.");
            } else if (verb == "EPSV") {
                if (m_dataListener >= 0)
                    ::close(m_dataListener);
                m_dataListener = listenOnLoopback(m_plan.scenario == Scenario::Files ? 0 : 64 * 1024);
                reply("229 Entering Extended Passive Mode (|||" + std::to_string(portOf(m_dataListener)) + "|)");
            } else if (verb == "STOR") {
                if (!store())
                    return 1;
            } else if (verb == "SIZE") {
                reply("213 " + std::to_string(m_lastStored));
            } else if (verb == "QUIT") {
                if (m_plan.scenario == Scenario::Files)
                    mark('E');
                reply("221 Goodbye.");
                ::close(m_control);
                return m_storedFiles == m_expectedFiles ? 0 : 1;
            } else {
                reply("500 Unknown command.");
            }
        }
        return 1;
    }

    void expectFiles(int count) { m_expectedFiles = count; }

private:
    bool store()
    {
        const int data = ::accept4(m_dataListener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(m_dataListener);
        m_dataListener = -1;
        if (data < 0)
            return false;
        if (m_plan.scenario == Scenario::Files && m_storedFiles == 0)
            mark('B');
        reply("150 Ok to send data.");
        qint64 received = 0;
        char buffer[64 * 1024];
        const auto readSome = [&](size_t most) {
            const ssize_t got = ::recv(data, buffer, most, 0);
            if (got > 0)
                received += got;
            return got;
        };
        if (m_plan.scenario == Scenario::Silent) {
            // The sender fills the buffers within the first second, then waits.
            sleepMs(1000);
            mark('B');
            sleepMs(m_plan.silentSeconds * 1000);
            mark('E');
        }
        if (m_plan.scenario == Scenario::Slow) {
            // Steps of 20 ms: the acknowledgements come as from a link of
            // that rate, not in bursts of a second.
            constexpr int StepMs = 20;
            const qint64 step = m_plan.slowRate * StepMs / 1000;
            bool begun = false;
            for (;;) {
                qint64 wanted = step;
                ssize_t got = 1;
                while (wanted > 0 && got > 0) {
                    got = readSome(size_t(qMin<qint64>(wanted, qint64(sizeof buffer))));
                    wanted -= qMax<ssize_t>(got, 0);
                }
                if (got <= 0)
                    break;
                if (!begun && received >= m_plan.slowRate) {
                    begun = true;
                    mark('B');
                }
                sleepMs(StepMs);
            }
            mark('E');
        } else {
            while (readSome(sizeof buffer) > 0) {
            }
        }
        ::close(data);
        m_lastStored = received;
        ++m_storedFiles;
        reply("226 Transfer complete.");
        return true;
    }

    void reply(const std::string &text)
    {
        if (m_plan.replyDelayMs > 0)
            sleepMs(m_plan.replyDelayMs);
        const std::string line = text + "\r\n";
        (void)::send(m_control, line.data(), line.size(), MSG_NOSIGNAL);
    }

    bool readLine(std::string *line)
    {
        for (;;) {
            const size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                *line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                if (!line->empty() && line->back() == '\r')
                    line->pop_back();
                return true;
            }
            char buffer[1024];
            const ssize_t got = ::recv(m_control, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            m_pending.append(buffer, size_t(got));
        }
    }

    void mark(char what) { (void)!::write(m_marks, &what, 1); }
    static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    Plan m_plan;
    int m_listener;
    int m_marks;
    int m_control = -1;
    int m_dataListener = -1;
    std::string m_pending;
    qint64 m_lastStored = 0;
    int m_storedFiles = 0;
    int m_expectedFiles = 0;
};

bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 7919) >> 3);
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        const qint64 now = qMin<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), now) != now)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    Plan plan;
    const std::string scenario = argc > 1 ? argv[1] : "";
    const int number = argc > 2 ? std::atoi(argv[2]) : 0;
    if (scenario == "silent") {
        plan.scenario = Scenario::Silent;
        plan.silentSeconds = number > 0 ? number : plan.silentSeconds;
    } else if (scenario == "slow") {
        plan.scenario = Scenario::Slow;
        plan.slowSeconds = number > 0 ? number : plan.slowSeconds;
    } else if (scenario == "files") {
        plan.scenario = Scenario::Files;
        plan.fileCount = number > 0 ? number : plan.fileCount;
        plan.replyDelayMs = 25;
    } else {
        std::fprintf(stderr, "usage: %s silent|slow|files [NUMBER]\n", argv[0]);
        return 2;
    }

    // A home of its own: settings, key, record and log.
    QTemporaryDir home;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QFile::encodeName(home.filePath(QString::fromLatin1(variable))));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    const int listener = listenOnLoopback();
    const quint16 port = portOf(listener);
    int marks[2];
    if (::pipe2(marks, O_CLOEXEC) != 0)
        return 2;
    const int files = plan.scenario == Scenario::Files ? plan.fileCount : 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(marks[0]);
        ScriptedServer script(plan, listener, marks[1]);
        script.expectFiles(files);
        ::_exit(script.run());
    }
    ::close(marks[1]);
    ::close(listener);

    QApplication app(argc, argv);
    // Drawn as the program draws it.
    vurn::applyProgramStyle();
    vurn::applyProgramFont();
    vurn::MessageBox::setTestMode(true);
    vurn::MessageBox::setNextAnswer(QMessageBox::Cancel);
    vurn::SettingsStore::write(vurn::keys::GeoCitiesSetup, vurn::keys::Host,
                               QStringLiteral("ftp://127.0.0.1:%1").arg(port));
    vurn::SettingsStore::write(vurn::keys::GeoCitiesSetup, vurn::keys::Dir, QStringLiteral("/upload"));

    const QString folder = home.filePath(QStringLiteral("staging"));
    QDir().mkpath(folder);
    const qint64 size = plan.scenario == Scenario::Silent ? 64 * 1024 * 1024
                        : plan.scenario == Scenario::Slow  ? plan.slowRate * (plan.slowSeconds + 1)
                                                           : plan.fileBytes;
    for (int i = 0; i < files; ++i) {
        if (!writeFile(folder + QStringLiteral("/page%1.htm.member.secret").arg(i, 5, 10, QLatin1Char('0')), size))
            return 2;
    }
    vurn::FileList list;
    if (!list.setFolder(folder))
        return 2;
    list.selectAll();

    // Open and read before the upload, as the main window has them after
    // its first paint.
    vurn::UploadRecord record(vurn::RecordStore::defaultPath());
    vurn::TransferLog log(vurn::TransferLog::defaultPath());
    {
        QEventLoop opened;
        QObject::connect(&record, &vurn::UploadRecord::settled, &opened, &QEventLoop::quit);
        record.settle();
        opened.exec();
    }
    vurn::UploadRequest request;
    request.destination = &list;
    request.member = {QStringLiteral("member"), QStringLiteral("secret"), QStringLiteral("bench@example.org")};
    request.fileSetName = QStringLiteral("Untitled");
    request.record = &record;
    request.log = &log;
    request.severalConnections = false;

    QElapsedTimer clock;
    clock.start();
    double beganWall = -1, beganCpu = 0, endedWall = -1, endedCpu = 0;
    QSocketNotifier marked(marks[0], QSocketNotifier::Read);
    QObject::connect(&marked, &QSocketNotifier::activated, [&] {
        char what = 0;
        if (::read(marks[0], &what, 1) != 1) {
            marked.setEnabled(false);
            return;
        }
        const double cpu = cpuSeconds();
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        if (what == 'B') {
            beganWall = wall;
            beganCpu = cpu;
        } else if (what == 'E') {
            endedWall = wall;
            endedCpu = cpu;
        }
    });

    int result = 0;
    {
        vurn::Upload window(request);
        result = window.exec();
    }
    int status = 0;
    ::waitpid(server, &status, 0);
    for (const vurn::MessageBox::Shown &shown : vurn::MessageBox::shown())
        std::fprintf(stderr, "%s\n", qPrintable(shown.text));
    if (result != QDialog::Accepted || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || beganWall < 0
        || endedWall < beganWall) {
        std::fprintf(stderr, "the upload did not end as planned\n");
        return 1;
    }
    const double wall = endedWall - beganWall;
    const double cpuMs = (endedCpu - beganCpu) * 1000;
    std::printf("%s wall %.3f cpu %.3f per-second %.3f\n", scenario.c_str(), wall, cpuMs, cpuMs / wall);
    return 0;
}
