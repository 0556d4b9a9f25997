// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"

#include "ftp/tlsnegotiation.h"

using namespace vurn;

using Action = TlsNegotiation::Decision::Action;

namespace {

// What earlier sessions left of the server, in memory only.
enum class Known { Nothing, PlainAllowed, TlsSeen };

[[nodiscard]] bool remember(TlsHistory &history, Known known, const QString &host, quint16 port)
{
    switch (known) {
    case Known::Nothing:
        return true;
    case Known::PlainAllowed:
        return bool(history.allowPlain(host, port, false));
    case Known::TlsSeen:
        return bool(history.recordTls(host, port));
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Known)
Q_DECLARE_METATYPE(TlsMode)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Error::Kind)

// Whether the client asks for TLS after the greeting, and what it does with
// the answer, for each host box's mode and each thing known of the server.
// The handshake itself and the data connections' TLS need a real server:
// tst_tlssession and tst_ftps have them.
class TestTlsNegotiation : public QObject
{
    Q_OBJECT

private slots:
    void afterGreeting_data()
    {
        QTest::addColumn<TlsMode>("mode");
        QTest::addColumn<bool>("knownRefused"); // by the first connection of the upload
        QTest::addColumn<Known>("known");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("noted");

        QTest::newRow("ftp://") << TlsMode::Never << false << Known::TlsSeen << Action::LogOn << false;
        QTest::newRow("ftps://") << TlsMode::Required << true << Known::PlainAllowed << Action::AskForTls << false;
        QTest::newRow("no scheme") << TlsMode::IfOffered << false << Known::Nothing << Action::AskForTls << false;
        // The first connection of each upload asks again, so that a server
        // that has taken up TLS since is used with it.
        QTest::newRow("allowed, first connection")
            << TlsMode::IfOffered << false << Known::PlainAllowed << Action::AskForTls << false;
        QTest::newRow("allowed, refused on the first")
            << TlsMode::IfOffered << true << Known::PlainAllowed << Action::LogOn << true;
        QTest::newRow("refused on the first, not allowed")
            << TlsMode::IfOffered << true << Known::Nothing << Action::AskForTls << false;
    }
    void afterGreeting()
    {
        QFETCH(TlsMode, mode);
        QFETCH(bool, knownRefused);
        QFETCH(Known, known);
        QFETCH(Action, action);
        QFETCH(bool, noted);
        const QString host = QStringLiteral("ftp.example.org");
        TlsHistory history;
        QVERIFY(remember(history, known, host, 21));
        TlsNegotiation tls(true);
        tls.setHistory(history);
        tls.setKnownRefused(knownRefused);
        QVERIFY(tls.begin(mode));

        const TlsNegotiation::Decision decision = tls.afterGreeting(host, 21);
        QCOMPARE(decision.action, action);
        QCOMPARE(!decision.note.isEmpty(), noted);
        QCOMPARE(tls.refusedHere(), noted);
        QVERIFY(!tls.isActive());
    }

    void answerToAuthTls_data()
    {
        QTest::addColumn<TlsMode>("mode");
        QTest::addColumn<Known>("known");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        QTest::addColumn<Action>("action");
        QTest::addColumn<Error::Kind>("kind"); // of Fail
        QTest::addColumn<QString>("waiting"); // the server that waits for the user's answer

        const QString name = QStringLiteral("ftp.example.org");
        const Error::Kind none = Error::Kind::Other;
        QTest::newRow("taken up") << TlsMode::IfOffered << Known::Nothing << name << 234 << Action::Handshake
                                  << none << "";
        QTest::newRow("refused, nothing known")
            << TlsMode::IfOffered << Known::Nothing << name << 502 << Action::AskUser << none << "ftp.example.org:21";
        QTest::newRow("refused, nothing known, IPv6")
            << TlsMode::IfOffered << Known::Nothing << "::1" << 500 << Action::AskUser << none << "[::1]:21";
        QTest::newRow("refused, plain allowed")
            << TlsMode::IfOffered << Known::PlainAllowed << name << 500 << Action::LogOn << none << "";
        QTest::newRow("refused after TLS before")
            << TlsMode::IfOffered << Known::TlsSeen << name << 534 << Action::Fail << Error::Kind::TlsRefused << "";
        QTest::newRow("ftps://, refused")
            << TlsMode::Required << Known::Nothing << name << 502 << Action::Fail << Error::Kind::TlsRefused << "";
        QTest::newRow("ftps://, refused, plain allowed")
            << TlsMode::Required << Known::PlainAllowed << name << 504 << Action::Fail << Error::Kind::TlsRefused
            << "";
        // Only a 5xx says the server does not offer TLS; a busy one is asked again later.
        QTest::newRow("busy, plain allowed")
            << TlsMode::IfOffered << Known::PlainAllowed << name << 421 << Action::Fail << Error::Kind::RefusedForNow
            << "";
        QTest::newRow("positive but not 234")
            << TlsMode::IfOffered << Known::Nothing << name << 200 << Action::Fail << Error::Kind::TlsRefused << "";
    }
    void answerToAuthTls()
    {
        QFETCH(TlsMode, mode);
        QFETCH(Known, known);
        QFETCH(QString, host);
        QFETCH(int, code);
        QFETCH(Action, action);
        QFETCH(Error::Kind, kind);
        QFETCH(QString, waiting);
        TlsHistory history;
        QVERIFY(remember(history, known, host, 21));
        TlsNegotiation tls(true);
        tls.setHistory(history);
        QVERIFY(tls.begin(mode));
        QCOMPARE(tls.afterGreeting(host, 21).action, Action::AskForTls);

        const QString text = QStringLiteral("%1 Answer").arg(code);
        const TlsNegotiation::Decision decision = tls.answerToAuthTls(FtpReply{code, text}, host, 21);
        QCOMPARE(decision.action, action);
        if (action == Action::Fail) {
            QCOMPARE(decision.error.kind, kind);
            QVERIFY2(decision.error.message.contains(text), qPrintable(decision.error.message));
        }
        QCOMPARE(tls.refusedHere(), action == Action::LogOn);
        QCOMPARE(!decision.note.isEmpty(), action == Action::LogOn);
        QCOMPARE(tls.serverWithoutTls(), waiting);
        QCOMPARE(bool(tls.allowPlainFtp(false)), !waiting.isEmpty());
    }

    // Nothing of the last connection's answer outlives a new one.
    void beginForgetsTheLastConnection()
    {
        TlsNegotiation tls(true);
        QVERIFY(tls.begin(TlsMode::IfOffered));
        QCOMPARE(tls.answerToAuthTls(FtpReply{502, QStringLiteral("502 No")}, QStringLiteral("h"), 21).action,
                 Action::AskUser);
        QVERIFY(tls.allowPlainFtp(false));
        QVERIFY(tls.begin(TlsMode::IfOffered));
        QCOMPARE(tls.serverWithoutTls(), QString());
        QVERIFY(!tls.refusedHere());
        // The allowance stays, and the new connection uses it.
        QCOMPARE(tls.answerToAuthTls(FtpReply{502, QStringLiteral("502 No")}, QStringLiteral("h"), 21).action,
                 Action::LogOn);
    }

    void socketThatCannotTakeUpTls()
    {
        TlsNegotiation tls(false);
        QVERIFY(tls.begin(TlsMode::Never));
        const Status required = tls.begin(TlsMode::Required);
        QVERIFY(!required);
        QCOMPARE(required.error().kind, Error::Kind::TlsRefused);
        // Without a scheme too: that would be plain FTP unasked.
        QVERIFY(!tls.begin(TlsMode::IfOffered));
    }
};

VURN_CORE_TEST_MAIN(TestTlsNegotiation)
#include "tst_tlsnegotiation.moc"
