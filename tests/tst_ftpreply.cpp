// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"
#include "support/testfiles.h"

#include "ftp/filedigest.h"
#include "ftp/ftppassive.h"
#include "ftp/ftpreply.h"
#include "ftp/hostaddress.h"
#include "ftp/passivemode.h"
#include "ftp/serverfeatures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(vurn::FileDigest::Algorithm)

using namespace vurn;
using namespace vurn::test;

using Chunks = QList<QByteArray>;
using Codes = QList<int>;

namespace {

// Checks four pieces of FTP text handling without a network: cutting a byte stream into replies,
// sorting reply codes into classes, reading the endpoint out of EPSV and PASV replies, and
// splitting a typed host box into host and port. Most tests are table-driven: Qt Test runs a slot
// once for each row that its partner with the _data suffix adds, and QFETCH picks the columns up
// by name. The reader rows go through one helper that feeds the chunks, drains the finished
// replies and then records the error state. Accepted and refused input share a table, with an
// empty string or port 0 marking what must be refused or, in the reader's table, an empty error
// part marking success.
struct ReadResult
{
    Codes codes;
    QStringList texts;
    bool failed = false;
    QString error;
};

// Feeds everything first, ignoring what feed() returns, so a reader that has already failed still
// gets the remaining bytes. The outcome must not depend on that.
ReadResult readAll(const Chunks &chunks, bool byteByByte)
{
    FtpReplyReader reader;
    ReadResult result;
    for (const QByteArray &chunk : chunks) {
        if (byteByByte) {
            // The view points at the loop variable, so its byte is valid only during that one
            // call; the reader has to keep its own copy of an unfinished line.
            for (char c : chunk)
                reader.feed(QByteArrayView(&c, 1));
        } else {
            reader.feed(chunk);
        }
    }
    // Draining also happens after an error, because replies completed before the bad bytes must
    // still be handed out, in order of arrival.
    while (reader.hasReply()) {
        const FtpReply reply = reader.takeReply();
        result.codes << reply.code;
        result.texts << reply.text;
    }
    result.failed = reader.hasError();
    result.error = reader.errorString();
    return result;
}

// Each continuation line takes width + 6 bytes: four for the code and hyphen, two for CR LF. The
// closing line adds 9. The rows use this to aim at either side of the reply limit.
QByteArray multiLine(int lines, int width)
{
    QByteArray reply;
    for (int i = 0; i < lines; ++i)
        reply += "211-" + QByteArray(width, 'x') + "\r\n";
    return reply + "211 End\r\n";
}

// The text the reader should give for multiLine() with the same arguments: line ends become a
// single LF and the last line has none. Change both functions together.
QString multiLineText(int lines, int width)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << "211-" + QString(width, 'x');
    return (text << "211 End").join('\n');
}

} // namespace

class TestFtpReply : public QObject
{
    Q_OBJECT

private slots:
    void reader_data()
    {
        // The values in each row below must follow the order of these columns, and the type given
        // here must match the one in QFETCH.
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Codes>("codes");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("CR LF") << Chunks{"220 Ready\r\n"} << Codes{220} << QStringList{"220 Ready"} << "";
        QTest::newRow("bare LF") << Chunks{"220 Ready\n"} << Codes{220} << QStringList{"220 Ready"} << "";
        QTest::newRow("code alone") << Chunks{"200\r\n"} << Codes{200} << QStringList{"200"} << "";
        QTest::newRow("unfinished line waits") << Chunks{"220 Rea"} << Codes{} << QStringList{} << "";
        // The cuts fall inside the code, inside the text and between CR and LF, so no chunk holds
        // a whole line.
        QTest::newRow("split across reads") << Chunks{"2", "20 Rea", "dy\r", "\n"} << Codes{220}
                                            << QStringList{"220 Ready"} << "";
        QTest::newRow("several in one read") << Chunks{"150 Opening\r\n226 Done\r\n250 Also\n"}
                                             << Codes{150, 226, 250}
                                             << QStringList{"150 Opening", "226 Done", "250 Also"} << "";
        QTest::newRow("multi-line") << Chunks{"230-Welcome\r\n230-to us\r\n230 In\r\n"} << Codes{230}
                                    << QStringList{"230-Welcome\n230-to us\n230 In"} << "";
        // Inside a multi-line reply a line needs no code at all. The indented 234 is plain text,
        // and the blanks before it are kept.
        QTest::newRow("multi-line with free lines")
            << Chunks{"123-First line\r\nSecond line\r\n  234 A line beginning with numbers\r\n123 The last line\r\n"}
            << Codes{123}
            << QStringList{"123-First line\nSecond line\n  234 A line beginning with numbers\n123 The last line"}
            << "";
        // The end is marked by the opening code without a hyphen: 200 is another code and "250-"
        // goes on, while a bare 250 closes the reply even with no text after it.
        QTest::newRow("other code inside multi-line")
            << Chunks{"250-Start\r\n200 not the end\r\n250-still not\r\n250\r\n"} << Codes{250}
            << QStringList{"250-Start\n200 not the end\n250-still not\n250"} << "";
        // The third chunk both closes the first reply and starts the next, so the bytes left over
        // after a finished reply must be kept.
        QTest::newRow("multi-line split, then next reply")
            << Chunks{"211-Fea", "tures\r\n MDTM\r", "\n211 End\r\n2", "00 OK\r\n"} << Codes{211, 200}
            << QStringList{"211-Features\n MDTM\n211 End", "200 OK"} << "";
        // Fed byte by byte, the two bytes of the umlaut arrive in separate calls, so decoding has
        // to wait until they are together again.
        QTest::newRow("UTF-8 text") << Chunks{"257 \"/d\xc3\xa4r\" created\r\n"} << Codes{257}
                                    << QStringList{QString::fromUtf8("257 \"/d\xc3\xa4r\" created")} << "";
        // The limit counts the code and its blank but not CR LF: 4 + (MaxLineLength - 4) is
        // exactly MaxLineLength and passes. The row over the limit has one byte more.
        QTest::newRow("line at the limit")
            << Chunks{"220 " + QByteArray(FtpReplyReader::MaxLineLength - 4, 'a') + "\r\n"} << Codes{220}
            << QStringList{"220 " + QString(FtpReplyReader::MaxLineLength - 4, 'a')} << "";
        // 60 lines of 1006 bytes plus 9 make 60369 bytes, below 65536. No line comes near the line
        // limit, so the total alone is tested.
        QTest::newRow("reply just under the limit") << Chunks{multiLine(60, 1000)} << Codes{211}
                                                    << QStringList{multiLineText(60, 1000)}
                                                    << "";

        QTest::newRow("line over the limit")
            << Chunks{"220 " + QByteArray(FtpReplyReader::MaxLineLength - 3, 'a') + "\r\n"} << Codes{}
            << QStringList{} << "longer than 8192";
        // 5004 bytes are still allowed, but the second chunk makes 10004. The error must come
        // without waiting for an LF, or a peer could make the buffer grow without end.
        QTest::newRow("endless line without LF")
            << Chunks{"220 " + QByteArray(5000, 'a'), QByteArray(5000, 'a')} << Codes{} << QStringList{}
            << "longer than 8192";
        // 70 lines of 1006 bytes plus 9 make 70429 bytes, over 65536, though each line by itself
        // is short enough.
        QTest::newRow("reply over the limit") << Chunks{multiLine(70, 1000)} << Codes{} << QStringList{}
                                              << "longer than 65536";
        // The explicit length is needed because a QByteArray built from a plain literal stops at
        // the first NUL.
        QTest::newRow("NUL") << Chunks{QByteArray("220 Re\0ady\r\n", 12)} << Codes{} << QStringList{} << "NUL";
        // The 200 survives the later error. The NUL sits in a line that has no end yet, so it is
        // reported before the line is complete.
        QTest::newRow("NUL after a reply") << Chunks{QByteArray("200 OK\r\n500\0", 12)} << Codes{200}
                                           << QStringList{"200 OK"} << "NUL";
        QTest::newRow("no code") << Chunks{"hello\r\n"} << Codes{} << QStringList{} << "no reply";
        QTest::newRow("letter in code") << Chunks{"2x0 Bad\r\n"} << Codes{} << QStringList{} << "no reply";
        QTest::newRow("code class 6") << Chunks{"600 Bad\r\n"} << Codes{} << QStringList{} << "no reply";
        QTest::newRow("no blank after code") << Chunks{"220Ready\r\n"} << Codes{} << QStringList{}
                                             << "no reply";
        QTest::newRow("empty line") << Chunks{"\r\n"} << Codes{} << QStringList{} << "no reply";
    }
    void reader()
    {
        QFETCH(Chunks, chunks);
        QFETCH(Codes, codes);
        QFETCH(QStringList, texts);
        QFETCH(QString, errorPart);

        // However the bytes are cut up, the replies are the same.
        for (bool byteByByte : {false, true}) {
            const ReadResult result = readAll(chunks, byteByByte);
            QCOMPARE(result.codes, codes);
            QCOMPARE(result.texts, texts);
            // An empty error part means that the reader must not have failed, so rows with an
            // unfinished line also prove that waiting is no error.
            QCOMPARE(result.failed, !errorPart.isEmpty());
            if (!errorPart.isEmpty())
                QVERIFY2(result.error.contains(errorPart), qPrintable(result.error));
        }
    }

    // An error sticks: after a bad line even a well-formed reply is refused and not queued, until
    // reset() makes the reader usable again.
    void readerStaysBrokenAndResets()
    {
        FtpReplyReader reader;
        QVERIFY(!reader.feed("hello\r\n"));
        QVERIFY(!reader.feed("220 Ready\r\n"));
        QVERIFY(!reader.hasReply());
        reader.reset();
        QVERIFY(!reader.hasError());
        QVERIFY(reader.feed("220 Ready\r\n"));
        QCOMPARE(reader.takeReply().code, 220);
    }

    void replyClasses()
    {
        FtpReply reply;
        reply.code = 150;
        QVERIFY(reply.isPreliminary() && !reply.isPositive() && !reply.isNegative());
        reply.code = 226;
        QVERIFY(reply.isPositive() && !reply.isPreliminary());
        reply.code = 331;
        QVERIFY(reply.isIntermediate() && !reply.isNegative());
        reply.code = 421;
        QVERIFY(reply.isNegative());
        reply.code = 550;
        QVERIFY(reply.isNegative() && !reply.isPositive());
    }

    void epsv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: not accepted

        QTest::newRow("usual") << "229 Entering Extended Passive Mode (|||6446|)" << 6446;
        QTest::newRow("other delimiter") << "229 Entering Extended Passive Mode (!!!6446!)." << 6446;
        QTest::newRow("highest port") << "229 (|||65535|)" << 65535;
        QTest::newRow("lowest port") << "229 (|||1|)" << 1;
        QTest::newRow("leading zero") << "229 (|||06446|)" << 6446;
        // The first parenthesis is not the endpoint, so a parser that stops at it would miss the
        // port.
        QTest::newRow("earlier parenthesis") << "229 Passive (extended) (|||6446|)" << 6446;
        QTest::newRow("port 0") << "229 (|||0|)" << 0;
        QTest::newRow("port too high") << "229 (|||65536|)" << 0;
        // 100000 cut down to 16 bits would be 34464, a plausible port, so the range must be
        // checked before narrowing.
        QTest::newRow("six digits") << "229 (|||100000|)" << 0;
        QTest::newRow("two delimiters") << "229 (||6446|)" << 0;
        QTest::newRow("no closing delimiter") << "229 (|||6446)" << 0;
        QTest::newRow("no closing parenthesis") << "229 (|||6446|" << 0;
        QTest::newRow("mixed delimiters") << "229 (|||6446!)" << 0;
        QTest::newRow("address given") << "229 (|1|127.0.0.1|6446|)" << 0;
        // Taken as a delimiter, the 1 would give a neat 6446; digits are refused because they
        // can't be told from the port. The literal is in two pieces that the compiler joins.
        QTest::newRow("digit as delimiter") << "229 (1116446" "1)" << 0;
        QTest::newRow("blank as delimiter") << "229 (   6446 )" << 0;
        QTest::newRow("letter in port") << "229 (|||64a6|)" << 0;
        // Qt's own number conversion accepts a leading plus, so the digits have to be checked
        // separately.
        QTest::newRow("sign") << "229 (|||+6446|)" << 0;
        QTest::newRow("no parenthesis") << "229 Entering Extended Passive Mode |||6446|" << 0;
        QTest::newRow("empty port") << "229 (||||)" << 0;
    }
    void epsv()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        const std::optional<quint16> parsed = parseEpsvReply(text);
        // Port 0 can stand for refusal because a reply that names port 0 must be refused as well.
        QCOMPARE(parsed.has_value(), port != 0);
        if (parsed)
            QCOMPARE(int(*parsed), port);
    }

    void pasv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address"); // empty: not accepted
        QTest::addColumn<int>("port");

        // The last two numbers are the high and low byte of the port: 4 * 256 + 1 = 1025.
        QTest::newRow("usual") << "227 Entering Passive Mode (127,0,0,1,4,1)." << "127.0.0.1" << 1025;
        QTest::newRow("no parentheses") << "227 Entering Passive Mode 192,0,2,7,255,255" << "192.0.2.7" << 65535;
        QTest::newRow("equals sign") << "227 =10,1,2,3,0,21" << "10.1.2.3" << 21;
        // Leading zeros don't mean octal: 010 is 10, not 8.
        QTest::newRow("leading zeros") << "227 (010,000,000,001,004,001)" << "10.0.0.1" << 1025;
        QTest::newRow("number over 255") << "227 (256,0,0,1,4,1)" << "" << 0;
        // Without a check on each byte, 4 * 256 + 256 would pass as port 1280.
        QTest::newRow("port byte over 255") << "227 (127,0,0,1,4,256)" << "" << 0;
        QTest::newRow("four digits") << "227 (1270,0,0,1,4,1)" << "" << 0;
        QTest::newRow("five numbers") << "227 (127,0,0,1,4)" << "" << 0;
        // Extra numbers spoil the whole reply; the first six are not taken on their own.
        QTest::newRow("seven numbers") << "227 (127,0,0,1,4,1,9)" << "" << 0;
        QTest::newRow("trailing comma") << "227 (127,0,0,1,4,)" << "" << 0;
        QTest::newRow("blank inside") << "227 (127, 0,0,1,4,1)" << "" << 0;
        QTest::newRow("port 0") << "227 (127,0,0,1,0,0)" << "" << 0;
        QTest::newRow("no numbers") << "227 Entering Passive Mode" << "" << 0;
        QTest::newRow("negative") << "227 (127,0,0,1,-4,1)" << "" << 0;
    }
    void pasv()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(int, port);
        const std::optional<PassiveEndpoint> parsed = parsePasvReply(text);
        QCOMPARE(parsed.has_value(), !address.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->address, QHostAddress(address));
            QCOMPARE(int(parsed->port), port);
        }
    }

    // What one connection's passive-mode requests become, reply after
    // reply: each outcome names the command that was sent and what its
    // reply meant; "no data connection" stands for a data connection that
    // could not be made to the port just given.
    void passiveMode_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<bool>("pasvOnly");

        const QString epsv = QStringLiteral("229 Entering Extended Passive Mode (|||6446|)");
        const QString pasv = QStringLiteral("227 Entering Passive Mode (192,0,2,7,4,1)");
        QTest::newRow("EPSV taken") << QStringList{epsv} << QStringList{"EPSV connect 6446"} << false;
        QTest::newRow("EPSV unknown, PASV taken")
            << QStringList{"502 Unknown command", pasv} << QStringList{"EPSV fall back", "PASV connect 1025"} << true;
        QTest::newRow("EPSV garbled") << QStringList{"229 (|||0|)", pasv}
                                      << QStringList{"EPSV fall back", "PASV connect 1025"} << true;
        QTest::newRow("EPSV intermediate") << QStringList{"350 Huh"} << QStringList{"EPSV fall back"} << true;
        QTest::newRow("EPSV answered 200") << QStringList{"200 OK"} << QStringList{"EPSV broken"} << false;
        QTest::newRow("EPSV port unreachable")
            << QStringList{epsv, "no data connection", pasv}
            << QStringList{"EPSV connect 6446", "retry", "PASV connect 1025"} << true;
        QTest::newRow("PASV port unreachable")
            << QStringList{"500 No", pasv, "no data connection"}
            << QStringList{"EPSV fall back", "PASV connect 1025", "no retry"} << true;
        QTest::newRow("EPSV stays given up")
            << QStringList{"500 No", pasv, pasv}
            << QStringList{"EPSV fall back", "PASV connect 1025", "PASV connect 1025"} << true;
        QTest::newRow("PASV refused") << QStringList{"502 No", "425 Cannot open"}
                                      << QStringList{"EPSV fall back", "PASV refused"} << true;
        QTest::newRow("PASV unreadable") << QStringList{"502 No", "227 Entering Passive Mode"}
                                         << QStringList{"EPSV fall back", "PASV unreadable"} << true;
        QTest::newRow("PASV answered 229") << QStringList{"502 No", epsv}
                                           << QStringList{"EPSV fall back", "PASV broken"} << true;
    }
    void passiveMode()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, outcomes);
        QFETCH(bool, pasvOnly);
        PassiveMode passive;
        QStringList seen;
        for (const QString &event : events) {
            if (event == u"no data connection") {
                seen << (passive.fallBackAfterConnectFailure() ? QStringLiteral("retry") : QStringLiteral("no retry"));
                continue;
            }
            const QString command = QString::fromLatin1(passive.command());
            const PassiveMode::Answer answer = passive.take(FtpReply{event.left(3).toInt(), event});
            switch (answer.action) {
            case PassiveMode::Answer::Action::Connect:
                seen << QStringLiteral("%1 connect %2").arg(command).arg(answer.port);
                QCOMPARE(passive.port(), answer.port);
                break;
            case PassiveMode::Answer::Action::FallBack:
                seen << QStringLiteral("%1 fall back").arg(command);
                break;
            case PassiveMode::Answer::Action::Refused:
                seen << QStringLiteral("%1 refused").arg(command);
                break;
            case PassiveMode::Answer::Action::Unreadable:
                seen << QStringLiteral("%1 unreadable").arg(command);
                break;
            case PassiveMode::Answer::Action::Broken:
                seen << QStringLiteral("%1 broken").arg(command);
                break;
            }
        }
        QCOMPARE(seen, outcomes);
        QCOMPARE(passive.pasvOnly(), pasvOnly);
        passive.reset();
        QCOMPARE(passive.command(), QByteArray("EPSV"));
    }

    // Which command checks a resumed file, from what FEAT lists: HASH with
    // the algorithm the server selected costs no OPTS, then the X commands,
    // then HASH with the strongest algorithm offered, selected first.
    void features_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("restStream");
        QTest::addColumn<QString>("command"); // verb, and the algorithm for OPTS HASH; empty: none
        QTest::addColumn<int>("length");

        const auto feat = [](const QString &lines) { return "211-Features:\n" + lines + "\n211 End"; };
        QTest::newRow("selected") << feat(" REST STREAM\n HASH SHA-1;SHA-256*;MD5") << true << "HASH" << 64;
        QTest::newRow("selected, lower case") << feat(" rest stream\n hash md5*") << true << "HASH" << 32;
        QTest::newRow("X before unselected HASH") << feat(" HASH SHA-256;MD5\n XMD5\n XCRC") << false << "XMD5" << 32;
        QTest::newRow("strongest X") << feat(" XCRC\n XSHA1\n XMD5") << false << "XSHA1" << 40;
        QTest::newRow("unselected, strongest") << feat(" HASH CRC32;SHA-512;SHA-1") << false << "HASH SHA-512" << 128;
        QTest::newRow("unknown selected") << feat(" HASH BLAKE2*;MD5") << false << "HASH MD5" << 32;
        QTest::newRow("nothing to check") << feat(" REST STREAM\n SIZE\n MDTM") << true << "" << 0;
        QTest::newRow("REST without STREAM") << feat(" REST\n XCRC") << false << "XCRC" << 8;
        // Only lines after a blank are features: not the first and the last.
        QTest::newRow("code lines") << "211-HASH SHA-256*\n XCRC\n211 REST STREAM" << false << "XCRC" << 8;
        QTest::newRow("not answered") << "502 Unknown command FEAT" << false << "" << 0;
    }
    void features()
    {
        QFETCH(QString, reply);
        QFETCH(bool, restStream);
        QFETCH(QString, command);
        QFETCH(int, length);
        ServerFeatures features;
        features.read(FtpReply{reply.left(3).toInt(), reply});
        QCOMPARE(features.answered, reply.startsWith(u"211"));
        QCOMPARE(features.restStream, restStream);
        const std::optional<ServerFeatures::DigestCommand> chosen = features.digestCommand();
        QCOMPARE(chosen.has_value(), !command.isEmpty());
        if (chosen) {
            QCOMPARE(QString::fromLatin1((chosen->verb + ' ' + chosen->hashAlgorithm).trimmed()), command);
            QCOMPARE(chosen->length, length);
        }
    }

    void digestInReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("digest"); // empty: none

        const QByteArray md5 = "0123456789abcdef0123456789abcdef";
        QTest::newRow("HASH") << "213 MD5 0-49 0123456789ABCDEF0123456789abcdef index.html" << 32 << md5;
        QTest::newRow("digest alone") << "250 0123456789abcdef0123456789abcdef" << 32 << md5;
        QTest::newRow("last line") << "213-Computing\n213 0123456789abcdef0123456789abcdef" << 32 << md5;
        QTest::newRow("not hexadecimal") << "213 0123456789abcdef0123456789abcdeg" << 32 << QByteArray();
        QTest::newRow("shorter") << "213 0123456789abcdef" << 32 << QByteArray();
        QTest::newRow("refused") << "550 0123456789abcdef0123456789abcdef" << 32 << QByteArray();
    }
    void digestInReply()
    {
        QFETCH(QString, reply);
        QFETCH(int, length);
        QFETCH(QByteArray, digest);
        QCOMPARE(vurn::digestInReply(FtpReply{reply.left(3).toInt(), reply}, length), digest);
    }

    // What a server's hash command is compared with: the standard check
    // values, and a file of several reading chunks against Qt's own hash.
    void fileDigest_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<FileDigest::Algorithm>("algorithm");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray abc("abc");
        QTest::newRow("CRC-32 of 123456789") << QByteArray("123456789") << FileDigest::Algorithm::Crc32
                                            << QByteArray("cbf43926");
        QTest::newRow("CRC-32 of nothing") << QByteArray() << FileDigest::Algorithm::Crc32 << QByteArray("00000000");
        QTest::newRow("MD5") << abc << FileDigest::Algorithm::Md5 << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA-1") << abc << FileDigest::Algorithm::Sha1
                               << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA-256") << abc << FileDigest::Algorithm::Sha256
                                 << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("SHA-512") << abc << FileDigest::Algorithm::Sha512
                                 << QByteArray("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                               "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
        const QByteArray several = randomBytes(3 * 1024 * 1024 + 17, 7);
        QTest::newRow("SHA-256 over several chunks")
            << several << FileDigest::Algorithm::Sha256
            << QCryptographicHash::hash(several, QCryptographicHash::Sha256).toHex();
    }
    void fileDigest()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(FileDigest::Algorithm, algorithm);
        QFETCH(QByteArray, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("site.zip"));
        QVERIFY(writeFile(path, bytes));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Read from the first byte wherever the offset stands.
        QCOMPARE(::lseek(fd, 1, SEEK_SET), off_t(1));
        FileDigest digest;
        QSignalSpy finished(&digest, &FileDigest::finished);
        digest.start(fd, algorithm);
        QVERIFY(finished.wait(10'000));
        QCOMPARE(digest.result(), std::optional<QByteArray>(expected));
    }

    void hostBox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("host"); // empty: an error
        QTest::addColumn<int>("port");

        QTest::newRow("name") << "ftp.example.com" << "ftp.example.com" << 21;
        QTest::newRow("blanks around") << "  ftp.example.com \t" << "ftp.example.com" << 21;
        QTest::newRow("name and port") << "ftp.example.com:2121" << "ftp.example.com" << 2121;
        QTest::newRow("IPv4 and port") << "127.0.0.1:65535" << "127.0.0.1" << 65535;
        QTest::newRow("lowest port") << "host:1" << "host" << 1;
        QTest::newRow("bracketed IPv6 and port") << "[::1]:2121" << "::1" << 2121;
        QTest::newRow("bracketed IPv6") << "[2001:db8::7]" << "2001:db8::7" << 21;
        // Without brackets the last group belongs to the address. The host must keep its "::21",
        // and the port is the default, which happens to be 21 too.
        QTest::newRow("bare IPv6") << "2001:db8::21" << "2001:db8::21" << 21;
        QTest::newRow("bare IPv6 loopback") << "::1" << "::1" << 21;

        QTest::newRow("empty") << "" << "" << 0;
        QTest::newRow("blanks only") << "   " << "" << 0;
        QTest::newRow("port 0") << "host:0" << "" << 0;
        QTest::newRow("port too high") << "host:65536" << "" << 0;
        QTest::newRow("empty port") << "host:" << "" << 0;
        QTest::newRow("letters in port") << "host:21a" << "" << 0;
        QTest::newRow("signed port") << "host:+21" << "" << 0;
        QTest::newRow("no host") << ":21" << "" << 0;
        QTest::newRow("unclosed bracket") << "[::1:21" << "" << 0;
        QTest::newRow("text after bracket") << "[::1]21" << "" << 0;
        QTest::newRow("empty port after bracket") << "[::1]:" << "" << 0;
        // Brackets are for IPv6 literals, so a name inside them is an error even with a good port.
        QTest::newRow("name in brackets") << "[ftp.example.com]:21" << "" << 0;
        QTest::newRow("empty brackets") << "[]:21" << "" << 0;
        // More than one colon outside brackets can only be an IPv6 address, so this is not read as
        // host "a:b" with a port.
        QTest::newRow("colons but no IPv6") << "a:b:c" << "" << 0;
        QTest::newRow("blank inside") << "ftp example.com" << "" << 0;
        QTest::newRow("control character") << "ftp\x01.example.com" << "" << 0;
        QTest::newRow("opening bracket inside") << "ftp.ex[ample.com" << "" << 0;
        QTest::newRow("closing bracket and port") << "ftp.example.com]:21" << "" << 0;
    }
    void hostBox()
    {
        QFETCH(QString, box);
        QFETCH(QString, host);
        QFETCH(int, port);
        const HostAndPort parsed = parseHostBox(box);
        QCOMPARE(parsed.isValid(), !host.isEmpty());
        // Refused input must come with a message. The port is not compared here, so the 0 in those
        // rows is just a filler.
        if (host.isEmpty()) {
            QVERIFY(!parsed.error.isEmpty());
            return;
        }
        QCOMPARE(parsed.host, host);
        QCOMPARE(int(parsed.port), port);
    }
};

VURN_CORE_TEST_MAIN(TestFtpReply)
#include "tst_ftpreply.moc"
