// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "convert/staging.h"
#include "convert/stagingrun.h"
#include "core/member.h"
#include "core/result.h"
#include "core/stagedcopies.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace vurn {

// What Convert works with, whoever starts it: the member values that make
// the staged names, both folders and the toggles.
struct ConvertSettings {
    Member member;
    QString sourceFolder;
    QString stagingFolder;
    bool deleteBeforeConvert = false;
    bool autoRenameHtm = false;
};

// One Convert as the main window and the command line both run it, step by
// step, so that each shows the steps its own way: check(), then
// deleteStagedCopies(), then stage() and next() until it gives nothing, then
// failures().
class ConvertRun
{
public:
    explicit ConvertRun(ConvertSettings settings);
    ~ConvertRun();
    ConvertRun(const ConvertRun &) = delete;
    ConvertRun &operator=(const ConvertRun &) = delete;

    // Member fields that cannot be part of a file name would fail every copy
    // or reach outside the staging folder; staged copies among the user's own
    // files, and Delete Before Convert deleting those of them that end like
    // staged copies, would lose data. Either fails the run before anything
    // is touched, saying why.
    Status check() const;
    // Delete Before Convert, when it is on: this member's staged copies in
    // the staging folder go. The names deleted.
    QStringList deleteStagedCopies();
    // Starts copying the source entries of these bytes; the copies run on
    // worker threads while the caller waits in next().
    void stage(QList<QByteArray> entries);
    // Waits for at least one more copy and hands over every outcome ready;
    // empty once all are in.
    std::vector<StagingOutcome> next();
    // Lets the copies under way end and starts no more; next() then gives
    // nothing.
    void cancel();
    // What could not be deleted or staged, and why, with the password
    // masked in the staged names (a collision names two).
    QList<CopyFailure> failures() const;

private:
    ConvertSettings m_settings;
    QList<CopyFailure> m_deleteFailures;
    std::unique_ptr<Stager> m_stager;
    std::unique_ptr<StagingRun> m_run;
    QList<CopyFailure> m_stagingFailures;
};

} // namespace vurn
