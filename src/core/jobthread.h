// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QThread;

namespace vurn {

// A thread of its own for work that must not hold up the caller's thread,
// run in the order it was handed over. Jobs travel in batches, since waking
// the thread costs more than most single jobs: those handed in one pass of
// the caller's event loop go together at its end or, for work nobody waits
// for, a moment after the first of them or once many have gathered.
//
// Used from the thread that made it; the jobs run on the other one.
class JobThread
{
public:
    using Job = std::function<void()>;

    // What was handed in a pass leaves at its end.
    explicit JobThread(const QString &name);
    // What was handed leaves delayMs after the first of it, or once `batch`
    // jobs wait. afterEachBatch, where given, runs on the thread after every
    // batch.
    JobThread(const QString &name, int delayMs, size_t batch, Job afterEachBatch = {});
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

private:
    QObject m_trigger; // on the caller's thread: the hand-over at the end of a pass
    QTimer m_soon;     // the same for batches that wait a moment
    size_t m_batch = 0;
    Job m_afterEachBatch;
    QThread *m_thread;
    QObject *m_context; // lives on m_thread; the jobs run in its event loop
    std::vector<Job> m_jobs;
};

} // namespace vurn
