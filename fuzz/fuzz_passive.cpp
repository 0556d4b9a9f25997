// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the 227 and 229 reply parsers with arbitrary reply texts and holds
// their results against a second reading made with regular expressions.

#include "ftp/ftppassive.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vurn;

namespace {

// Aborting ends the process at the first broken rule, so libFuzzer reports a crash for the input
// that broke it.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Drops exactly three leading ASCII digits, so that the reply code is not taken for the first
// number: "2271,2" leaves "1,2". A text without such a start comes back whole.
QStringView afterCode(QStringView text)
{
    static const QRegularExpression code(QStringLiteral("^[0-9]{3}"));
    return code.match(text).hasMatch() ? text.sliced(3) : text;
}

// The first run of ASCII digits after the code must open exactly six numbers.
std::optional<PassiveEndpoint> expectedPasv(QStringView reply)
{
    const QStringView text = afterCode(reply);
    static const QRegularExpression firstDigit(QStringLiteral("[0-9]"));
    // \G ties the match to the offset passed in, so a later run of six numbers cannot stand in for
    // a bad first one. The lookahead refuses a seventh number and a last number of more than three
    // digits.
    static const QRegularExpression six(QStringLiteral(
        "\\G([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3})(?![0-9,])"));
    const QRegularExpressionMatch digit = firstDigit.match(text);
    if (!digit.hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch m = six.match(text, digit.capturedStart());
    if (!m.hasMatch())
        return std::nullopt;
    int n[6];
    for (int i = 0; i < 6; ++i) {
        n[i] = m.capturedView(i + 1).toInt();
        // Three digits reach 999, so the pattern alone would let 256 to 999 through.
        if (n[i] > 255)
            return std::nullopt;
    }
    PassiveEndpoint endpoint;
    endpoint.address = QHostAddress(QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]));
    // The high byte comes first: 19,137 gives 19 * 256 + 137 = 5001. With both at most 255 the
    // result is at most 65535 and fits.
    endpoint.port = quint16(n[4] * 256 + n[5]);
    if (endpoint.port == 0)
        return std::nullopt;
    return endpoint;
}

// The first "(" that opens "(ddd<port>d)" with one printable, non-digit delimiter.
std::optional<quint16> expectedEpsv(QStringView reply)
{
    const QStringView text = afterCode(reply);
    // \1 demands the same delimiter in all four places: "(|||6446|)" matches, "(||!6446|)" does
    // not.
    static const QRegularExpression form(QStringLiteral("\\G\\(([!-/:-~])\\1\\1([0-9]{1,5})\\1\\)"));
    // A bad form or a port out of range only moves the search to the next "(", so "(|||0|)
    // (|||21|)" gives 21.
    for (qsizetype open = text.indexOf(u'('); open >= 0; open = text.indexOf(u'(', open + 1)) {
        const QRegularExpressionMatch m = form.match(text, open);
        if (!m.hasMatch())
            continue;
        const int port = m.capturedView(2).toInt();
        if (port >= 1 && port <= 65535)
            return quint16(port);
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Both readings of the bytes a server might send: as UTF-8 and as Latin-1.
    const auto bytes = QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &text : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
        const std::optional<PassiveEndpoint> pasv = parsePasvReply(text);
        const std::optional<PassiveEndpoint> expected = expectedPasv(text);
        // Must come first: the checks below read the expected value whenever the parser returned
        // one.
        require(pasv.has_value() == expected.has_value(), "227 parser and its second reading disagree");
        if (pasv) {
            require(pasv->address.protocol() == QAbstractSocket::IPv4Protocol, "227 address is no IPv4");
            require(pasv->address == expected->address, "227 address differs");
            require(pasv->port == expected->port && pasv->port != 0, "227 port differs");
            // The first octet sits in the top eight bits, hence the shifts from 24 down.
            const quint32 ip = pasv->address.toIPv4Address();
            const QString again = QStringLiteral("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
                                      .arg(ip >> 24).arg((ip >> 16) & 255).arg((ip >> 8) & 255)
                                      .arg(ip & 255).arg(pasv->port >> 8).arg(pasv->port & 255);
            const std::optional<PassiveEndpoint> reparsed = parsePasvReply(again);
            require(reparsed && reparsed->address == pasv->address && reparsed->port == pasv->port,
                    "227 result does not parse back");
        }

        const std::optional<quint16> epsv = parseEpsvReply(text);
        // Comparing the optionals covers both acceptance and value; two empty ones are equal.
        require(epsv == expectedEpsv(text), "229 parser and its second reading disagree");
        if (epsv) {
            require(*epsv >= 1, "229 port 0");
            const QString again = QStringLiteral("229 Entering Extended Passive Mode (|||%1|)").arg(*epsv);
            require(parseEpsvReply(again) == epsv, "229 result does not parse back");
        }
    }
    return 0;
}
