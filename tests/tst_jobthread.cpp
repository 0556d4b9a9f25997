// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"

#include "core/jobthread.h"

#include <QThread>

#include <atomic>
#include <vector>

using namespace vurn;

// The jobs and item runs handed to one JobThread, as the thread ran them:
// what each did, in order, and the size of every run. Touched only on the
// thread until wait() returns.
struct Ran {
    QList<int> order;
    QList<int> runSizes;
    bool offTheCallersThread = true;
};

class TestJobThread : public QObject
{
    Q_OBJECT

private slots:
    void itemsAndJobsKeepTheirOrder_data()
    {
        // Each letter is one call: i an item, J a job, H a hand-over.
        QTest::addColumn<QString>("calls");
        QTest::addColumn<int>("batch"); // jobs that make the thread's batch leave at once
        QTest::addColumn<int>("most");  // items that make a run leave at once
        QTest::addColumn<QList<int>>("runSizes");
        QTest::newRow("items alone make one run") << "iiii" << 64 << 512 << QList<int>{4};
        QTest::newRow("a job between items parts them") << "iiJiii" << 64 << 512 << QList<int>{2, 3};
        QTest::newRow("a hand-over parts them") << "iiHii" << 64 << 512 << QList<int>{2, 2};
        QTest::newRow("a full run leaves") << "iiiii" << 64 << 2 << QList<int>{2, 2, 1};
        QTest::newRow("one item a run") << "iii" << 64 << 1 << QList<int>{1, 1, 1};
        // The run's own job fills the thread's batch, which leaves with the
        // run's first item: the next item must not join a run already gone.
        QTest::newRow("a run that leaves as it begins") << "Jiii" << 2 << 512 << QList<int>{1, 2};
        QTest::newRow("jobs only") << "JJJ" << 2 << 512 << QList<int>{};
    }
    void itemsAndJobsKeepTheirOrder()
    {
        QFETCH(QString, calls);
        QFETCH(int, batch);
        QFETCH(int, most);
        QFETCH(QList<int>, runSizes);
        Ran ran;
        QThread *const caller = QThread::currentThread();
        {
            // A delay no test waits out: only the calls decide when work leaves.
            JobThread thread(QStringLiteral("test"), 600'000, size_t(batch));
            ItemRun<int> items(thread, size_t(most), [&ran, caller](std::vector<int> &run) {
                ran.offTheCallersThread = ran.offTheCallersThread && QThread::currentThread() != caller;
                ran.runSizes.append(int(run.size()));
                ran.order.append(QList<int>(run.begin(), run.end()));
            });
            int next = 0;
            for (const QChar call : calls) {
                if (call == u'i') {
                    items.add(next++);
                } else if (call == u'J') {
                    thread.hand([&ran, n = next++] { ran.order.append(n); });
                } else {
                    thread.handOver();
                }
            }
            thread.wait();
            QCOMPARE(ran.runSizes, runSizes);
            QList<int> expected;
            for (int n = 0; n < next; ++n)
                expected.append(n);
            QCOMPARE(ran.order, expected);
            QVERIFY(ran.offTheCallersThread);

            // After a wait the next item begins a run of its own.
            items.add(next++);
            thread.wait();
            QCOMPARE(ran.runSizes.size(), runSizes.size() + 1);
            QCOMPARE(ran.order.constLast(), next - 1);
        }
    }

    void waitingRunLeavesAfterTheDelay()
    {
        // Nobody hands anything more: the run still reaches the thread.
        JobThread thread(QStringLiteral("test"), 10, 64);
        std::atomic<int> seen{0};
        ItemRun<int> items(thread, 512, [&seen](std::vector<int> &run) { seen += int(run.size()); });
        items.add(1);
        items.add(2);
        QTRY_COMPARE(seen.load(), 2);
    }

    void destructionRunsWhatWasHanded()
    {
        std::atomic<int> seen{0};
        {
            JobThread thread(QStringLiteral("test"), 600'000, 64);
            ItemRun<int> items(thread, 512, [&seen](std::vector<int> &run) { seen += int(run.size()); });
            for (int i = 0; i < 10; ++i)
                items.add(i);
        }
        QCOMPARE(seen.load(), 10);
    }
};

VURN_CORE_TEST_MAIN(TestJobThread)
#include "tst_jobthread.moc"
