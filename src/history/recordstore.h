// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "history/filefacts.h"
#include "history/serverkey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class QSqlQuery;

namespace vurn {

// One row of the record: a file as it was sent to a server.
struct RecordRow {
    ServerKey server;
    QString stagedName;
    RecordedFile file;
};

// The upload record itself, used from one thread only (Qt's database
// connections belong to the thread that made them). Every write is
// committed before it returns, so whatever was recorded before a crash
// stays recorded.
//
// A staged name carries the member password, so the record keeps no name:
// each row is filed under a keyed digest of its name (BLAKE2b, under a key
// derived from the key file the password is protected with), which tells
// nothing of the password to whoever reads the file without the key, and
// keeps apart names that differ only in their password. A record of the
// earliest form, which kept the names themselves, is converted as it is
// opened, and the names are wiped from the file.
//
// Each row says which digest of the file's content it holds (see
// filehash.h): rows written before XXH3 hold BLAKE2b and keep it until
// their file is compared by content or sent again.
class RecordStore
{
public:
    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // uploads.sqlite in the state folder.
    static QString defaultPath();

    // Opens the record at path, making it where there is none; its folder
    // is made private (0700) and so are the record and the database's files
    // beside it (0600). A record that cannot be read is renamed out of the
    // way, never deleted, and a new one begun. The text returned is what the
    // user is to be told: that the record was set aside, or that some of it
    // stays open to others (once in a run); empty when all is well. Fails
    // only when no record can be kept there at all.
    Result<QString> open(const QString &path);
    bool isOpen() const;
    void close();

    // The key a staged name is filed under, from the name's UTF-8, once the
    // record is open. Safe to call from several threads at once.
    static constexpr int NameKeyBytes = 16;
    QByteArray nameKey(QByteArrayView utf8Name) const;
    void nameKey(QByteArrayView utf8Name, char (&key)[NameKeyBytes]) const;

    Result<std::optional<RecordedFile>> find(const ServerKey &server, const QString &stagedName);
    // The size and time of every file recorded for the server, by the key
    // of its name: one read for a whole session's files instead of one per
    // file. The hashes stay behind; find() reads one where it is needed.
    Result<QHash<QByteArray, FileFacts>> findAll(const ServerKey &server);
    // A number that moves on whenever another connection (another run of the
    // program) has committed to the record since this one last looked; the
    // record's own writes leave it as it was.
    Result<qint64> changeCount();
    // The server of the latest upload recorded, if any.
    Result<std::optional<ServerKey>> lastServer();
    Status put(const ServerKey &server, const QString &stagedName, const RecordedFile &file);
    Status put(const RecordRow &row);

private:
    // Why a record could not be opened, and whether that is for want of a
    // readable record (which is then set aside) or of something else.
    struct OpenFailure {
        QString why;
        bool unreadable = true;
    };
    tl::expected<void, OpenFailure> openAt(const QString &path);
    Status connect(const QString &path, bool readOnly);
    // The schema version of a readable record, 0 for an empty file.
    Result<int> inspect();
    tl::expected<void, OpenFailure> prepare(int version);
    // Files every row of the earliest form under the key of its name and
    // wipes the names from the file.
    Status convertNames();
    // Rows of the form before say which digest they hold: BLAKE2b, all of them.
    Status addDigestColumn();
    // The rows part of it, in the caller's transaction.
    Status fileRowsUnderKeys();
    Result<QString> setAside(const QString &path, const QString &why);
    // One row into the transaction under way; its failure's reason.
    std::optional<QString> upsert(const RecordRow &row);

    QString m_connection;
    QByteArray m_key;
    // Prepared once per opening: a file's check or row then costs no new
    // statement.
    std::unique_ptr<QSqlQuery> m_select;
    std::unique_ptr<QSqlQuery> m_upsert;
};

} // namespace vurn
