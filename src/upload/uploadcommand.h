#pragma once

class QWidget;

namespace vurn {

class FileList;

// The Upload command: sends the selected entries of the destination list
// (after asking, all of them when none is selected) in the upload window,
// shown modally over parent. Returns when the window has closed. An empty
// list does nothing. severalConnections: see Upload::setSeveralConnections().
void uploadCommand(FileList *destination, bool deleteAfterUpload, QWidget *parent,
                   bool severalConnections = false);

} // namespace vurn
