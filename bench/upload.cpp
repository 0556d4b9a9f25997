// Runs the real upload window offscreen over every file of a folder, as Auto
// Upload opens it, with the server and directory of the stored settings, and
// exits when the window has closed: 0 when the session reached its end.
#include "app/application.h"
#include "core/appstate.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/valueforms.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vurn::applyProgramFont();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // An error answers itself with Cancel, which ends the run.
    vurn::MessageBox::setTestMode(true);
    vurn::MessageBox::setNextAnswer(QMessageBox::Cancel);

    vurn::FileList list;
    if (!list.setFolder(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot list %s\n", argv[1]);
        return 2;
    }
    list.selectAll();
    vurn::AppState &state = vurn::appState();
    state.selectedCount = list.count();
    state.emailAddress = QStringLiteral("bench@example.org");
    state.currentFileSetName = QStringLiteral("Untitled");

    // The session's own time, from the window opening to its closing (its
    // designed 100 ms start delay included), without the program's start.
    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuSeconds();
    vurn::Upload window(&list, false);
    // The toggle as the main window reads it: on unless stored off.
    window.setSeveralConnections(vurn::decodeToggle(vurn::SettingsStore::read(
        vurn::keys::Setup, vurn::keys::SeveralConnections, vurn::encodeToggle(true))));
    const int result = window.exec();
    const double sessionWall = double(clock.nsecsElapsed()) / 1e9;
    const double sessionCpu = cpuSeconds() - cpuBefore;
    for (const vurn::MessageBox::Shown &box : vurn::MessageBox::shown())
        std::fprintf(stderr, "%s\n", qPrintable(box.text));
    if (result != QDialog::Accepted || !vurn::MessageBox::shown().isEmpty())
        return 1;
    std::printf("sent %d session %.6f %.6f\n", list.count(), sessionWall, sessionCpu);
    return 0;
}
