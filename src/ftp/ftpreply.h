// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vurn {

// One complete answer of an FTP server.
struct FtpReply
{
    int code = 0;
    // Every line of the reply as the server sent it, codes included, without
    // the line ends; the lines of a multi-line reply are joined with "\n".
    QString text;

    bool isPreliminary() const { return code >= 100 && code < 200; }
    bool isPositive() const { return code >= 200 && code < 300; }
    bool isIntermediate() const { return code >= 300 && code < 400; }
    bool isNegative() const { return code >= 400; }
};

// The kind of failure a negative reply gives: for now (4xx) or for good.
Error::Kind refusalKind(const FtpReply &reply);

// Cuts the byte stream of an FTP control connection into replies. Bytes may
// arrive in any pieces: a reply split across reads, several in one read, lines
// ended by CR LF or by a bare LF. A multi-line reply opens with "ddd-" and runs
// up to the line that starts with the same code and a blank.
//
// A server that breaks the limits below, or sends a NUL byte, is taken as
// broken or hostile: the reader stops for good and reports why. Replies that
// were complete before the fault stay available.
class FtpReplyReader
{
public:
    static constexpr qsizetype MaxLineLength = 8 * 1024;
    static constexpr qsizetype MaxReplyLength = 64 * 1024;

    // Returns false once the stream has broken a rule (now or earlier).
    bool feed(QByteArrayView bytes);

    bool hasReply() const { return !m_ready.isEmpty(); }
    // Bytes of a reply that has not ended yet.
    bool hasPartial() const { return !m_partial.isEmpty() || !m_lines.isEmpty(); }
    FtpReply takeReply();

    bool hasError() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // Forgets everything: for a new connection.
    void reset();

private:
    bool takeLine(QByteArrayView line);
    bool fail(const QString &why);

    QByteArray m_partial;
    QList<QByteArray> m_lines;
    int m_code = 0;
    qsizetype m_replyLength = 0;
    QList<FtpReply> m_ready;
    QString m_error;
};

} // namespace vurn
