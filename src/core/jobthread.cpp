// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobthread.h"

#include <QThread>

#include <future>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vurn {

namespace {

// Low enough that the caller's thread comes first, not so low that the
// work waits long on a busy machine.
constexpr int BackgroundNice = 10;

} // namespace

JobThread::JobThread(const QString &name)
    : m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread);
    m_thread->start();
    // Woken by the caller, the thread is often put on the caller's own core
    // and would take turns with it there: niced, it yields to the caller
    // and is moved to an idle core instead, while a busy machine still
    // gives it its share. Linux nices a thread, not the whole process.
    QMetaObject::invokeMethod(
        m_context, [] { ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), BackgroundNice); },
        Qt::QueuedConnection);
}

JobThread::JobThread(const QString &name, int delayMs, size_t batch, Job afterEachBatch)
    : JobThread(name)
{
    m_batch = batch;
    m_afterEachBatch = std::move(afterEachBatch);
    m_soon.setSingleShot(true);
    m_soon.setInterval(delayMs);
    QObject::connect(&m_soon, &QTimer::timeout, &m_trigger, [this] { handOver(); });
}

JobThread::~JobThread()
{
    // Behind everything handed over before, so that all of it is done.
    hand([thread = m_thread] { thread->quit(); });
    handOver();
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

void JobThread::hand(Job job)
{
    ++m_mark;
    m_jobs.push_back(std::move(job));
    if (m_batch == 0) {
        if (m_jobs.size() == 1)
            QMetaObject::invokeMethod(&m_trigger, [this] { handOver(); }, Qt::QueuedConnection);
    } else if (m_jobs.size() >= m_batch) {
        handOver();
    } else if (!m_soon.isActive()) {
        m_soon.start();
    }
}

void JobThread::handOver()
{
    m_soon.stop();
    if (m_jobs.empty())
        return;
    ++m_mark;
    std::vector<Job> jobs = std::exchange(m_jobs, {});
    // Room for a batch like this one, made once rather than grown job by job.
    m_jobs.reserve(jobs.size());
    QMetaObject::invokeMethod(
        m_context,
        [jobs = std::move(jobs), after = m_afterEachBatch] {
            for (const Job &job : jobs)
                job();
            if (after)
                after();
        },
        Qt::QueuedConnection);
}

void JobThread::wait()
{
    std::promise<void> done;
    std::future<void> reached = done.get_future();
    hand([&done] { done.set_value(); });
    handOver();
    reached.wait();
}

} // namespace vurn
