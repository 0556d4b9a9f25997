// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real upload window offscreen over every file of a folder, as
// bench_upload does, with the upload record and the transfer log of the
// state folder ($XDG_STATE_HOME/vurn) when asked for:
//   --record   keep the upload record
//   --log      keep the transfer log
//   --skip     Skip Unchanged Files on (implies --record)
// Exits 0 when the session reached its end, printing
//   "counted N session WALL CPU UICPU": the file-count bar at the end, the
// seconds from the window opening to its closing, the process's CPU seconds
// in that time and those of the user-interface thread alone (what the
// record and the log must not add to: one connection waits on it).
#include "app/application.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/programstyle.h"
#include "upload/upload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vurn::applyProgramFont();
    QString folder;
    bool record = false, log = false, skip = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record") == 0)
            record = true;
        else if (std::strcmp(argv[i], "--log") == 0)
            log = true;
        else if (std::strcmp(argv[i], "--skip") == 0)
            skip = record = true;
        else
            folder = QString::fromLocal8Bit(argv[i]);
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--record] [--log] [--skip] FOLDER\n", argv[0]);
        return 2;
    }
    vurn::MessageBox::setTestMode(true);
    vurn::MessageBox::setNextAnswer(QMessageBox::Cancel);

    vurn::FileList list;
    if (!list.setFolder(folder)) {
        std::fprintf(stderr, "cannot list %s\n", qPrintable(folder));
        return 2;
    }
    list.selectAll();

    // Made before the clock starts, as the main window keeps them for the
    // whole run.
    std::unique_ptr<vurn::UploadRecord> uploadRecord;
    std::unique_ptr<vurn::TransferLog> transferLog;
    if (record)
        uploadRecord = std::make_unique<vurn::UploadRecord>(vurn::RecordStore::defaultPath());
    if (log)
        transferLog = std::make_unique<vurn::TransferLog>(vurn::TransferLog::defaultPath());
    if (uploadRecord) {
        // As the main window makes it at start-up: opened and read before
        // the user starts an upload.
        QEventLoop opened;
        QObject::connect(uploadRecord.get(), &vurn::UploadRecord::settled, &opened, &QEventLoop::quit);
        uploadRecord->settle();
        opened.exec();
    }
    vurn::UploadRequest options;
    options.destination = &list;
    options.member = {QStringLiteral("bench"), QStringLiteral("secret"), QStringLiteral("bench@example.org")};
    options.fileSetName = QStringLiteral("Untitled");
    options.skipUnchanged = skip;
    options.record = uploadRecord.get();
    options.log = transferLog.get();

    const auto cpuSeconds = [](int who = RUSAGE_SELF) {
        rusage usage{};
        getrusage(who, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();
    const double uiCpuBefore = cpuSeconds(RUSAGE_THREAD);
    int result = 0;
    int counted = 0;
    {
        vurn::Upload window(options);
        QObject::connect(&window, &QDialog::finished, &window, [&] {
            counted = window.findChild<QProgressBar *>("FileUploadProgress")->value();
        });
        result = window.exec();
    }
    const double sessionWall = double(clock.nsecsElapsed()) / 1e9;
    const double sessionCpu = cpuSeconds() - cpuBefore;
    const double sessionUiCpu = cpuSeconds(RUSAGE_THREAD) - uiCpuBefore;
    for (const vurn::MessageBox::Shown &box : vurn::MessageBox::shown())
        std::fprintf(stderr, "%s\n", qPrintable(box.text));
    if (result != QDialog::Accepted || !vurn::MessageBox::shown().isEmpty())
        return 1;
    // The rows still on their way are written before the process ends; the
    // whole process's time includes that.
    uploadRecord.reset();
    transferLog.reset();
    std::printf("counted %d session %.6f %.6f %.6f\n", counted, sessionWall, sessionCpu, sessionUiCpu);
    return 0;
}
