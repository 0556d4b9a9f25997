// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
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

    // Moves on with every job handed and every hand-over: while it stays
    // the same, the last job handed is still the last and has not left.
    quint64 mark() const { return m_mark; }

private:
    QObject m_trigger; // on the caller's thread: the hand-over at the end of a pass
    QTimer m_soon;     // the same for batches that wait a moment
    size_t m_batch = 0;
    Job m_afterEachBatch;
    QThread *m_thread;
    QObject *m_context; // lives on m_thread; the jobs run in its event loop
    std::vector<Job> m_jobs;
    quint64 m_mark = 0;
};

// Items of one kind handed to a JobThread one at a time that travel as one
// job: items that follow one another with no other job between them and no
// hand-over run together, so that an item costs neither an allocation nor a
// job of its own. A run leaves like any job, and at once once `most` items
// have gathered. Used from the JobThread's caller's thread; each run's
// items reach run() on the other one, in order.
template <typename Item>
class ItemRun
{
public:
    using Run = std::function<void(std::vector<Item> &)>;

    ItemRun(JobThread &thread, size_t most, Run run)
        : m_thread(thread), m_most(most), m_run(std::move(run))
    {
    }
    ItemRun(const ItemRun &) = delete;
    ItemRun &operator=(const ItemRun &) = delete;

    void add(Item item)
    {
        if (m_items && m_thread.mark() == m_mark) {
            m_items->push_back(std::move(item));
            if (m_items->size() >= m_most) {
                m_items = nullptr;
                m_thread.handOver();
            }
            return;
        }
        auto items = std::make_shared<std::vector<Item>>();
        items->reserve(m_most);
        items->push_back(std::move(item));
        std::vector<Item> *const gathering = items.get();
        const quint64 before = m_thread.mark();
        // The job keeps its own copy of run(): it may still be waiting when
        // this object is gone.
        m_thread.hand([items = std::move(items), run = m_run] { run(*items); });
        // Handing may have sent the job on its way already.
        m_items = m_thread.mark() == before + 1 && m_most > 1 ? gathering : nullptr;
        m_mark = m_thread.mark();
    }

private:
    JobThread &m_thread;
    size_t m_most;
    Run m_run;
    // The run still being gathered; it belongs to the job handed, which
    // cannot have left while the mark is unchanged.
    std::vector<Item> *m_items = nullptr;
    quint64 m_mark = 0;
};

} // namespace vurn
