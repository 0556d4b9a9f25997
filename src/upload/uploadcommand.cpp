#include "upload/uploadcommand.h"

#include "core/appstate.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"

#include <QCoreApplication>

namespace vurn {

void uploadCommand(FileList *destination, bool deleteAfterUpload, QWidget *parent, bool severalConnections)
{
    if (destination->count() == 0)
        return;
    AppState &state = appState();
    state.selectedCount = destination->selectedCount();
    if (state.selectedCount == 0) {
        const MessageBox::Button answer =
            MessageBox::show(parent, QCoreApplication::translate("vurn::Upload", "No files were selected, do wish to select them all?"),
                             QCoreApplication::translate("vurn::Upload", "vurn Save Error"), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::Question);
        if (answer != QMessageBox::Yes)
            return;
        destination->selectAll();
        state.selectedCount = destination->count();
    }
    Upload window(destination, deleteAfterUpload, parent);
    window.setSeveralConnections(severalConnections);
    window.exec();
}

} // namespace vurn
