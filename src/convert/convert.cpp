// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/convert.h"

#include "convert/convertrun.h"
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

    ConvertRun run({member, source->folder(), destination->folder(), request.deleteBeforeConvert,
                    request.autoRenameHtm});
    // Stage nothing and say why.
    if (const Status checked = run.check(); !checked) {
        busy.release();
        MessageBox::error(request.window, checked.error().message);
        return;
    }

    if (destination->count() > 0)
        run.deleteStagedCopies();

    int selected = source->selectedCount();
    if (selected == 0) {
        source->selectAll();
        selected = source->count();
    }
    request.progress->setMinimum(0);
    // Qt draws a range of 0 to 0 as a busy animation that would never end;
    // an empty run shows an empty bar instead.
    request.progress->setMaximum(qMax(1, selected));

    QList<QByteArray> entries;
    for (const int row : source->selectedRows())
        entries.append(source->rawEntry(row));
    // The copies run on worker threads while this thread shows them; like
    // the rest of Convert, it does not return to the event loop before the
    // run is over.
    run.stage(std::move(entries));
    // The bar and the list follow every copy; drawing them after each one of
    // thousands of small copies would cost more than the copies themselves,
    // so they are drawn after the first and then at most every 40 ms.
    int copied = request.progress->value();
    QElapsedTimer sinceDrawn;
    bool drawnOnce = false;
    for (auto outcomes = run.next(); !outcomes.empty(); outcomes = run.next()) {
        for (const StagingOutcome &outcome : outcomes) {
            if (outcome.staged)
                destination->insertRawEntry(*outcome.staged);
            ++copied;
            if (!drawnOnce || sinceDrawn.elapsed() >= 40) {
                request.progress->setValue(copied);
                request.progress->repaint();
                destination->drawNow();
                sinceDrawn.start();
                drawnOnce = true;
            }
        }
    }
    request.progress->setValue(copied);
    // Read once from the folder, so that the list ends as the folder is:
    // deleted copies gone, and files that others put there meanwhile shown
    // (and sent by Auto Upload).
    destination->refresh();
    request.progress->setValue(0);
    busy.release();

    // The staged names in the report show their password masked, as
    // everywhere but in the staging list.
    if (const QList<CopyFailure> failures = run.failures(); !failures.isEmpty()) {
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
