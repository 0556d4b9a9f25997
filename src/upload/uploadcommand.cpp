// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/uploadcommand.h"

#include "core/stagedcopies.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"

#include <QCoreApplication>

namespace vurn {

void uploadCommand(const UploadRequest &request, QWidget *parent)
{
    FileList *destination = request.destination;
    if (destination->count() == 0)
        return;
    if (const Status folders = checkStagingFolderForUpload(request.sourceFolder, destination->folder(),
                                                           request.deleteAfterUpload);
        !folders) {
        MessageBox::error(parent, folders.error().message);
        return;
    }
    if (destination->selectedCount() == 0) {
        const MessageBox::Button answer =
            MessageBox::show(parent, QCoreApplication::translate("vurn::Upload", "No files were selected, do wish to select them all?"),
                             QCoreApplication::translate("vurn::Upload", "vurn Save Error"), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::Question);
        if (answer != QMessageBox::Yes)
            return;
        destination->selectAll();
    }
    runUpload(request, parent);
}

void runUpload(const UploadRequest &request, QWidget *parent)
{
    for (;;) {
        Upload window(request, parent);
        window.exec();
        if (!window.uploadTheRest() || request.destination->selectedCount() == 0)
            return;
    }
}

} // namespace vurn
