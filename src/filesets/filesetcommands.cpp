// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesets/filesetcommands.h"

#include "core/currentfileset.h"
#include "filesets/filemanager.h"
#include "filesets/filesetfile.h"
#include "filesets/savewizard.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"

#include <QCoreApplication>

namespace vurn {

namespace {

// Gives the free functions below a tr() with a translation context of their own, as they belong to
// no QObject class.
class FileSetCommandText
{
    Q_DECLARE_TR_FUNCTIONS(vurn::FileSetCommands)
};

} // namespace

void openFileSet(FileList *source, CurrentFileSet *current, QWidget *parent)
{
    FileManager manager(FileManager::Mode::Open, source, current, parent);
    // The result of exec() is not needed: on success the manager has already selected the rows and
    // set the current name.
    manager.exec();
}

bool openFileSetFile(const QString &filePath, FileList *source, CurrentFileSet *current, QWidget *parent)
{
    const Result<OpenedFileSet> opened = openFileSetRows(filePath, rowsOf(source));
    if (!opened) {
        showOpenFailure(parent, opened.error());
        return false;
    }
    source->selectRows(opened->rows, true);
    current->setName(opened->name);
    return true;
}

RowsOfNames rowsOf(const FileList *source)
{
    return [source](const QList<QByteArrayView> &names) { return source->rowsNamed(names); };
}

void showOpenFailure(QWidget *parent, const Error &error)
{
    MessageBox::error(parent, error.message, FileSetCommandText::tr("vurn Open Error"));
}

void saveFileSetAs(FileList *source, CurrentFileSet *current, QWidget *parent)
{
    if (source->count() == 0)
        return;
    FileManager manager(FileManager::Mode::SaveAs, source, current, parent);
    manager.exec();
}

void saveFileSet(FileList *source, CurrentFileSet *current, QWidget *parent)
{
    const QString name = current->name();
    // The name is compared as plain text, so a FileSet that the user really called "Untitled" also
    // goes through Save As each time.
    if (name == u"Untitled") {
        saveFileSetAs(source, current, parent);
        return;
    }
    // This has to come before writeSelection, which reads the selected rows and would miss those
    // that a Yes adds here.
    if (!confirmSelection(source, parent))
        return;
    if (const Status written = writeSelection(source, current->storageFolder(), name); !written)
        MessageBox::error(parent, written.error().message, FileSetCommandText::tr("vurn Save Error"));
}

void showSaveWizard(FileList *source, const CurrentFileSet *current, QWidget *parent)
{
    SaveWizard wizard(source, current->storageFolder(), parent);
    wizard.exec();
}

bool confirmSelection(FileList *source, QWidget *parent)
{
    if (source->selectedCount() > 0)
        return true;
    const auto answer = MessageBox::show(
        parent, FileSetCommandText::tr("No files were selected, do wish to select them all?"),
        FileSetCommandText::tr("vurn Save Error"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Question);
    // Any answer but Yes counts as No and leaves the selection untouched.
    if (answer != QMessageBox::Yes)
        return false;
    source->selectAll();
    return true;
}

// Checks nothing about the selection itself; callers run confirmSelection first. A "/" in the
// name, or a line break in the name or an entry, makes writeRawFileSet fail before it opens the
// file.
Status writeSelection(const FileList *source, const QString &storageFolder, const QString &name)
{
    const QList<int> rows = source->selectedRows();
    QList<QByteArray> entries;
    entries.reserve(rows.size());
    // The names' own bytes, so that a name that is not UTF-8 still names its
    // file when the FileSet is opened.
    for (const int row : rows)
        entries.append(source->rawEntry(row));
    return writeRawFileSet(storageFolder, name, entries);
}

} // namespace vurn
