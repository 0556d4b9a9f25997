// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/publish.h"

#include "cli/interruption.h"
#include "cli/reporter.h"
#include "cli/scriptupload.h"
#include "convert/convertrun.h"
#include "core/bytetext.h"
#include "core/filenames.h"
#include "core/settings.h"
#include "core/settingsstore.h"
#include "core/stagedcopies.h"
#include "core/uploadoutcome.h"
#include "core/wildcard.h"
#include "filesets/filesetfile.h"
#include "ftp/serveraddress.h"
#include "history/recordstore.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "upload/connectionpool.h"
#include "upload/filestosend.h"
#include "upload/uploadrun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace vurn {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("vurn::Publish", text);
}

// Every file, as the window's lists show a folder.
const QString AllFiles = QStringLiteral("*.*");

// What a stored text that start-up would ask for reads as.
bool isUnset(const QString &text)
{
    return text.isEmpty() || text == defaults::NeedSetup || text == defaults::NeedSetupDirs;
}

// The settings a run without a window works with, as the window reads them.
struct Stored {
    Member member;
    QString sourceFolder;
    QString stagingFolder;
    QString hostBox;
    QString directory;
    bool deleteBeforeConvert = false;
    bool autoRename = false;
    bool deleteAfterUpload = false;
    bool skipUnchanged = false;
    bool severalConnections = false;
};

// A file of a planned upload for a dry run: its staged name, and whether
// the record may be asked about it as it is in the staging folder now.
struct Planned {
    QByteArray name;
    bool asItIs = true;
};

bool sameFacts(const QByteArray &a, const QByteArray &b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.constData(), &first) == 0 && ::stat(b.constData(), &second) == 0
           && first.st_size == second.st_size && first.st_mtim.tv_sec == second.st_mtim.tv_sec
           && first.st_mtim.tv_nsec == second.st_mtim.tv_nsec;
}

qint64 sizeAt(const QByteArray &path)
{
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 ? qint64(status.st_size) : -1;
}

QByteArray pathIn(const QString &folder, QByteArrayView name)
{
    QByteArray path = QFile::encodeName(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + name.toByteArray();
}

class Publisher
{
public:
    Publisher(const PublishOptions &options, Reporter &reporter, Interruption &interruption)
        : m_options(options), m_reporter(reporter), m_interruption(interruption)
    {
    }

    int run();

private:
    bool interrupted() const { return m_interruption.signalNumber() != 0; }
    // -1 when every setting the run needs is there; otherwise the exit
    // status, the one line that says what to set already told.
    int readSettings();
    Result<FolderListing> listFolder(const QString &folder, const QString &which);
    // The rows of the source listing that the run stages: the FileSet's, or
    // all; -1 as readSettings() has it.
    int chooseEntries(const FolderListing &source, QList<QByteArray> *entries);
    int convert();
    int dryConvert();
    int upload();
    int dryUpload();
    // What a dry run would send, in the order of names: the staging folder
    // as a Convert before it would leave it.
    QList<Planned> plannedFiles(const FilesToSend &toSend) const;
    // For each planned file, its size where the record says the server has
    // it unchanged, else -1.
    QList<qint64> unchangedOnServer(const QList<Planned> &planned);
    int finish(int status);

    const PublishOptions &m_options;
    Reporter &m_reporter;
    Interruption &m_interruption;
    Stored m_stored;
    // What a dry run of Convert would do, for the dry run of Upload after it.
    QSet<QByteArray> m_wouldDelete;
    QHash<QByteArray, QByteArray> m_wouldStage; // staged name -> its source entry
};

int Publisher::run()
{
    if (const int refused = readSettings(); refused >= 0)
        return finish(refused);
    m_reporter.setSecret(m_stored.member.password);
    if (m_options.convert) {
        const int status = m_options.dryRun ? dryConvert() : convert();
        // A half-staged set must not be sent as if it were complete.
        if (status != exitstatus::Done)
            return finish(status);
    }
    if (interrupted())
        return finish(m_interruption.exitStatus());
    if (m_options.upload)
        return finish(m_options.dryRun ? dryUpload() : upload());
    return finish(exitstatus::Done);
}

int Publisher::finish(int status)
{
    m_reporter.event(QStringLiteral("exit"), {{QStringLiteral("status"), status}});
    return status;
}

int Publisher::readSettings()
{
    // Told once, before the password reads as missing: a dry run touches
    // nothing, and so does not set aside a key that is not to be trusted.
    if (!m_options.dryRun) {
        if (const Status password = SettingsStore::checkStoredPassword(); !password) {
            m_reporter.error(tr("The stored password could not be opened: %1. Enter it again under Setup > User "
                                "Info in vurn's window (start vurn without --convert or --upload).")
                                 .arg(password.error().message));
            return exitstatus::Refused;
        }
    }
    m_stored.member.name = settings::readOr(settings::MemberName, defaults::NeedSetup);
    m_stored.member.password = settings::readOr(settings::MemberPassword, defaults::NeedSetup);
    m_stored.member.emailAddress = settings::readOr(settings::EmailAddress, defaults::NeedSetup);
    const QString source = settings::readOr(settings::SourceFolder, defaults::NeedSetup);
    const QString staging = settings::readOr(settings::DestinationFolder, defaults::NeedSetup);
    const QString host = settings::readOr(settings::ServerHost, defaults::NeedSetup);

    // What this run needs, by the dialog that sets it.
    struct Missing {
        QString what;
        QString where;
    };
    QList<Missing> missing;
    const QString userInfo = tr("Setup > User Info");
    const QString directories = tr("Setup > Directories");
    if (isUnset(m_stored.member.name))
        missing.append({tr("member name"), userInfo});
    if (isUnset(m_stored.member.password))
        missing.append({tr("password"), userInfo});
    if (m_options.upload && isUnset(m_stored.member.emailAddress))
        missing.append({tr("e-mail address"), userInfo});
    if (m_options.convert && isUnset(source))
        missing.append({tr("source folder"), directories});
    if (isUnset(staging))
        missing.append({tr("staging folder"), directories});
    if (m_options.upload && isUnset(host))
        missing.append({tr("upload server's host"), tr("Setup > GeoCities Server")});
    if (!missing.isEmpty()) {
        QStringList groups;
        QStringList names;
        for (qsizetype i = 0; i < missing.size(); ++i) {
            names.append(missing.at(i).what);
            if (i + 1 == missing.size() || missing.at(i + 1).where != missing.at(i).where) {
                groups.append(tr("%1 (%2)").arg(names.join(tr(", ")), missing.at(i).where));
                names.clear();
            }
        }
        m_reporter.error((missing.size() == 1 ? tr("Not set: %1. Set it in vurn's window: start vurn without "
                                                   "--convert or --upload.")
                                              : tr("Not set: %1. Set them in vurn's window: start vurn without "
                                                   "--convert or --upload."))
                             .arg(groups.join(tr("; "))));
        return exitstatus::Refused;
    }

    m_stored.sourceFolder = isUnset(source) ? QString() : normalFolder(source);
    m_stored.stagingFolder = normalFolder(staging);
    m_stored.hostBox = host;
    m_stored.directory = settings::read(settings::ServerDirectory);
    m_stored.deleteBeforeConvert = settings::read(settings::DeleteBeforeConvert);
    m_stored.autoRename = settings::read(settings::AutoRename);
    m_stored.deleteAfterUpload = m_options.deleteAfterUpload.value_or(settings::read(settings::DeleteAfterUpload));
    m_stored.skipUnchanged = m_options.skipUnchanged.value_or(settings::read(settings::SkipUnchanged));
    m_stored.severalConnections = settings::read(settings::SeveralConnections);
    return -1;
}

Result<FolderListing> Publisher::listFolder(const QString &folder, const QString &which)
{
    Result<FolderListing> listing = readFolder(folder, AllFiles);
    if (!listing)
        m_reporter.error(tr("%1 Choose another %2 under Setup > Directories in vurn's window.")
                             .arg(listing.error().message, which));
    return listing;
}

int Publisher::chooseEntries(const FolderListing &source, QList<QByteArray> *entries)
{
    QList<int> rows;
    if (m_options.fileSet.isEmpty()) {
        for (qsizetype row = 0; row < source.size(); ++row)
            rows.append(int(row));
    } else {
        QHash<QByteArray, int> rowOfName;
        rowOfName.reserve(source.size());
        for (qsizetype row = source.size() - 1; row >= 0; --row)
            rowOfName.insert(source.raw(row).toByteArray(), int(row));
        const Result<OpenedFileSet> opened =
            openFileSetRows(m_options.fileSet, [&rowOfName](const QList<QByteArrayView> &names) {
                QList<int> found;
                found.reserve(names.size());
                for (const QByteArrayView name : names)
                    found.append(rowOfName.value(name.toByteArray(), -1));
                return found;
            });
        if (!opened) {
            m_reporter.error(opened.error().message);
            return exitstatus::Refused;
        }
        // As the source list's selection: each row once, in the list's order.
        rows = opened->rows;
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        if (rows.isEmpty()) {
            m_reporter.error(tr("The FileSet %1 (%2) names none of the files in the source folder %3, so nothing "
                                "was staged.")
                                 .arg(opened->name, m_options.fileSet, m_stored.sourceFolder));
            return exitstatus::NotAll;
        }
        m_reporter.say(tr("FileSet %1: %2 of the source folder's files").arg(opened->name).arg(rows.size()));
        m_reporter.event(QStringLiteral("fileset"),
                         {{QStringLiteral("name"), opened->name}, {QStringLiteral("files"), int(rows.size())}});
    }
    entries->reserve(rows.size());
    for (const int row : std::as_const(rows))
        entries->append(source.raw(row).toByteArray());
    return -1;
}

int Publisher::convert()
{
    const Result<FolderListing> source = listFolder(m_stored.sourceFolder, tr("source folder"));
    if (!source)
        return exitstatus::Refused;
    if (!listFolder(m_stored.stagingFolder, tr("staging folder")))
        return exitstatus::Refused;
    QList<QByteArray> entries;
    if (const int refused = chooseEntries(*source, &entries); refused >= 0)
        return refused;

    QElapsedTimer clock;
    clock.start();
    ConvertRun run({m_stored.member, m_stored.sourceFolder, m_stored.stagingFolder, m_stored.deleteBeforeConvert,
                    m_stored.autoRename});
    if (const Status checked = run.check(); !checked) {
        m_reporter.error(checked.error().message);
        return exitstatus::Refused;
    }
    const QStringList deleted = run.deleteStagedCopies();
    if (!deleted.isEmpty()) {
        m_reporter.say(deleted.size() == 1 ? tr("Delete Before Convert deleted 1 staged copy")
                                            : tr("Delete Before Convert deleted %1 staged copies").arg(deleted.size()));
        for (const QString &name : deleted)
            m_reporter.event(QStringLiteral("deleted"), {{QStringLiteral("name"), name}});
    }

    const qsizetype total = entries.size();
    const QList<QByteArray> sources = entries;
    run.stage(std::move(entries));
    int staged = 0;
    int done = 0;
    QElapsedTimer sinceDrawn;
    for (auto outcomes = run.next(); !outcomes.empty(); outcomes = run.next()) {
        for (const StagingOutcome &outcome : outcomes) {
            ++done;
            if (!outcome.staged)
                continue;
            ++staged;
            const QString from = displayName(sources.at(outcome.index));
            const QString name = displayName(*outcome.staged);
            m_reporter.line(tr("staged %1 as %2").arg(from, name));
            m_reporter.event(QStringLiteral("staged"), {{QStringLiteral("source"), from}, {QStringLiteral("name"), name}});
        }
        if (m_reporter.drawsBar() && (!sinceDrawn.isValid() || sinceDrawn.elapsed() >= 100)) {
            m_reporter.bar(tr("Staging %1/%2 files").arg(done).arg(total));
            sinceDrawn.start();
        }
        if (interrupted()) {
            run.cancel();
            break;
        }
    }
    m_reporter.endBar();

    const QList<CopyFailure> failures = run.failures();
    for (const CopyFailure &failure : failures) {
        m_reporter.error(tr("%1: %2").arg(failure.name, failure.reason));
        m_reporter.event(QStringLiteral("not-staged"),
                         {{QStringLiteral("name"), failure.name}, {QStringLiteral("reason"), failure.reason}});
    }
    if (interrupted())
        m_reporter.error(tr("Stopped: %1 of %2 files staged").arg(staged).arg(total));
    m_reporter.say(tr("%1 staged, %2 failed in %3")
                       .arg(staged)
                       .arg(failures.size())
                       .arg(durationText(clock.elapsed())));
    m_reporter.event(QStringLiteral("convert-done"), {{QStringLiteral("staged"), staged},
                                                      {QStringLiteral("failed"), int(failures.size())},
                                                      {QStringLiteral("deleted"), int(deleted.size())},
                                                      {QStringLiteral("ms"), clock.elapsed()}});
    if (interrupted())
        return m_interruption.exitStatus();
    return failures.isEmpty() ? exitstatus::Done : exitstatus::NotAll;
}

int Publisher::dryConvert()
{
    const Result<FolderListing> source = listFolder(m_stored.sourceFolder, tr("source folder"));
    if (!source)
        return exitstatus::Refused;
    const Result<FolderListing> staging = listFolder(m_stored.stagingFolder, tr("staging folder"));
    if (!staging)
        return exitstatus::Refused;
    QList<QByteArray> entries;
    if (const int refused = chooseEntries(*source, &entries); refused >= 0)
        return refused;
    const ConvertRun run({m_stored.member, m_stored.sourceFolder, m_stored.stagingFolder,
                          m_stored.deleteBeforeConvert, m_stored.autoRename});
    if (const Status checked = run.check(); !checked) {
        m_reporter.error(checked.error().message);
        return exitstatus::Refused;
    }
    const Member &member = m_stored.member;
    if (m_stored.deleteBeforeConvert) {
        for (qsizetype row = 0; row < staging->size(); ++row) {
            const QString name = staging->display().at(row);
            if (staging->isLink(row) || !isStagedCopy(name, member.name, member.password))
                continue;
            m_wouldDelete.insert(staging->raw(row).toByteArray());
            m_reporter.line(tr("would delete %1").arg(name));
            m_reporter.event(QStringLiteral("would-delete"), {{QStringLiteral("name"), name}});
        }
    }
    // The names the copies would take, by the stager's own rule; of two
    // entries that take one name, the first.
    const Stager stager(m_stored.sourceFolder, m_stored.stagingFolder, member.name, member.password,
                        m_stored.autoRename);
    int failed = 0;
    for (const QByteArray &entry : std::as_const(entries)) {
        const QString from = displayName(entry);
        const Result<QByteArray> name = stager.nameFor(entry);
        QString why;
        if (!name)
            why = name.error().message;
        else if (const auto rival = m_wouldStage.constFind(*name); rival != m_wouldStage.constEnd())
            why = Stager::collision(*name, *rival);
        if (!why.isEmpty()) {
            ++failed;
            m_reporter.error(tr("would not stage %1: %2").arg(from, why));
            m_reporter.event(QStringLiteral("would-not-stage"),
                             {{QStringLiteral("source"), from}, {QStringLiteral("reason"), why}});
            continue;
        }
        m_wouldStage.insert(*name, entry);
        m_reporter.line(tr("would stage %1 as %2").arg(from, displayName(*name)));
        m_reporter.event(QStringLiteral("would-stage"),
                         {{QStringLiteral("source"), from}, {QStringLiteral("name"), displayName(*name)}});
    }
    m_reporter.say(tr("Dry run: would stage %1, %2 would fail, would delete %3 first; nothing was touched")
                       .arg(m_wouldStage.size())
                       .arg(failed)
                       .arg(m_wouldDelete.size()));
    m_reporter.event(QStringLiteral("dry-convert-done"), {{QStringLiteral("staged"), int(m_wouldStage.size())},
                                                          {QStringLiteral("failed"), failed},
                                                          {QStringLiteral("deleted"), int(m_wouldDelete.size())}});
    return failed == 0 ? exitstatus::Done : exitstatus::NotAll;
}

int Publisher::upload()
{
    const Result<FolderListing> listing = listFolder(m_stored.stagingFolder, tr("staging folder"));
    if (!listing)
        return exitstatus::Refused;
    QList<StagingEntry> entries;
    entries.reserve(listing->size());
    for (qsizetype row = 0; row < listing->size(); ++row)
        entries.append({listing->raw(row), listing->isLink(row)});
    const FilesToSend toSend = filesToSend(m_stored.stagingFolder, entries);

    // The window's record and log, for this run.
    auto record = std::make_unique<UploadRecord>(RecordStore::defaultPath());
    QObject::connect(record.get(), &UploadRecord::notice, record.get(),
                     [this](const QString &message) { m_reporter.error(message); });
    auto log = std::make_unique<TransferLog>(TransferLog::defaultPath(), TransferLog::RotateBytes);
    QObject::connect(log.get(), &TransferLog::failed, log.get(),
                     [this](const QString &message) { m_reporter.error(message); });

    UploadSettings settings;
    settings.member = m_stored.member;
    settings.hostBox = m_stored.hostBox;
    settings.directory = m_stored.directory;
    settings.sourceFolder = m_stored.sourceFolder;
    settings.stagingFolder = m_stored.stagingFolder;
    settings.deleteAfterUpload = m_stored.deleteAfterUpload;
    settings.skipUnchanged = m_stored.skipUnchanged;
    settings.connections = m_options.connections.value_or(
        m_stored.severalConnections ? int(ConnectionPool::MostConnections) : 1);
    settings.retries = settings::read(settings::Retries);
    settings.record = record.get();
    settings.log = log.get();
    int status = exitstatus::Done;
    {
        ScriptUpload upload(settings, m_options, &m_reporter, &m_interruption);
        status = upload.send(toSend);
    }
    if (const Status flushed = log->flush(); !flushed)
        m_reporter.error(flushed.error().message);
    return status;
}

QList<Planned> Publisher::plannedFiles(const FilesToSend &toSend) const
{
    const QString &folder = m_stored.stagingFolder;
    QList<Planned> planned;
    for (const StagedFile &file : toSend.files)
        planned.append({file.stagedName().toByteArray(), true});
    for (auto it = m_wouldStage.cbegin(); it != m_wouldStage.cend(); ++it) {
        // A copy made again of an unchanged source file is what is there
        // now, its time kept: the record can judge the one there.
        const QByteArray copy = pathIn(folder, it.key());
        const QByteArray original = pathIn(m_stored.sourceFolder, it.value());
        planned.append({it.key(), sameFacts(copy, original)});
    }
    std::sort(planned.begin(), planned.end(), [](const Planned &a, const Planned &b) {
        return fileNameLess(displayName(a.name), displayName(b.name));
    });
    return planned;
}

QList<qint64> Publisher::unchangedOnServer(const QList<Planned> &planned)
{
    QList<qint64> unchanged(planned.size(), -1);
    const QString recordPath = RecordStore::defaultPath();
    const Result<ServerAddress> server = parseServerAddress(m_stored.hostBox);
    if (!m_stored.skipUnchanged || !server || !QFile::exists(recordPath))
        return unchanged;
    QList<QByteArrayView> names;
    QList<qsizetype> places;
    for (qsizetype i = 0; i < planned.size(); ++i) {
        if (planned.at(i).asItIs) {
            names.append(planned.at(i).name);
            places.append(i);
        }
    }
    if (names.isEmpty())
        return unchanged;
    UploadRecord record(recordPath);
    QObject::connect(&record, &UploadRecord::notice, &record,
                     [this](const QString &message) { m_reporter.error(message); });
    QEventLoop wait;
    quint64 ticket = 0;
    QObject::connect(&record, &UploadRecord::checkedAll, &wait, [&](quint64 answered, const QList<qint64> &sizes) {
        if (answered != ticket)
            return;
        for (qsizetype i = 0; i < sizes.size() && i < places.size(); ++i)
            unchanged[places.at(i)] = sizes.at(i);
        wait.quit();
    });
    ticket = record.checkAll({server->host, server->port, m_stored.directory},
                             StagedFile::inFolder(QFile::encodeName(m_stored.stagingFolder), names));
    record.handOver();
    wait.exec();
    return unchanged;
}

int Publisher::dryUpload()
{
    const Result<FolderListing> listing = listFolder(m_stored.stagingFolder, tr("staging folder"));
    if (!listing)
        return exitstatus::Refused;
    const QString &folder = m_stored.stagingFolder;

    QList<StagingEntry> present;
    for (qsizetype row = 0; row < listing->size(); ++row) {
        const QByteArray name = listing->raw(row).toByteArray();
        if (m_wouldDelete.contains(name) || m_wouldStage.contains(name))
            continue;
        present.append({listing->raw(row), listing->isLink(row)});
    }
    const FilesToSend toSend = filesToSend(folder, present);
    const QList<Planned> planned = plannedFiles(toSend);
    for (const CopyFailure &left : toSend.leftOut) {
        m_reporter.error(tr("would leave out %1: %2").arg(left.name, left.reason));
        m_reporter.event(QStringLiteral("would-leave-out"),
                         {{QStringLiteral("name"), left.name}, {QStringLiteral("reason"), left.reason}});
    }
    // Skip Unchanged Files asks the record, where there is one to ask.
    const QList<qint64> unchanged = unchangedOnServer(planned);

    int sending = 0;
    int skipping = 0;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < planned.size(); ++i) {
        const QString name = displayName(planned.at(i).name);
        if (unchanged.at(i) >= 0) {
            ++skipping;
            m_reporter.line(tr("would skip %1 (unchanged)").arg(name));
            m_reporter.event(QStringLiteral("would-skip"), {{QStringLiteral("name"), name}});
            continue;
        }
        ++sending;
        const auto source = m_wouldStage.constFind(planned.at(i).name);
        const qint64 size = sizeAt(source != m_wouldStage.cend() ? pathIn(m_stored.sourceFolder, *source)
                                                                 : pathIn(folder, planned.at(i).name));
        bytes += qMax<qint64>(0, size);
        m_reporter.line(tr("would send %1 (%2)").arg(name, byteText(qMax<qint64>(0, size))));
        m_reporter.event(QStringLiteral("would-send"), {{QStringLiteral("name"), name}, {QStringLiteral("bytes"), size}});
    }
    int deleting = 0;
    if (m_stored.deleteAfterUpload) {
        for (const Planned &file : std::as_const(planned)) {
            if (isStagedCopy(displayName(file.name), m_stored.member.name, m_stored.member.password))
                ++deleting;
        }
    }
    m_reporter.say(tr("Dry run: would send %1 (%2) to %3, skip %4 unchanged, then delete %5 staged copies; "
                      "nothing was sent")
                       .arg(sending)
                       .arg(byteText(bytes), m_stored.hostBox)
                       .arg(skipping)
                       .arg(deleting));
    m_reporter.event(QStringLiteral("dry-upload-done"), {{QStringLiteral("sent"), sending},
                                                         {QStringLiteral("bytes"), bytes},
                                                         {QStringLiteral("skipped"), skipping},
                                                         {QStringLiteral("deleted"), deleting}});
    // Delete After Upload in the source folder is refused before anything
    // is sent.
    if (const Status folders = checkStagingFolderForUpload(m_stored.sourceFolder, m_stored.stagingFolder,
                                                           m_stored.deleteAfterUpload);
        !folders) {
        m_reporter.error(folders.error().message);
        return exitstatus::Refused;
    }
    return toSend.leftOut.isEmpty() ? exitstatus::Done : exitstatus::NotAll;
}

} // namespace

int publish(const PublishOptions &options)
{
    Reporter reporter(options.quiet, options.json);
    Interruption interruption;
    return Publisher(options, reporter, interruption).run();
}

} // namespace vurn
