// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/interruption.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace vurn {

namespace {

// A handler may only touch these: the number and a write to the pipe that
// wakes the event loop.
volatile std::sig_atomic_t caughtSignal = 0;
int wakeFds[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    if (caughtSignal == 0)
        caughtSignal = number;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

constexpr int Caught[] = {SIGINT, SIGTERM};

} // namespace

Interruption::Interruption(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        wakeFds[0] = wakeFds[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Once caught, the next one does what it would have done anyway.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : Caught)
        ::sigaction(number, &action, nullptr);
    if (wakeFds[0] >= 0) {
        m_notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Interruption::onWoken);
    }
}

Interruption::~Interruption()
{
    for (const int number : Caught)
        std::signal(number, SIG_DFL);
    delete m_notifier;
    for (int &fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int Interruption::signalNumber() const
{
    return caughtSignal;
}

void Interruption::onWoken()
{
    char bytes[16];
    while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {
    }
    emit interrupted();
}

} // namespace vurn
