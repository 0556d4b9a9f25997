// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"

#include "ftp/serveraddress.h"

using namespace vurn;

Q_DECLARE_METATYPE(TlsMode)

class TestServerAddress : public QObject
{
    Q_OBJECT

private slots:
    void understood_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<TlsMode>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("ftps") << "ftps://ftp.example.com" << TlsMode::Required << "ftp.example.com" << 21;
        QTest::newRow("ftps with port") << "ftps://ftp.example.com:2121" << TlsMode::Required << "ftp.example.com"
                                        << 2121;
        QTest::newRow("ftp") << "ftp://ftp.example.com" << TlsMode::Never << "ftp.example.com" << 21;
        QTest::newRow("ftp with port") << "ftp://127.0.0.1:990" << TlsMode::Never << "127.0.0.1" << 990;
        QTest::newRow("no scheme") << "ftp.example.com" << TlsMode::IfOffered << "ftp.example.com" << 21;
        QTest::newRow("no scheme, port") << "ftp.example.com:2121" << TlsMode::IfOffered << "ftp.example.com"
                                         << 2121;
        QTest::newRow("no scheme, IPv6 and port") << "[::1]:2121" << TlsMode::IfOffered << "::1" << 2121;
        QTest::newRow("no scheme, bare IPv6") << "fe80::1" << TlsMode::IfOffered << "fe80::1" << 21;
        QTest::newRow("ftps, IPv6 and port") << "ftps://[::1]:2121" << TlsMode::Required << "::1" << 2121;
        QTest::newRow("ftps, IPv6 without port") << "ftps://[2001:db8::7]" << TlsMode::Required << "2001:db8::7"
                                                 << 21;
        QTest::newRow("scheme in capitals") << "FTPS://Ftp.Example.com" << TlsMode::Required << "Ftp.Example.com"
                                            << 21;
        QTest::newRow("mixed case ftp") << "Ftp://host" << TlsMode::Never << "host" << 21;
        QTest::newRow("one trailing slash") << "ftps://ftp.example.com:21/" << TlsMode::Required
                                            << "ftp.example.com" << 21;
        QTest::newRow("blanks around") << "  ftps://host:2121 \t" << TlsMode::Required << "host" << 2121;
        // A host called "ftp" with a port is no scheme.
        QTest::newRow("host named ftp with port") << "ftp:2121" << TlsMode::IfOffered << "ftp" << 2121;
        QTest::newRow("host named ftps") << "ftps" << TlsMode::IfOffered << "ftps" << 21;
    }
    void understood()
    {
        QFETCH(QString, box);
        QFETCH(TlsMode, tls);
        QFETCH(QString, host);
        QFETCH(int, port);
        const Result<ServerAddress> parsed = parseServerAddress(box);
        QVERIFY2(parsed, qPrintable(parsed ? QString() : parsed.error().message));
        QCOMPARE(parsed->tls, tls);
        QCOMPARE(parsed->host, host);
        QCOMPARE(int(parsed->port), port);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("inMessage");

        QTest::newRow("empty") << "" << "No FTP host";
        QTest::newRow("scheme only") << "ftps://" << "No FTP host";
        QTest::newRow("scheme and slash only") << "ftp:///" << "No FTP host";
        QTest::newRow("sftp") << "sftp://host" << "\"sftp\"";
        QTest::newRow("http") << "http://host" << "\"http\"";
        QTest::newRow("empty scheme") << "://host" << "only \"ftp://\" and \"ftps://\"";
        QTest::newRow("path") << "ftps://host/pub/homestead" << "path";
        QTest::newRow("two slashes at the end") << "ftp://host//" << "path";
        QTest::newRow("user name") << "ftps://member@host" << "user name";
        QTest::newRow("user and password") << "ftp://member:secret@host:21" << "user name";
        QTest::newRow("port zero") << "ftps://host:0" << "port number";
        QTest::newRow("port too big") << "ftp://host:65536" << "port number";
        QTest::newRow("port not a number") << "ftps://host:ftp" << "port number";
        QTest::newRow("unclosed bracket") << "ftps://[::1:21" << "\"]\"";
        QTest::newRow("blank in host") << "ftps://ftp example.com" << "blank";
    }
    void refused()
    {
        QFETCH(QString, box);
        QFETCH(QString, inMessage);
        const Result<ServerAddress> parsed = parseServerAddress(box);
        QVERIFY(!parsed);
        QCOMPARE(parsed.error().kind, Error::Kind::InvalidArgument);
        QVERIFY2(parsed.error().message.contains(inMessage), qPrintable(parsed.error().message));
    }
};

VURN_CORE_TEST_MAIN(TestServerAddress)
#include "tst_serveraddress.moc"
