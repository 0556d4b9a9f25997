// SPDX-License-Identifier: GPL-3.0-or-later
// A plain FTP upload, to servers that refuse AUTH TLS, costs nothing of the
// TLS library: it is never loaded. (Loading it and its crypto library made
// the upload window appear some 15 ms later.) Its own executable, so that no
// other test has loaded the library first.
#include "ftp/ftpclient.h"
#include "support/coretestmain.h"
#include "support/ftpservers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 30'000;

// The TLS libraries this process has mapped, from the kernel's own list.
QStringList tlsLibrariesLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read /proc/self/maps)")};
    QStringList found;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        for (const char *library : {"libssl.so", "libcrypto.so", "opensslbackend"}) {
            if (line.contains(library) && !found.contains(QString::fromLatin1(library)))
                found << QString::fromLatin1(library);
        }
    }
    return found;
}

} // namespace

class TestPlainFtp : public QObject
{
    Q_OBJECT

private slots:
    void plainUploadLoadsNoTlsLibrary_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("scheme");
        // No scheme: AUTH TLS is asked and refused, the user is asked, and
        // a new connection goes on in the clear. "ftp://": never asked.
        QTest::newRow("pyftpdlib, no scheme") << "pyftpdlib" << "";
        QTest::newRow("vsftpd, no scheme") << "vsftpd" << "";
        QTest::newRow("vsftpd, ftp://") << "vsftpd" << "ftp://";
    }
    void plainUploadLoadsNoTlsLibrary()
    {
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QVERIFY2(tlsLibrariesLoaded().isEmpty(), qPrintable(tlsLibrariesLoaded().join(u' ')));

        const std::unique_ptr<FtpTestServer> ftpd = makeFtpTestServer(server);
        QVERIFY2(ftpd->start(), qPrintable(ftpd->errorString()));
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString name = QStringLiteral("page.html.member.secret");
        const QByteArray content = QByteArray("<p>plain</p>").repeated(1000);
        {
            QFile file(files.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }

        FtpClient client;
        QSignalSpy loggedIn(&client, &FtpClient::loggedIn);
        QSignalSpy directory(&client, &FtpClient::directoryChanged);
        QSignalSpy type(&client, &FtpClient::typeSet);
        QSignalSpy sent(&client, &FtpClient::fileSent);
        QSignalSpy finished(&client, &FtpClient::finished);
        QSignalSpy failed(&client, &FtpClient::failed);
        QSignalSpy notOffered(&client, &FtpClient::tlsNotOffered);
        const auto waitFor = [&](QSignalSpy &spy) {
            return QTest::qWaitFor([&] { return spy.size() > 0 || failed.size() > 0; }, WaitMs) && spy.size() > 0;
        };
        const auto errors = [&] { return failed.isEmpty() ? QString() : failed.first().at(1).toString(); };

        client.setHost(scheme + ftpd->address());
        client.setUser(QStringLiteral("anonymous"));
        client.setPassword(QStringLiteral("member@example.com"));
        QVERIFY(client.connectToHost());
        if (scheme.isEmpty()) {
            QVERIFY2(waitFor(notOffered), qPrintable(errors()));
            QCOMPARE(client.serverWithoutTls(), ftpd->address());
            QVERIFY(client.allowPlainFtp(false));
            QVERIFY(client.connectToHost());
        }
        QVERIFY2(waitFor(loggedIn), qPrintable(errors()));
        QCOMPARE(notOffered.size(), scheme.isEmpty() ? 1 : 0);
        QVERIFY(client.changeDirectory(ftpd->remoteUploadDir()));
        QVERIFY2(waitFor(directory), qPrintable(errors()));
        QVERIFY(client.setBinary());
        QVERIFY2(waitFor(type), qPrintable(errors()));
        QVERIFY(client.sendFile(files.filePath(name), name));
        QVERIFY2(waitFor(sent), qPrintable(errors()));
        QVERIFY(client.quit());
        QVERIFY2(waitFor(finished), qPrintable(errors()));
        QVERIFY2(failed.isEmpty(), qPrintable(errors()));

        QFile arrived(QDir(ftpd->uploadFolder()).filePath(name));
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), content);
        QVERIFY2(tlsLibrariesLoaded().isEmpty(), qPrintable(tlsLibrariesLoaded().join(u' ')));
    }
};

VURN_CORE_TEST_MAIN(TestPlainFtp)
#include "tst_plainftp.moc"
