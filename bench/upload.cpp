// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the Upload command offscreen over every file of a folder, as a user
// does: nothing selected, Yes to the prompt that selects them all (drawn
// before the clock starts, as the user sees it), the real upload window to
// the server and directory of the stored settings. Exits
// when the window has closed: 0 when every file was sent. Prints the time
// from the Yes to the window closed, and of the session alone (from the
// first connection state to the session's end), each as wall and CPU time.
// With --history the upload record and the transfer log of the state folder
// ($XDG_STATE_HOME/vurn) are kept, as the main window keeps them.
#include "app/application.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/valueforms.h"
#include "ftp/ftpclient.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "ui/programstyle.h"
#include "upload/upload.h"
#include "upload/uploadcommand.h"
#include "upload/uploadsession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Mark {
    double wall = -1;
    double cpu = -1;
};

// Finds the upload window as it is shown and marks its session's start and end.
class SessionWatcher : public QObject
{
public:
    explicit SessionWatcher(const QElapsedTimer &clock)
        : m_clock(clock)
    {
    }
    Mark start;
    Mark end;
    bool sessionFinished = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_hooked) {
            if (auto *window = qobject_cast<vurn::Upload *>(watched)) {
                m_hooked = true;
                auto *client = window->findChild<vurn::FtpClient *>(QStringLiteral("ftpGeoCities"));
                auto *session = window->findChild<vurn::UploadSession *>();
                connect(client, &vurn::FtpClient::stateChanged, this, [this] {
                    if (start.wall < 0)
                        start = now();
                });
                connect(session, &vurn::UploadSession::finished, this, [this] {
                    end = now();
                    sessionFinished = true;
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Mark now() const { return {double(m_clock.nsecsElapsed()) / 1e9, cpuSeconds()}; }

    const QElapsedTimer &m_clock;
    bool m_hooked = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vurn::applyProgramFont();
    const bool history = argc == 3 && std::strcmp(argv[1], "--history") == 0;
    if (argc != 2 && !history) {
        std::fprintf(stderr, "usage: %s [--history] FOLDER\n", argv[0]);
        return 2;
    }
    const char *const folder = argv[argc - 1];
    // The prompt is answered Yes; an error after it answers itself with
    // Cancel, which ends the run.
    vurn::MessageBox::setTestMode(true);
    vurn::MessageBox::setNextAnswer(QMessageBox::Yes);
    vurn::MessageBox::setNextAnswer(QMessageBox::Cancel);

    vurn::FileList list;
    if (!list.setFolder(QString::fromLocal8Bit(folder))) {
        std::fprintf(stderr, "cannot list %s\n", folder);
        return 2;
    }
    // Made before the clock starts and read, as the main window makes them
    // at start-up.
    std::unique_ptr<vurn::UploadRecord> record;
    std::unique_ptr<vurn::TransferLog> log;
    if (history) {
        record = std::make_unique<vurn::UploadRecord>(vurn::RecordStore::defaultPath());
        log = std::make_unique<vurn::TransferLog>(vurn::TransferLog::defaultPath());
        QEventLoop opened;
        QObject::connect(record.get(), &vurn::UploadRecord::settled, &opened, &QEventLoop::quit);
        record->settle();
        opened.exec();
    }
    vurn::UploadRequest request;
    request.destination = &list;
    request.member.emailAddress = QStringLiteral("bench@example.org");
    request.fileSetName = QStringLiteral("Untitled");
    request.record = record.get();
    request.log = log.get();
    // The toggle as the main window reads it: on unless stored off.
    request.severalConnections = vurn::decodeToggle(vurn::SettingsStore::read(
        vurn::keys::Setup, vurn::keys::SeveralConnections, vurn::encodeToggle(true)));

    // In the program the Yes is a click on the prompt, which has been drawn,
    // as has the main window behind it: the fonts and the style are in use
    // already. The prompt is drawn here as the user sees it, before the clock
    // starts, so that the window's time is not charged with their first use.
    {
        QMessageBox prompt(QMessageBox::Question,
                           QCoreApplication::translate("vurn::Upload", "vurn Save Error"),
                           QCoreApplication::translate("vurn::Upload",
                                                       "No files were selected, do wish to select them all?"),
                           QMessageBox::Yes | QMessageBox::No);
        prompt.show();
        prompt.grab();
    }
    QElapsedTimer clock;
    SessionWatcher watcher(clock);
    app.installEventFilter(&watcher);
    clock.start();
    const double cpuBefore = cpuSeconds();
    vurn::uploadCommand(request, nullptr);
    const double windowWall = double(clock.nsecsElapsed()) / 1e9;
    const double windowCpu = cpuSeconds() - cpuBefore;

    const QList<vurn::MessageBox::Shown> shown = vurn::MessageBox::shown();
    for (qsizetype i = 1; i < shown.size(); ++i)
        std::fprintf(stderr, "%s\n", qPrintable(shown.at(i).text));
    if (shown.size() != 1 || !watcher.sessionFinished)
        return 1;
    std::printf("sent %d window %.6f %.6f session %.6f %.6f\n", list.count(), windowWall, windowCpu,
                watcher.end.wall - watcher.start.wall, watcher.end.cpu - watcher.start.cpu);
    return 0;
}
