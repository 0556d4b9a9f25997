// SPDX-License-Identifier: GPL-3.0-or-later
// Opens one FileSet through the FileSet manager on a real source list, and
// reads the same file with a plain line reader, interleaved in one process.
// Prints one line per measurement: "<what> <nanoseconds>".
//
//   bench_fileset_open <source folder> <storage folder> <FileSet name> <rounds>
#include "app/application.h"
#include "core/currentfileset.h"
#include "filesets/filemanager.h"
#include "filesets/filesetfile.h"
#include "ui/filelist.h"
#include "ui/programstyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

qint64 plainRead(const std::string &path, size_t *lines)
{
    QElapsedTimer timer;
    timer.start();
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> read;
    std::string line;
    while (std::getline(in, line))
        read.push_back(line);
    const qint64 ns = timer.nsecsElapsed();
    *lines = read.size();
    return ns;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s source storage name rounds\n", argv[0]);
        return 2;
    }
    vurn::applyProgramFont();
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString storage = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const int rounds = std::atoi(argv[4]);
    const std::string path = vurn::fileSetPath(storage, name).toStdString();

    vurn::FileList list;
    if (!list.setFolder(source)) {
        std::fprintf(stderr, "cannot list %s\n", argv[1]);
        return 1;
    }
    // Shown, as the main window's list is, so that the selection repaints.
    list.resize(300, 400);
    list.show();
    vurn::CurrentFileSet current;
    current.setStorageFolder(storage);
    current.setName(QStringLiteral("Untitled"));

    for (int round = 0; round < rounds; ++round) {
        size_t lines = 0;
        std::printf("plain %lld\n", static_cast<long long>(plainRead(path, &lines)));

        list.resetSelection();
        QElapsedTimer whole;
        whole.start();
        vurn::FileManager manager(vurn::FileManager::Mode::Open, &list, &current);
        auto *fileSets = manager.findChild<QListWidget *>(QStringLiteral("FileSetList"));
        const auto found = fileSets->findItems(name, Qt::MatchExactly);
        if (found.isEmpty()) {
            std::fprintf(stderr, "FileSet not listed\n");
            return 1;
        }
        fileSets->setCurrentItem(found.first());
        QElapsedTimer click;
        click.start();
        manager.findChild<QPushButton *>(QStringLiteral("btnOpenSave"))->click();
        const qint64 clickNs = click.nsecsElapsed();
        const qint64 wholeNs = whole.nsecsElapsed();
        std::printf("open %lld\nwindow %lld\n", static_cast<long long>(clickNs),
                    static_cast<long long>(wholeNs));

        // Every line after the name names a source file.
        if (list.selectedCount() != int(lines) - 1) {
            std::fprintf(stderr, "selected %d of %zu names\n", list.selectedCount(), lines - 1);
            return 1;
        }
    }
    std::fflush(stdout);
    return 0;
}
