// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QFileSystemWatcher>

#include <memory>

#include <sys/types.h>

namespace vurn {

namespace Ui {
class TransferLogWindow;
}

// A read-only view of the transfer log that follows it as it grows. It is
// told of every change by the file system, not by polling: a write to the
// file it reads, and the appearance of a new file under the log's name,
// which is how a rotation shows (the file being read moves aside, and is read
// to its end before the new one is taken up).
class TransferLogWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferLogWindow)
public:
    explicit TransferLogWindow(const QString &logPath, QWidget *parent = nullptr);
    ~TransferLogWindow() override;

private:
    // Takes in whatever has been written since the last look.
    void follow();
    void openLog();
    void readMore();
    void append(const QByteArray &bytes);

    const std::unique_ptr<Ui::TransferLogWindow> m_ui;
    QString m_path;
    QFileSystemWatcher m_watcher;
    QFile m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QByteArray m_partial; // a line whose end has not been written yet
};

} // namespace vurn
