#include "convert/convert.h"

#include "convert/staging.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>

namespace vurn {

namespace {

// The hourglass for as long as the copies run, also on an early return.
class BusyPointer
{
public:
    BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { release(); }
    void release()
    {
        if (m_on)
            QApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    bool m_on = true;
};

} // namespace

void Convert(const ConvertRequest &request)
{
    const Member &member = request.member;
    FileList *source = request.source;
    FileList *destination = request.destination;
    BusyPointer busy;

    // Member fields that cannot be part of a file name would fail every copy
    // or reach outside the staging folder: stage nothing and say why.
    if (const auto problem = memberNameProblem(member.name, member.password)) {
        busy.release();
        MessageBox::error(request.window, *problem);
        return;
    }

    QList<CopyFailure> failures;
    bool deleted = false;
    if (destination->count() > 0 && request.deleteBeforeConvert)
        deleted = !deleteStagedCopies(destination->folder(), member.name, member.password, &failures)
                       .isEmpty();

    int selected = source->selectedCount();
    if (selected == 0) {
        source->selectAll();
        selected = source->count();
    }
    request.progress->setMinimum(0);
    // Qt draws a range of 0 to 0 as a busy animation that would never end;
    // an empty run shows an empty bar instead.
    request.progress->setMaximum(qMax(1, selected));

    Stager stager(source->folder(), destination->folder(), member.name, member.password,
                  request.autoRenameHtm);
    // The bar and the list follow every copy; drawing them after each one of
    // thousands of small copies would cost more than the copies themselves,
    // so they are brought up to date and drawn at most every 40 ms.
    int copied = request.progress->value();
    QElapsedTimer sinceDrawn;
    sinceDrawn.start();
    for (const int row : source->selectedRows()) {
        if (const auto staged = stager.stage(source->entryText(row)))
            destination->insertEntry(*staged);
        ++copied;
        if (sinceDrawn.elapsed() >= 40) {
            request.progress->setValue(copied);
            destination->viewport()->repaint();
            sinceDrawn.restart();
        }
    }
    request.progress->setValue(copied);
    // Deleted copies leave the list too, so that it ends as the folder is.
    if (deleted)
        destination->refresh();
    request.progress->setValue(0);
    busy.release();

    failures += stager.failures();
    if (!failures.isEmpty()) {
        // A half-staged set must not be uploaded as if it were complete.
        MessageBox::error(request.window, failureReport(failures));
        return;
    }

    if (request.autoUpload) {
        destination->selectAll();
        if (request.openUpload)
            request.openUpload();
    }
}

} // namespace vurn
