// SPDX-License-Identifier: GPL-3.0-or-later
// What the receiving end pays for one file, by the way it is sent. A child
// process receives over loopback TCP as a plain FTP server does (reads of
// 64 KiB into one buffer, each written to a file), while this process sends
// the file either with sendfile() (as vurn does) or by copying it through a
// buffer with read() and write() (as curl does). Each round runs both ways in
// turn; printed are the medians of the receiver's CPU time, the sender's and
// the wall time.
//
//   bench_receive_cost <file> <folder for the received copy> <rounds>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t BufferBytes = 64 * 1024;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_receive_cost: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Round
{
    double receiver;
    double sender;
    double wall;
};

// Reads `from` to its end in pieces of BufferBytes, each written whole to
// `to`: what the receiving server does, and what a copying client does.
void copyThrough(int from, int to, const char *reading, const char *writing)
{
    std::vector<char> buffer(BufferBytes);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return;
        if (got < 0)
            fail(reading);
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, size_t(got - done));
            if (put < 0)
                fail(writing);
            done += put;
        }
    }
}

void receive(int listener, const std::string &into)
{
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0)
        fail("accept");
    const int file = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        fail("create");
    copyThrough(connection, file, "receive", "write");
    ::close(file);
    ::_exit(0);
}

void sendByFile(int socket, int file, off_t size)
{
    off_t offset = 0;
    while (offset < size) {
        if (::sendfile(socket, file, &offset, size_t(size - offset)) < 0)
            fail("sendfile");
    }
}

Round once(const char *path, const std::string &into, bool copy)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        fail("listen");
    ::unlink(into.c_str());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double start = now();
    const pid_t receiver = ::fork();
    if (receiver < 0)
        fail("fork");
    if (receiver == 0)
        receive(listener, into);
    ::close(listener);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 || ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("connect");
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        fail("open");
    if (copy)
        copyThrough(file, socket, "read", "send");
    else
        sendByFile(socket, file, ::lseek(file, 0, SEEK_END));
    ::close(file);
    ::close(socket);
    int status = 0;
    rusage usage{};
    if (::wait4(receiver, &status, 0, &usage) != receiver || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the receiver failed");
    const double wall = now() - start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double sender = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime)
                          - seconds(before.ru_stime);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), sender, wall};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_receive_cost <file> <folder> <rounds>\n");
        return 2;
    }
    const std::string into = std::string(argv[2]) + "/received";
    const int rounds = std::max(1, std::atoi(argv[3]));
    std::vector<double> values[2][3];
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Each way takes each place of the order in turn.
            const bool copy = (round + turn) % 2 != 0;
            const Round r = once(argv[1], into, copy);
            values[copy][0].push_back(r.receiver);
            values[copy][1].push_back(r.sender);
            values[copy][2].push_back(r.wall);
        }
    }
    ::unlink(into.c_str());
    std::printf("receiving end, medians of %d rounds\n", rounds);
    std::printf("  %-22s %12s %12s %10s\n", "sent by", "receiver cpu", "sender cpu", "wall");
    const char *names[2] = {"sendfile (vurn)", "read and write (curl)"};
    for (int way = 0; way < 2; ++way)
        std::printf("  %-22s %9.1f ms %9.1f ms %7.1f ms\n", names[way], median(values[way][0]) * 1000,
                    median(values[way][1]) * 1000, median(values[way][2]) * 1000);
    std::printf("  ratio sendfile / copy: receiver cpu %.2f, wall %.2f\n",
                median(values[0][0]) / median(values[1][0]), median(values[0][2]) / median(values[1][2]));
    return 0;
}
