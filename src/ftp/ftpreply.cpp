// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/ftpreply.h"

#include <cstring>

#include <QCoreApplication>
#include <QStringList>

namespace vurn {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "ddd" with a first digit of 1 to 5, the classes of reply the protocol has.
int replyCodeOf(QByteArrayView line)
{
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !isDigit(line[1]) || !isDigit(line[2]))
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

bool FtpReplyReader::feed(QByteArrayView bytes)
{
    if (hasError())
        return false;
    if (std::memchr(bytes.data(), '\0', size_t(bytes.size())) != nullptr) {
        // Replies finished before the NUL still count; the NUL itself ends the stream.
        const qsizetype nul = bytes.indexOf('\0');
        feed(bytes.first(nul));
        return fail(QCoreApplication::translate("vurn::FtpReplyReader", "The server sent a NUL byte in a reply"));
    }

    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            m_partial.append(bytes);
            // A CR may still be waiting for its LF, so allow one byte more.
            if (m_partial.size() > MaxLineLength + 1)
                return fail(QCoreApplication::translate("vurn::FtpReplyReader", "The server sent a reply line longer than %1 bytes")
                                .arg(MaxLineLength));
            return true;
        }
        QByteArrayView line = bytes.first(end);
        bytes = bytes.sliced(end + 1);
        bool ok;
        if (m_partial.isEmpty()) {
            ok = takeLine(line);
        } else {
            m_partial.append(line);
            ok = takeLine(m_partial);
            m_partial.clear();
        }
        if (!ok)
            return false;
    }
    return true;
}

bool FtpReplyReader::takeLine(QByteArrayView line)
{
    const qsizetype received = line.size() + 1;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > MaxLineLength)
        return fail(QCoreApplication::translate("vurn::FtpReplyReader", "The server sent a reply line longer than %1 bytes").arg(MaxLineLength));

    m_replyLength += received;
    if (m_replyLength > MaxReplyLength)
        return fail(QCoreApplication::translate("vurn::FtpReplyReader", "The server sent a reply longer than %1 bytes").arg(MaxReplyLength));

    const int code = replyCodeOf(line);
    // A code is followed by a blank, by "-" when more lines come, or by nothing.
    const char separator = code != 0 && line.size() > 3 ? line[3] : ' ';
    if (m_code == 0) {
        if (code == 0 || (separator != ' ' && separator != '-'))
            return fail(QCoreApplication::translate("vurn::FtpReplyReader", "The server sent a line that is no reply: \"%1\"")
                            .arg(QString::fromUtf8(line.first(qMin<qsizetype>(line.size(), 80)))));
        m_lines.append(line.toByteArray());
        if (separator == '-') {
            m_code = code;
            return true;
        }
    } else {
        m_lines.append(line.toByteArray());
        // Lines inside a multi-line reply may hold anything, digits first included;
        // only the same code followed by a blank closes it.
        if (code != m_code || separator != ' ')
            return true;
    }

    FtpReply reply;
    reply.code = code;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            reply.text += QLatin1Char('\n');
        reply.text += QString::fromUtf8(m_lines.at(i));
    }
    m_ready.append(std::move(reply));
    m_lines.clear();
    m_code = 0;
    m_replyLength = 0;
    return true;
}

FtpReply FtpReplyReader::takeReply()
{
    if (m_ready.isEmpty())
        return {};
    return m_ready.takeFirst();
}

bool FtpReplyReader::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
    m_partial.clear();
    m_lines.clear();
    return false;
}

Error::Kind refusalKind(const FtpReply &reply)
{
    if (reply.code < 400 || reply.code >= 500)
        return Error::Kind::Refused;
    // "Connection closed; transfer aborted": the data connection broke.
    if (reply.code == 426)
        return Error::Kind::ConnectionLost;
    // "Insufficient storage" is for now unless the server says its disk or
    // the user's quota is full, which waiting does not cure.
    if (reply.code == 452) {
        static const QStringList full{QStringLiteral("full"), QStringLiteral("quota"), QStringLiteral("no space"),
                                      QStringLiteral("space left")};
        for (const QString &word : full) {
            if (reply.text.contains(word, Qt::CaseInsensitive))
                return Error::Kind::Refused;
        }
    }
    return Error::Kind::RefusedForNow;
}

void FtpReplyReader::reset()
{
    m_partial.clear();
    m_lines.clear();
    m_code = 0;
    m_replyLength = 0;
    m_ready.clear();
    m_error.clear();
}

} // namespace vurn
