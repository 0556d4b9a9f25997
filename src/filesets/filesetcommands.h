// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "filesets/filesetfile.h"

#include <QList>

class QString;
class QWidget;

namespace vurn {

class CurrentFileSet;
class FileList;

// The FileSet commands of the main window. Each is modal and returns when it
// is done; `current` holds the current FileSet name and the storage folder.

// The FileSet manager in Open mode.
void openFileSet(FileList *source, CurrentFileSet *current, QWidget *parent);

// Opens the FileSet file at `filePath` as the manager's Open opens a listed
// FileSet: the entries the file names become the source list's selection, in
// place of the one there, and the name the file holds becomes the current
// FileSet name. A file that cannot be read, or whose name could not name a
// FileSet, gets Open's message and changes nothing; false then.
bool openFileSetFile(const QString &filePath, FileList *source, CurrentFileSet *current, QWidget *parent);

// The rows of the source list's entries with these names' bytes, for Open
// (see fileSetRowsToOpen()).
RowsOfNames rowsOf(const FileList *source);
// Open's message box for such a failure.
void showOpenFailure(QWidget *parent, const Error &error);

// The FileSet manager in Save As mode; nothing at all with an empty source list.
void saveFileSetAs(FileList *source, CurrentFileSet *current, QWidget *parent);

// Saves the selection under the current FileSet name, without a window; while
// that name is "Untitled" it is Save As instead.
void saveFileSet(FileList *source, CurrentFileSet *current, QWidget *parent);

// The Save Wizard, which writes one FileSet per chosen category.
void showSaveWizard(FileList *source, const CurrentFileSet *current, QWidget *parent);

// When nothing in the source list is selected, asks whether to select every
// entry, and does so on Yes. False when the user answers No: nothing is to be
// written then.
bool confirmSelection(FileList *source, QWidget *parent);

// Writes the selected source entries as the FileSet `name` in the storage
// folder. On failure, whose message names the file and the reason, an
// earlier FileSet of that name is left as it was.
Status writeSelection(const FileList *source, const QString &storageFolder, const QString &name);

} // namespace vurn
