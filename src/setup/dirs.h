// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setupdialog.h"

#include <QPointer>

#include <memory>

class QLineEdit;

namespace vurn {

namespace Ui {
class Dirs;
}

class FileList;

// The source and destination folders of the main window's two lists. The
// folders cannot be typed: each is chosen with the folder picker, and Save
// stores both and points the lists at them.
class Dirs final : public SetupDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Dirs)
public:
    Dirs(FileList *source, FileList *destination, QWidget *parent = nullptr);
    ~Dirs() override;

private:
    void load();
    void save();
    void browseInto(QLineEdit *box);

    const std::unique_ptr<Ui::Dirs> m_ui;
    QPointer<FileList> m_source;
    QPointer<FileList> m_destination;
};

} // namespace vurn
