#pragma once

#include "core/stagedcopies.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vurn {

// The name a source entry takes before the member fields are added: lower
// case, and "htm" at the very end becomes "html" for index.htm always and for
// every name when Auto Rename HTM is on.
QString targetName(const QString &entry, bool autoRenameHtm);

// target name "." member "." password, nothing escaped.
QString stagedName(const QString &entry, const QString &member, const QString &password,
                   bool autoRenameHtm);

// Why these member fields cannot name a file in the staging folder ("/" would
// reach outside it, NUL ends the name early), or nothing when they can.
std::optional<QString> memberNameProblem(const QString &member, const QString &password);

// Copies one regular file to targetPath with the kernel's own copy, keeping
// the source's modification time; a file or link of that name is replaced in
// one step, never written through. On failure no partial copy stays behind,
// an earlier copy stays as it was, and reason says why.
bool stageFile(const QString &sourcePath, const QString &targetPath, QString *reason);

// Stages many entries of one source folder into one staging folder, opening
// both folders once. Failures are collected, never fatal to the run.
class Stager
{
public:
    Stager(const QString &sourceFolder, const QString &stagingFolder, const QString &member,
           const QString &password, bool autoRenameHtm);
    ~Stager();
    Stager(const Stager &) = delete;
    Stager &operator=(const Stager &) = delete;

    // The staged name of the new copy, or nothing when it failed (then the
    // failure is recorded).
    std::optional<QString> stage(const QString &entry);

    const QList<CopyFailure> &failures() const { return m_failures; }

private:
    QString m_member;
    QString m_password;
    bool m_autoRename;
    int m_sourceDir = -1;
    int m_stagingDir = -1;
    QString m_sourceProblem;
    QString m_stagingProblem;
    QList<CopyFailure> m_failures;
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
// to the next when a method is not supported. Returns 0 or an errno value.
int copyFileContents(int fromFd, int toFd, qint64 size, CopyMethod first = CopyMethod::Kernel);

} // namespace vurn
