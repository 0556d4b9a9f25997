// SPDX-License-Identifier: GPL-3.0-or-later
// Runs upload sessions one after another through the real Upload window,
// offscreen, every entry of the staging folder in each, to the server of the
// stored settings. After each session prints
//   "session <n> <result> <rss kB> <open fds> <sockets> <eventfds> <threads> <ms>"
// and before the first "start <rss kB> <open fds> <sockets> <eventfds> <threads>", with the
// descriptors' targets as "fds <session> ..." at the start, after the first
// session and after the last. Any message
// box the user would have seen is printed as "box <text>".
//
//   bench_soak <staging folder> <sessions>
#include "app/application.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/programstyle.h"
#include "upload/upload.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

long residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Descriptors {
    int open = 0;
    int sockets = 0;
    int wakeups = 0; // eventfds: one for each thread's event dispatcher
    QStringList targets;
};

Descriptors descriptors()
{
    Descriptors counted;
    const QString folder = QStringLiteral("/proc/self/fd");
    // The listing's own descriptor is closed again before the names are read.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        char buffer[512];
        const ssize_t length =
            ::readlink(QFile::encodeName(folder + u'/' + name).constData(), buffer, sizeof buffer - 1);
        if (length < 0)
            continue; // gone meanwhile
        const QString target = QString::fromLocal8Bit(buffer, length);
        ++counted.open;
        counted.targets.append(target);
        if (target.startsWith(QStringLiteral("socket:")))
            ++counted.sockets;
        if (target.contains(QStringLiteral("eventfd")))
            ++counted.wakeups;
    }
    return counted;
}

} // namespace

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s staging-folder sessions\n", argv[0]);
        return 2;
    }
    vurn::applyProgramFont();
    // A box would wait for a user who is not there; its text is printed instead.
    vurn::MessageBox::setTestMode(true);

    vurn::FileList staging;
    if (!staging.setFolder(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot list %s\n", argv[1]);
        return 2;
    }
    const int sessions = std::atoi(argv[2]);
    staging.selectAll();
    vurn::UploadRequest request;
    request.destination = &staging;
    request.member.emailAddress = QStringLiteral("soak@example.org");
    request.fileSetName = QStringLiteral("Untitled");

    const Descriptors start = descriptors();
    std::printf("start %ld %d %d %d %d\n", residentKb(), start.open, start.sockets, start.wakeups, threadCount());
    std::printf("fds 0 %s\n", qPrintable(start.targets.join(u' ')));
    std::fflush(stdout);
    int failed = 0;
    for (int session = 1; session <= sessions; ++session) {
        QElapsedTimer clock;
        clock.start();
        int result = -1;
        {
            auto *window = new vurn::Upload(request);
            QEventLoop loop;
            QObject::connect(window, &QDialog::finished, &loop, [&](int code) {
                result = code;
                loop.quit();
            });
            window->show();
            loop.exec();
            delete window;
        }
        // The client's sockets are deleted later; let that happen before counting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const vurn::MessageBox::Shown &box : vurn::MessageBox::shown())
            std::printf("box %s\n", qPrintable(QString(box.text).replace(u'\n', u' ').replace(u'\r', u' ')));
        vurn::MessageBox::clear();
        const Descriptors now = descriptors();
        if (session == 1 || session == sessions)
            std::printf("fds %d %s\n", session, qPrintable(now.targets.join(u' ')));
        std::printf("session %d %s %ld %d %d %d %d %lld\n", session, result == QDialog::Accepted ? "ok" : "failed",
                    residentKb(), now.open, now.sockets, now.wakeups, threadCount(),
                    static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
        if (result != QDialog::Accepted)
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
