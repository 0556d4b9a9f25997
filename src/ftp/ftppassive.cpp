// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/ftppassive.h"

namespace vurn {

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The reply's own code must not be taken for one of the numbers.
QStringView afterCode(QStringView text)
{
    if (text.size() >= 3 && isDigit(text[0]) && isDigit(text[1]) && isDigit(text[2]))
        return text.sliced(3);
    return text;
}

// Reads up to maxDigits decimal digits at pos; nothing when there are none
// or more than maxDigits follow.
std::optional<int> readNumber(QStringView text, qsizetype &pos, int maxDigits)
{
    int value = 0;
    int digits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        if (++digits > maxDigits)
            return std::nullopt;
        value = value * 10 + (text[pos].unicode() - u'0');
        ++pos;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::optional<quint16> parseEpsvAt(QStringView text, qsizetype pos)
{
    // pos is just past "(": d d d port d ")"
    if (pos + 3 > text.size())
        return std::nullopt;
    const QChar delimiter = text[pos];
    if (delimiter.unicode() < 33 || delimiter.unicode() > 126 || isDigit(delimiter))
        return std::nullopt;
    if (text[pos + 1] != delimiter || text[pos + 2] != delimiter)
        return std::nullopt;
    pos += 3;
    const std::optional<int> port = readNumber(text, pos, 5);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    if (pos + 2 > text.size() || text[pos] != delimiter || text[pos + 1] != u')')
        return std::nullopt;
    return quint16(*port);
}

} // namespace

std::optional<quint16> parseEpsvReply(QStringView replyText)
{
    const QStringView text = afterCode(replyText);
    for (qsizetype open = text.indexOf(u'('); open >= 0; open = text.indexOf(u'(', open + 1)) {
        if (const std::optional<quint16> port = parseEpsvAt(text, open + 1))
            return port;
    }
    return std::nullopt;
}

std::optional<PassiveEndpoint> parsePasvReply(QStringView replyText)
{
    const QStringView text = afterCode(replyText);
    qsizetype pos = 0;
    while (pos < text.size() && !isDigit(text[pos]))
        ++pos;
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != u',')
                return std::nullopt;
            ++pos;
        }
        const std::optional<int> number = readNumber(text, pos, 3);
        if (!number || *number > 255)
            return std::nullopt;
        numbers[i] = *number;
    }
    // A seventh number means the reply does not hold a list of six.
    if (pos < text.size() && (isDigit(text[pos]) || text[pos] == u','))
        return std::nullopt;
    PassiveEndpoint endpoint;
    endpoint.address = QHostAddress(quint32(numbers[0]) << 24 | quint32(numbers[1]) << 16
                                    | quint32(numbers[2]) << 8 | quint32(numbers[3]));
    endpoint.port = quint16(numbers[4] * 256 + numbers[5]);
    if (endpoint.port == 0)
        return std::nullopt;
    return endpoint;
}

} // namespace vurn
