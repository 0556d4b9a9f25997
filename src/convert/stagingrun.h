// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "convert/staging.h"
#include "core/result.h"
#include "core/stagedcopies.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vurn {

// What became of one entry of a run: its place among the entries given, and
// its staged name or why it was not staged.
struct StagingOutcome {
    int index = 0;
    Result<QByteArray> staged;
};

// Stages many entries with one Stager on a few worker threads, so that the
// thread that started the run is free to show the progress. Each entry ends
// exactly as Stager::stage() would have left it, called for the entries in
// their order: of several entries that stage to one name, the first that can
// be copied is, and each later one fails naming it. Outcomes come in the
// order the copies end; the failures are the run's own, the stager records
// none of them.
class StagingRun
{
public:
    // The stager must outlive the run. Starts copying at once; with no
    // workers (or none that the system would start) every copy is made here,
    // before the constructor returns.
    StagingRun(const Stager &stager, QList<QByteArray> entries, int workers = defaultWorkers());
    // Lets the copies under way end and takes no more up.
    ~StagingRun();
    StagingRun(const StagingRun &) = delete;
    StagingRun &operator=(const StagingRun &) = delete;

    // Waits for at least one more outcome and hands over all that are ready;
    // empty once every entry's outcome has been handed over.
    std::vector<StagingOutcome> next();
    // Every failure handed over so far, in the order of the entries.
    QList<CopyFailure> failures() const;

    static int defaultWorkers();

private:
    void work();
    void deliver(int index, Result<QByteArray> staged);

    const Stager &m_stager;
    QList<QByteArray> m_entries;
    // Entries that stage to one name, in their order, form one task, so
    // that no two threads race for a name: the task names its first entry,
    // and each entry the next one of its name (-1 for none).
    struct Task {
        int first;
        QByteArray name;
    };
    std::vector<Task> m_tasks;
    std::vector<int> m_nextOfName;
    std::atomic<size_t> m_nextTask = 0;
    std::atomic<bool> m_stop = false;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<StagingOutcome> m_outcomes; // under m_mutex
    qsizetype m_pending = 0;                // under m_mutex: outcomes not yet handed over
    bool m_readerWaiting = false;           // under m_mutex

    std::vector<std::pair<int, CopyFailure>> m_failures;
    std::vector<std::thread> m_workers;
};

} // namespace vurn
