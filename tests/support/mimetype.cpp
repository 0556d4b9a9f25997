// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/mimetype.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace vurn::test {

namespace {

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

bool registersFileSetType(const QString &packagesFolder)
{
    if (QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
        qWarning("update-mime-database is missing (debian-packages-test.txt lists its package)");
        return false;
    }
    QTemporaryDir database;
    const QDir packages(packagesFolder);
    const QStringList files = packages.entryList({"*.xml"}, QDir::Files);
    if (files.isEmpty() || !QDir(database.path()).mkdir("packages")) {
        qWarning("no MIME package file in %s", qPrintable(packagesFolder));
        return false;
    }
    for (const QString &file : files) {
        if (!QFile::copy(packages.filePath(file), database.filePath("packages/" + file)))
            return false;
    }
    QProcess update;
    update.setProcessChannelMode(QProcess::MergedChannels);
    update.start("update-mime-database", {database.path()});
    // It ends with status 0 even when it cannot read a file, and says so.
    const bool ended = update.waitForFinished(60000) && update.exitStatus() == QProcess::NormalExit
                       && update.exitCode() == 0;
    const QString said = QString::fromLocal8Bit(update.readAll());
    const QString globs = readText(database.filePath("globs2"));
    const QString type = readText(database.filePath(FileSetMimeType + ".xml"));
    const bool good = ended && !said.contains("Failed") && !said.contains("error")
                      && globs.contains(":" + FileSetMimeType + ":*.vurn\n")
                      && type.contains("<comment>vurn FileSet</comment>") && type.contains("<icon name=\"vurn\"/>")
                      && type.contains("<sub-class-of type=\"text/plain\"/>");
    if (!good)
        qWarning("update-mime-database %s said:\n%s\nglobs2:\n%s\n%s.xml:\n%s", qPrintable(packagesFolder),
                 qPrintable(said), qPrintable(globs), qPrintable(FileSetMimeType), qPrintable(type));
    return good;
}

} // namespace vurn::test
