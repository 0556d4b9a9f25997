#include "filesets/filesetcommands.h"

#include "core/currentfileset.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "filesets/filemanager.h"
#include "filesets/filesetfile.h"
#include "filesets/savewizard.h"

namespace vurn {

void openFileSet(FileList *source, CurrentFileSet *current, QWidget *parent)
{
    FileManager manager(FileManager::Mode::Open, source, current, parent);
    manager.exec();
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
    if (name == u"Untitled") {
        saveFileSetAs(source, current, parent);
        return;
    }
    if (!confirmSelection(source, parent))
        return;
    writeSelection(source, current->storageFolder(), name, parent);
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
        parent, QStringLiteral("No files were selected, do wish to select them all?"),
        QStringLiteral("vurn Save Error"), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Question);
    if (answer != QMessageBox::Yes)
        return false;
    source->selectAll();
    return true;
}

bool writeSelection(const FileList *source, const QString &storageFolder, const QString &name, QWidget *parent)
{
    const QStringList all = source->entries();
    const QList<int> rows = source->selectedRows();
    QStringList entries;
    entries.reserve(rows.size());
    for (const int row : rows)
        entries.append(all.at(row));
    const FileSetWriteResult result = writeFileSet(storageFolder, name, entries);
    if (!result.ok)
        MessageBox::error(parent, result.message, QStringLiteral("vurn Save Error"));
    return result.ok;
}

} // namespace vurn
