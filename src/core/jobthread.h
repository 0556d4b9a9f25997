// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QThread;

namespace vurn {

// A thread of its own for work that must not hold up the caller's thread,
// run in the order it was handed over. The jobs handed over in one pass of
// the caller's event loop travel together at its end: waking the thread
// costs more than most single jobs.
//
// Used from the thread that made it; the jobs run on the other one.
class JobThread
{
public:
    using Job = std::function<void()>;

    enum class HandOver {
        AtEndOfPass, // what was handed in a pass leaves at its end
        WhenAsked,   // only through handOver() or wait()
    };

    explicit JobThread(const QString &name, HandOver mode = HandOver::AtEndOfPass);
    // Runs what was handed over, then ends the thread.
    ~JobThread();
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    // Runs the job after everything handed over before it.
    void hand(Job job);
    // Sends what was handed so far on its way now.
    void handOver();
    // Hands over and waits until the thread has run everything so far.
    void wait();
    // Jobs handed but not yet handed over.
    size_t waiting() const { return m_jobs.size(); }

private:
    QObject m_trigger; // on the caller's thread: the hand-over at the end of a pass
    HandOver m_mode;
    QThread *m_thread;
    QObject *m_context; // lives on m_thread; the jobs run in its event loop
    std::vector<Job> m_jobs;
};

} // namespace vurn
