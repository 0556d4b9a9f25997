// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace vurn {

struct UploadRequest;

// The Upload command: sends the selected entries of the request's destination
// list (after asking, all of them when none is selected) in the upload window,
// shown modally over parent. Returns when the window has closed. An empty
// list does nothing; Delete After Upload in a staging folder that is the
// source folder is refused before anything is asked or sent.
void uploadCommand(const UploadRequest &request, QWidget *parent);

// Shows the upload window for what the destination list has selected, and
// again, each time anew, for as long as the user answers a session that
// ended with files not sent with "Upload the rest" (which leaves those files
// selected).
void runUpload(const UploadRequest &request, QWidget *parent);

} // namespace vurn
