// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/serverfeatures.h"

#include <QStringList>

#include <utility>

namespace vurn {

void ServerFeatures::read(const FtpReply &reply)
{
    if (reply.code != 211)
        return;
    answered = true;
    const QStringList lines = reply.text.split(u'\n');
    for (const QString &line : lines) {
        // Feature lines begin with a blank; the first and last carry the code.
        if (!line.startsWith(u' '))
            continue;
        const QString feature = line.trimmed();
        const QString name = feature.section(u' ', 0, 0).toUpper();
        const QString rest = feature.section(u' ', 1).trimmed();
        if (name == u"REST" && rest.compare(u"STREAM", Qt::CaseInsensitive) == 0) {
            restStream = true;
        } else if (name == u"HASH") {
            for (const QString &algorithm : rest.split(u';', Qt::SkipEmptyParts)) {
                QByteArray word = algorithm.trimmed().toUpper().toLatin1();
                if (word.endsWith('*')) {
                    word.chop(1);
                    hashSelected = word;
                }
                hashes.append(word);
            }
        } else if (name == u"XCRC") {
            xcrc = true;
        } else if (name == u"XMD5") {
            xmd5 = true;
        } else if (name == u"XSHA1") {
            xsha1 = true;
        }
    }
}

std::optional<ServerFeatures::DigestCommand> ServerFeatures::digestCommand() const
{
    struct Known {
        QByteArray name;
        FileDigest::Algorithm algorithm;
        int length;
    };
    static const QList<Known> known{{"SHA-256", FileDigest::Algorithm::Sha256, 64},
                                    {"SHA-512", FileDigest::Algorithm::Sha512, 128},
                                    {"SHA-1", FileDigest::Algorithm::Sha1, 40},
                                    {"MD5", FileDigest::Algorithm::Md5, 32},
                                    {"CRC32", FileDigest::Algorithm::Crc32, 8}};
    // HASH with the algorithm the server has selected costs no OPTS.
    for (const Known &k : known) {
        if (hashSelected == k.name)
            return DigestCommand{QByteArrayLiteral("HASH"), QByteArray(), k.algorithm, k.length};
    }
    const std::pair<bool, Known> extended[] = {{xsha1, {"XSHA1", FileDigest::Algorithm::Sha1, 40}},
                                               {xmd5, {"XMD5", FileDigest::Algorithm::Md5, 32}},
                                               {xcrc, {"XCRC", FileDigest::Algorithm::Crc32, 8}}};
    for (const auto &[offered, k] : extended) {
        if (offered)
            return DigestCommand{k.name, QByteArray(), k.algorithm, k.length};
    }
    for (const Known &k : known) {
        if (hashes.contains(k.name))
            return DigestCommand{QByteArrayLiteral("HASH"), k.name, k.algorithm, k.length};
    }
    return std::nullopt;
}

QByteArray digestInReply(const FtpReply &reply, int length)
{
    if (!reply.isPositive())
        return QByteArray();
    // "213 SHA-256 0-49 <digest> name" for HASH, the digest alone (or
    // with the name) for the others: the word of the digest's length.
    const QString last = reply.text.section(u'\n', -1).mid(4);
    for (const QString &word : last.split(u' ', Qt::SkipEmptyParts)) {
        const QByteArray bytes = word.toLatin1().toLower();
        bool hex = bytes.size() == length;
        for (const char c : bytes)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (hex)
            return bytes;
    }
    return QByteArray();
}

} // namespace vurn
