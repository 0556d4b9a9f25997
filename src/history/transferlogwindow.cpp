// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/transferlogwindow.h"

#include "ui_transferlogwindow.h"

#include "ui/placement.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScrollBar>

#include <sys/stat.h>

namespace vurn {

namespace {

// Lines kept on screen; a log that has rotated several times while the
// window was open would otherwise grow without end.
constexpr int MaximumLines = 200'000;

} // namespace

TransferLogWindow::TransferLogWindow(const QString &logPath, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TransferLogWindow>())
    , m_path(logPath)
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_ui->txtTransferLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_ui->txtTransferLog->setMaximumBlockCount(MaximumLines);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &TransferLogWindow::follow);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &TransferLogWindow::follow);

    // The folder is watched so that a log that is not there yet, or is
    // replaced by its successor, is seen to appear.
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    m_watcher.addPath(folder);
    follow();
    CentreForm(this);
}

TransferLogWindow::~TransferLogWindow() = default;

void TransferLogWindow::follow()
{
    if (m_file.isOpen()) {
        readMore();
        struct stat now {};
        const bool samePlace = ::stat(QFile::encodeName(m_path).constData(), &now) == 0
                               && now.st_dev == m_device && now.st_ino == m_inode;
        if (!samePlace) {
            m_file.close();
            if (!m_partial.isEmpty())
                append(std::exchange(m_partial, QByteArray()) + '\n');
        } else if (m_file.size() < m_file.pos()) {
            // Emptied in place: start again from its beginning.
            m_partial.clear();
            m_file.seek(0);
            readMore();
        }
    }
    if (!m_file.isOpen())
        openLog();
    // A watch on a file ends when the file is moved away.
    if (m_file.isOpen() && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void TransferLogWindow::openLog()
{
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    struct stat opened {};
    if (::fstat(m_file.handle(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        m_file.close();
        return;
    }
    m_device = opened.st_dev;
    m_inode = opened.st_ino;
    readMore();
}

void TransferLogWindow::readMore()
{
    const QByteArray bytes = m_file.readAll();
    if (!bytes.isEmpty())
        append(bytes);
}

void TransferLogWindow::append(const QByteArray &bytes)
{
    m_partial += bytes;
    const qsizetype lastEnd = m_partial.lastIndexOf('\n');
    if (lastEnd < 0)
        return;
    const QString text = QString::fromUtf8(m_partial.constData(), lastEnd);
    m_partial.remove(0, lastEnd + 1);

    // Follow the end only while the reader is there; someone reading back up
    // the log keeps their place.
    QScrollBar *bar = m_ui->txtTransferLog->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    m_ui->txtTransferLog->appendPlainText(text);
    if (atEnd)
        bar->setValue(bar->maximum());
}

} // namespace vurn
