// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/member.h"

#include <functional>

class QProgressBar;
class QWidget;

namespace vurn {

class FileList;

// What the Convert command works on: the main window's lists, its progress
// bar, the member values and the check marks of its toggles, read when the
// command starts.
struct ConvertRequest {
    QWidget *window = nullptr;
    Member member;
    FileList *source = nullptr;
    FileList *destination = nullptr;
    QProgressBar *progress = nullptr;
    bool deleteBeforeConvert = false;
    bool autoRenameHtm = false;
    bool autoUpload = false;
    // Shows the upload window modally over the window for every entry of the
    // destination list, which is then selected; used by Auto Upload.
    std::function<void()> openUpload;
};

// Stages the selected source entries (all of them when none is selected) in
// the staging folder under their upload names. Returns when staging is done
// and, with Auto Upload, when the upload window has closed again.
void Convert(const ConvertRequest &request);

} // namespace vurn
