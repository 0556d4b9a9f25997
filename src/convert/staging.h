// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "core/stagedcopies.h"
#include "core/uniquefd.h"

#include <QByteArray>
#include <QFile>
#include <QHash>

#include <QList>
#include <QString>
#include <QStringList>

namespace vurn {

// The name a source entry takes before the member fields are added: lower
// case, and "htm" at the very end becomes "html" for index.htm always and for
// every name when Auto Rename HTM is on.
QString targetName(const QString &entry, bool autoRenameHtm);
// The same rule on a name's bytes. A name that is UTF-8 is lower-cased as
// text; in any other name only the ASCII letters are, and every other byte is
// kept as it is.
QByteArray rawTargetName(QByteArrayView rawEntry, bool autoRenameHtm);

// target name "." member "." password, nothing escaped.
QString stagedName(const QString &entry, const QString &member, const QString &password,
                   bool autoRenameHtm);
QByteArray rawStagedName(QByteArrayView rawEntry, const QString &member, const QString &password,
                      bool autoRenameHtm);

// Fails, saying why, when these member fields cannot name a file in the
// staging folder ("/" would reach outside it, NUL ends the name early).
Status checkMemberFields(const QString &member, const QString &password);

// Copies one regular file to targetPath with the kernel's own copy, keeping
// the source's modification time; a file or link of that name is replaced in
// one step, never written through. On failure no partial copy stays behind,
// an earlier copy stays as it was, and the error says why.
Status stageFile(const QString &sourcePath, const QString &targetPath);

// Stages many entries of one source folder into one staging folder, opening
// both folders once. Failures are collected, never fatal to the run:
// - two entries of one run that stage to the same name: the first is copied,
//   the later ones are not;
// - an entry that is a link to a file outside the source folder is not
//   copied, so that a planted link cannot publish any file the user can read;
//   links to files inside the source folder are followed.
class Stager
{
public:
    Stager(const QString &sourceFolder, const QString &stagingFolder, const QString &member,
           const QString &password, bool autoRenameHtm);
    ~Stager();
    Stager(const Stager &) = delete;
    Stager &operator=(const Stager &) = delete;

    // Stages the entry of these bytes; the staged name as bytes, or the
    // failure, which is also recorded.
    Result<QByteArray> stage(const QByteArray &rawEntry);

    const QList<CopyFailure> &failures() const { return m_failures; }

    // The steps of stage() for a run that stages on several threads and
    // keeps the first-come rule itself; they record nothing, and nameFor and
    // copy may run on several threads at once.
    // The name the entry stages to, or why it cannot be staged at all.
    Result<QByteArray> nameFor(const QByteArray &rawEntry) const;
    // Copies the entry to the name nameFor() gave it, refusing a link that
    // leads out of the source folder.
    Status copy(const QByteArray &rawEntry, const QByteArray &name) const;
    // Why an entry is not copied whose name rival took earlier in the run.
    static QString collision(const QByteArray &name, const QByteArray &rival);

private:
    Result<QByteArray> fail(const QByteArray &rawEntry, const QString &reason);
    Status checkLink(const QByteArray &rawEntry) const;

    QByteArray m_suffix; // "." member "." password
    bool m_autoRename;
    UniqueFd m_sourceDir;
    UniqueFd m_stagingDir;
    QByteArray m_sourceReal;
    QString m_sourceProblem;
    QString m_stagingProblem;
    QList<CopyFailure> m_failures;
    // Staged name -> the entry that took it in this run.
    QHash<QByteArray, QByteArray> m_takenBy;
};

// The text of the one message box that ends a run with failures: each file and
// why, the first ones only when there are many. Empty when nothing failed.
QString failureReport(const QList<CopyFailure> &failures);

// How file contents move from one descriptor to the other. The kernel's own
// copy is tried first and the others only when the kernel refuses it; the
// choice is open so that each path can be exercised.
enum class CopyMethod { Kernel, Sendfile, ReadWrite };

// Copies the first size bytes of a regular file into a new, empty one, both
// descriptors freshly opened, starting with the given method and falling back
// to the next when a method is not supported. The error carries the errno
// value's text.
Status copyFileContents(int fromFd, int toFd, qint64 size, CopyMethod first = CopyMethod::Kernel);

} // namespace vurn
