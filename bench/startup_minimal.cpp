// The reference: the least a Qt program can do to show a folder's files in a
// list view.
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QStringListModel>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QStringListModel model(QDir(QString::fromLocal8Bit(argv[1])).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase));
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(416, 354);
    view.show();
    view.repaint();
    std::printf("entries %d\n", model.rowCount());
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
