// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/stagingrun.h"

#include "core/filenames.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vurn {

namespace {

constexpr qsizetype WakeBatch = 64;
// How long the reader waits before it looks for fewer outcomes than a batch:
// short enough that the progress looks continuous on a slow disk.
constexpr std::chrono::milliseconds LookAgain{5};

} // namespace

int StagingRun::defaultWorkers()
{
    // A copy of a small file is mostly the file system's own bookkeeping,
    // which runs side by side for a few copies; beyond four, the copies
    // mostly wait for each other's locks on the staging folder.
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
}

StagingRun::StagingRun(const Stager &stager, QList<QByteArray> entries, int workers)
    : m_stager(stager), m_entries(std::move(entries))
{
    m_pending = m_entries.size();
    m_nextOfName.assign(size_t(m_entries.size()), -1);
    // Staged name -> the last entry so far that stages to it.
    QHash<QByteArray, int> lastOfName;
    lastOfName.reserve(m_entries.size());
    for (int i = 0; i < int(m_entries.size()); ++i) {
        Result<QByteArray> name = m_stager.nameFor(m_entries.at(i));
        if (!name) {
            deliver(i, std::move(name));
            continue;
        }
        const auto last = lastOfName.find(*name);
        if (last == lastOfName.end()) {
            lastOfName.insert(*name, i);
            m_tasks.push_back({i, std::move(*name)});
        } else {
            m_nextOfName[size_t(*last)] = i;
            *last = i;
        }
    }
    const int threads = int(std::min<size_t>(size_t(std::max(0, workers)), m_tasks.size()));
    m_workers.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // out of threads: the ones started do all the copies
        }
    }
    // Without a single thread the copies are made here and now; the run is
    // then shown only once it is over, but it is made all the same.
    if (m_workers.empty())
        work();
}

StagingRun::~StagingRun()
{
    m_stop = true;
    for (std::thread &worker : m_workers)
        worker.join();
}

void StagingRun::work()
{
    for (;;) {
        const size_t task = m_nextTask.fetch_add(1, std::memory_order_relaxed);
        if (task >= m_tasks.size() || m_stop.load(std::memory_order_relaxed))
            return;
        const QByteArray &name = m_tasks[task].name;
        const QByteArray *takenBy = nullptr;
        for (int index = m_tasks[task].first; index >= 0; index = m_nextOfName[size_t(index)]) {
            const QByteArray &entry = m_entries.at(index);
            if (takenBy) {
                deliver(index, failure(Stager::collision(name, *takenBy)));
                continue;
            }
            Status copied = m_stager.copy(entry, name);
            if (copied)
                takenBy = &entry;
            deliver(index, copied ? Result<QByteArray>(name) : failure(copied.error().message));
        }
    }
}

void StagingRun::deliver(int index, Result<QByteArray> staged)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_outcomes.push_back({index, std::move(staged)});
        // Waking the reader for every small copy would cost a system call or
        // two per copy; it is woken for a batch or the last outcome, and
        // looks for the others by itself a little later.
        wake = m_readerWaiting
               && (qsizetype(m_outcomes.size()) >= WakeBatch || qsizetype(m_outcomes.size()) == m_pending);
        if (wake)
            m_readerWaiting = false;
    }
    if (wake)
        m_ready.notify_one();
}

std::vector<StagingOutcome> StagingRun::next()
{
    std::vector<StagingOutcome> ready;
    {
        std::unique_lock lock(m_mutex);
        if (m_pending == 0)
            return ready;
        while (m_outcomes.empty()) {
            m_readerWaiting = true;
            m_ready.wait_for(lock, LookAgain);
        }
        m_readerWaiting = false;
        ready.swap(m_outcomes);
        m_pending -= qsizetype(ready.size());
    }
    for (const StagingOutcome &outcome : ready) {
        if (!outcome.staged)
            m_failures.push_back({outcome.index,
                                  {displayName(m_entries.at(outcome.index)), outcome.staged.error().message}});
    }
    return ready;
}

QList<CopyFailure> StagingRun::failures() const
{
    std::vector<std::pair<int, CopyFailure>> ordered = m_failures;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<CopyFailure> failures;
    failures.reserve(qsizetype(ordered.size()));
    for (auto &[index, failure] : ordered)
        failures.append(std::move(failure));
    return failures;
}

} // namespace vurn
