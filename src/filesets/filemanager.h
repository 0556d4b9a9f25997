// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filesets/formdialog.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vurn {

class CurrentFileSet;
class FileList;

namespace Ui {
class FileManager;
}

// The FileSet manager: lists the FileSets of the storage folder, opens one
// into the source list or saves the source list's selection under a name,
// deletes FileSets and moves the storage folder. Open and Save As set the
// current FileSet name and close the window; Delete and Browse leave it open,
// Browse moving the storage folder of `current`.
class FileManager final : public FormDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileManager)
public:
    enum class Mode { Open, SaveAs };

    // Asks for a folder, starting at `startFolder`; nothing when the user
    // cancels.
    using FolderPicker =
        std::function<std::optional<QString>(const QString &startFolder, QWidget *parent)>;

    FileManager(Mode mode, FileList *source, CurrentFileSet *current, QWidget *parent = nullptr);
    ~FileManager() override;

    // Browse asks the setup dialogs' folder picker unless told otherwise.
    void setFolderPicker(FolderPicker picker);

    // Fills the FileSet list afresh from the FileSet files present now.
    void DisplayFileSets();

    // Selects every source entry whose text equals one of the names exactly,
    // case included. Nothing is deselected, and every entry of a name is
    // selected, not only the first.
    void MakeSelection(const QString &fileName);
    void MakeSelection(const QStringList &fileNames);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void btnOpenSaveClicked();
    void bntDeleteClicked();
    void btnBrowseClicked();
    void fileSetListSelectionChanged();
    void openChosen();
    void saveChosenAs();
    // The file of the FileSet `name`: the file its list entry was read from
    // when that entry is the selected one, else the file of that name.
    QString chosenFilePath(const QString &name) const;
    static QString saveAsButtonText();

    const std::unique_ptr<Ui::FileManager> m_ui;
    Mode m_mode;
    FileList *m_source;
    CurrentFileSet *m_current;
    FolderPicker m_pickFolder;
    // The folder that the hidden FileSet file list enumerates.
    QString m_listedFolder;
};

// The setup dialogs' folder picker, opened at `startFolder`: the folder chosen
// with Select, or nothing after Cancel.
std::optional<QString> pickFolderWithBrowseDirs(const QString &startFolder, QWidget *parent);

} // namespace vurn
