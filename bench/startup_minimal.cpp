// SPDX-License-Identifier: GPL-3.0-or-later
// The reference: the least a Qt program does to show one folder's files, as
// vurn lists them: one read of the folder (no metadata of any file beyond
// what the read gives), hidden files left out, sorted case-insensitively with
// ties by case, in a QListView over a string model.
//
//   bench_startup_minimal <folder>
#include "firstpaint.h"

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QStringList names;
    DIR *dir = ::opendir(argv[1]);
    if (!dir)
        return 1;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.append(QString::fromUtf8(entry->d_name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    QStringListModel model(names);
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(416, 354);
    FirstPaint firstPaint;
    firstPaint.then([] { QTimer::singleShot(0, &QCoreApplication::quit); });
    view.installEventFilter(&firstPaint);
    view.viewport()->installEventFilter(&firstPaint);
    view.show();
    const int code = app.exec();
    std::printf("entries %d\n", model.rowCount());
    return code;
}
