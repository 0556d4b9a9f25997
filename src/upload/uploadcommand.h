#pragma once

class QWidget;

namespace vurn {

class FileList;
struct UploadOptions;

// The Upload command: sends the selected entries of the destination list
// (after asking, all of them when none is selected) in the upload window,
// shown modally over parent. Returns when the window has closed. An empty
// list does nothing.
void uploadCommand(FileList *destination, bool deleteAfterUpload, QWidget *parent);
void uploadCommand(FileList *destination, const UploadOptions &options, QWidget *parent);

} // namespace vurn
