// Runs the real upload window offscreen over every file of a folder, as Auto
// Upload opens it, with the server and directory of the stored settings, and
// exits when the window has closed: 0 when the session reached its end.
#include "app/application.h"
#include "core/appstate.h"
#include "core/filelist.h"
#include "core/messagebox.h"
#include "upload/upload.h"

#include <QApplication>

#include <cstdio>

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

    vurn::Upload window(&list, false);
    const int result = window.exec();
    for (const vurn::MessageBox::Shown &box : vurn::MessageBox::shown())
        std::fprintf(stderr, "%s\n", qPrintable(box.text));
    if (result != QDialog::Accepted || !vurn::MessageBox::shown().isEmpty())
        return 1;
    std::printf("sent %d\n", list.count());
    return 0;
}
