// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/jobthread.h"

#include <QThread>

#include <future>

namespace vurn {

JobThread::JobThread(const QString &name, HandOver mode)
    : m_mode(mode)
    , m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread);
    m_thread->start();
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
    m_jobs.push_back(std::move(job));
    if (m_mode == HandOver::AtEndOfPass && m_jobs.size() == 1)
        QMetaObject::invokeMethod(&m_trigger, [this] { handOver(); }, Qt::QueuedConnection);
}

void JobThread::handOver()
{
    if (m_jobs.empty())
        return;
    QMetaObject::invokeMethod(
        m_context,
        [jobs = std::exchange(m_jobs, {})] {
            for (const Job &job : jobs)
                job();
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
