// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/filestosend.h"

#include "core/containedfile.h"
#include "core/filenames.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace vurn {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("vurn::Upload", text);
}

constexpr int MaxNoticeLines = 20;

// Why a link of the staging folder is not sent; empty when it may be.
QString refusal(const char *path)
{
    const auto opened = openContainedFile(path);
    if (opened)
        return {};
    const FileRefusal &why = opened.error();
    switch (why.kind) {
    case FileRefusal::Kind::LinkOutside:
        return tr("is a link to a file outside the staging folder (%1), so it was not sent")
            .arg(displayName(why.target));
    case FileRefusal::Kind::Folder:
        return tr("is a link to a folder, so it was not sent");
    case FileRefusal::Kind::NotRegular:
        return tr("is a link to something other than a regular file, so it was not sent");
    case FileRefusal::Kind::System:
        break;
    }
    return tr("is a link that cannot be followed (%1), so it was not sent")
        .arg(QString::fromLocal8Bit(std::strerror(why.error)));
}

} // namespace

FilesToSend filesToSend(const QString &stagingFolder, const QList<StagingEntry> &entries)
{
    const QByteArray folder = QFile::encodeName(stagingFolder);
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    FilesToSend toSend;
    QList<QByteArrayView> names;
    names.reserve(entries.size());
    for (const StagingEntry &entry : entries) {
        if (entry.link) {
            const QString why = refusal((prefix + entry.name.toByteArray()).constData());
            if (!why.isEmpty()) {
                toSend.leftOut.append({displayName(entry.name), why});
                continue;
            }
        }
        names.append(entry.name);
    }
    toSend.files = StagedFile::inFolder(folder, names);
    return toSend;
}

QString leftOutNotice(const QList<CopyFailure> &leftOut)
{
    const qsizetype count = leftOut.size();
    if (count == 0)
        return {};
    QString text = count == 1 ? tr("Upload left out one file:") : tr("Upload left out %1 files:").arg(count);
    text += u"\n\n";
    const qsizetype listed = qMin<qsizetype>(count, MaxNoticeLines);
    for (qsizetype i = 0; i < listed; ++i)
        text += leftOut.at(i).name + QStringLiteral(": ") + leftOut.at(i).reason + u'\n';
    if (count > listed)
        text += tr("...and %1 more.").arg(count - listed) + u'\n';
    text.chop(1);
    return text;
}

} // namespace vurn
