// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setupdialog.h"

#include <memory>

namespace vurn {

namespace Ui {
class BrowseDirs;
}

// The folder picker. The folder list shows the path from the root down to the
// open folder and then the open folder's subfolders; double-clicking an entry
// opens it. The drive list holds the mounted file systems, and choosing one
// opens its mount point. Select hands back the open folder, not a folder that
// is merely highlighted. From the keyboard, Enter opens the highlighted
// folder and Backspace the parent of the open one.
class BrowseDirs final : public SetupDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowseDirs)
public:
    // A start folder that no longer exists opens its nearest existing
    // ancestor.
    explicit BrowseDirs(const QString &startFolder, QWidget *parent = nullptr);
    ~BrowseDirs() override;

    // The open folder: "/" separators, no trailing one except for the root.
    QString folder() const { return m_folder; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillDrives();
    void openFolder(const QString &path);

    const std::unique_ptr<Ui::BrowseDirs> m_ui;
    QString m_folder;
};

} // namespace vurn
