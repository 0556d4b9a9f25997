// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the bytes of a control connection to the reply reader twice, whole and
// cut into pieces, and checks that both readers agree and keep their limits.
//
// Input: byte 0 holds the number of cuts (low 3 bits) and how many times the
// rest is repeated (high 5 bits, so that the line and reply limits are within
// reach of short inputs); then two bytes per cut give its place in the stream.

#include "ftp/ftpreply.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

using namespace vurn;

namespace {

struct Outcome
{
    QList<FtpReply> replies;
    bool failed = false;
    QString error;
};

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void drain(FtpReplyReader &reader, Outcome &outcome)
{
    while (reader.hasReply())
        outcome.replies.append(reader.takeReply());
}

void checkReply(const FtpReply &reply)
{
    require(reply.code >= 100 && reply.code <= 599, "reply code out of range");
    const QString code = QString::number(reply.code);
    require(reply.text.startsWith(code), "reply text does not start with its code");
    require(reply.text.size() == 3 || reply.text[3] == u' ' || reply.text[3] == u'-',
            "no blank or dash after the first code");
    const qsizetype lastLine = reply.text.lastIndexOf(u'\n') + 1;
    const QStringView last = QStringView(reply.text).sliced(lastLine);
    require(last.startsWith(code) && (last.size() == 3 || last[3] == u' '),
            "reply does not end with its code and a blank");
    // Every byte becomes at most one UTF-16 unit, so the text cannot outgrow the bytes.
    require(reply.text.size() <= FtpReplyReader::MaxReplyLength, "reply longer than the limit");
    for (const QStringView line : QStringView(reply.text).tokenize(u'\n'))
        require(line.size() <= FtpReplyReader::MaxLineLength, "line longer than the limit");
    require(!reply.text.contains(QChar(u'\0')), "NUL in a reply");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int cuts = data[0] & 7;
    const int repeats = 1 + (data[0] >> 3);
    size_t header = 1 + size_t(cuts) * 2;
    if (size < header)
        return 0;
    const QByteArray payload(reinterpret_cast<const char *>(data + header), qsizetype(size - header));
    const QByteArray stream = payload.repeated(repeats);

    QList<qsizetype> points;
    for (int i = 0; i < cuts; ++i) {
        const unsigned raw = unsigned(data[1 + 2 * i]) << 8 | data[2 + 2 * i];
        points.append(qsizetype((quint64(raw) * quint64(stream.size() + 1)) >> 16));
    }
    std::sort(points.begin(), points.end());

    Outcome whole;
    {
        FtpReplyReader reader;
        const bool ok = reader.feed(stream);
        drain(reader, whole);
        whole.failed = reader.hasError();
        whole.error = reader.errorString();
        require(ok == !whole.failed, "feed result disagrees with hasError");
        if (whole.failed) {
            require(!whole.error.isEmpty(), "error without a reason");
            require(!reader.feed("200 OK\r\n"), "a broken reader took more bytes");
            require(!reader.hasReply(), "reply after an error");
            reader.reset();
            require(!reader.hasError() && !reader.hasReply(), "reset kept something");
            require(reader.feed("200 OK\r\n") && reader.hasReply(), "reset reader does not read");
        }
    }

    Outcome split;
    {
        FtpReplyReader reader;
        qsizetype from = 0;
        points.append(stream.size());
        for (const qsizetype to : points) {
            const bool ok = reader.feed(QByteArrayView(stream).sliced(from, to - from));
            const qsizetype before = split.replies.size();
            drain(reader, split);
            if (split.failed)
                require(split.replies.size() == before && !ok, "reply after an error");
            split.failed = reader.hasError();
            require(ok == !split.failed, "feed result disagrees with hasError");
            from = to;
        }
        split.error = reader.errorString();
    }

    require(whole.failed == split.failed, "cut stream fails differently");
    require(whole.error == split.error, "cut stream gives another reason");
    require(whole.replies.size() == split.replies.size(), "cut stream gives another number of replies");
    for (qsizetype i = 0; i < whole.replies.size(); ++i) {
        checkReply(whole.replies.at(i));
        require(whole.replies.at(i).code == split.replies.at(i).code, "cut stream changes a code");
        require(whole.replies.at(i).text == split.replies.at(i).text, "cut stream changes a text");
    }
    return 0;
}
