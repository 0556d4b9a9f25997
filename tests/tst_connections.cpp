// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/multiftppeer.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/connectionpool.h"
#include "upload/transfermeter.h"
#include "upload/upload.h"
#include "upload/uploadsession.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 60'000;
const QString MemberName = QStringLiteral("member");
const QString Password = QStringLiteral("secret");

// What the main window hands the upload window, for this member.
UploadRequest requestFor(FileList *list, bool deleteAfterUpload, bool several)
{
    UploadRequest request;
    request.destination = list;
    request.member = {MemberName, Password, QStringLiteral("member@example.org")};
    request.fileSetName = QStringLiteral("Untitled");
    request.deleteAfterUpload = deleteAfterUpload;
    request.severalConnections = several;
    return request;
}

QString staged(int i)
{
    return QStringLiteral("page%1.htm.").arg(i) + MemberName + '.' + Password;
}

// A staged name as the window and its boxes show it: the password masked.
QString shownAs(const QString &name)
{
    QString shown = name;
    return shown.replace(Password, QStringLiteral("****"));
}

// A staging folder of `count` staged files of random bytes, all selected.
class Staging
{
public:
    // Sparse files are of zeros and not kept for comparing.
    explicit Staging(int count, qsizetype size, bool sparse = false)
    {
        for (int i = 0; i < count && sparse; ++i) {
            QFile file(m_dir.filePath(staged(i)));
            m_ok = m_ok && file.open(QIODevice::WriteOnly) && file.resize(size);
        }
        for (int i = 0; i < count && !sparse; ++i) {
            const QByteArray bytes = randomBytes(size + i, quint32(i + 1));
            m_files.insert(staged(i), bytes);
            m_ok = m_ok && writeFile(m_dir.filePath(staged(i)), bytes);
        }
        m_list.setFolder(m_dir.path());
        m_list.selectAll();
    }
    bool isValid() const { return m_ok && m_list.count() > 0; }
    FileList *list() { return &m_list; }
    QString folder() const { return m_dir.path(); }
    const QHash<QString, QByteArray> &files() const { return m_files; }

private:
    QTemporaryDir m_dir;
    FileList m_list;
    QHash<QString, QByteArray> m_files;
    bool m_ok = true;
};

// Each staged file arrived in the folder byte for byte, and nothing else.
[[nodiscard]] bool arrivedWhole(const Staging &staging, const QString &folder)
{
    const QStringList held = QDir(folder).entryList(QDir::Files);
    if (held.size() != staging.files().size()) {
        qWarning() << "the server holds" << held;
        return false;
    }
    for (auto it = staging.files().begin(); it != staging.files().end(); ++it) {
        if (readFile(QDir(folder).filePath(it.key())) != it.value()) {
            qWarning() << it.key() << "did not arrive whole";
            return false;
        }
    }
    return true;
}

[[nodiscard]] bool arrivedWhole(const Staging &staging, const QHash<QByteArray, QByteArray> &uploads)
{
    if (uploads.size() != staging.files().size()) {
        qWarning() << "the peer holds" << uploads.keys();
        return false;
    }
    for (auto it = staging.files().begin(); it != staging.files().end(); ++it) {
        if (uploads.value(it.key().toUtf8()) != it.value()) {
            qWarning() << it.key() << "did not arrive whole";
            return false;
        }
    }
    return true;
}

// What vsftpd's protocol log says of one upload: the STOR names in order,
// and how many sessions logged in.
struct ServerLog {
    QStringList stores;
    int logins = 0;
};

ServerLog readServerLog(const QString &text)
{
    ServerLog log;
    static const QRegularExpression store(QStringLiteral("FTP command: Client \"[^\"]*\", \"STOR (.*)\"$"));
    for (const QString &line : text.split(u'\n')) {
        if (const QRegularExpressionMatch match = store.match(line); match.hasMatch())
            log.stores << match.captured(1);
        if (line.contains(QLatin1String("OK LOGIN:")))
            ++log.logins;
    }
    return log;
}

QStringList namesOf(const Staging &staging)
{
    QStringList names = staging.files().keys();
    names.sort();
    return names;
}

} // namespace

class TestConnections : public QObject
{
    Q_OBJECT

private:
    void useServer(const QString &hostBox, const QString &directory)
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, hostBox));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, directory));
    }

    // Runs the window to its end (or Stop after the wait, so that a failing
    // test ends) and returns its result.
    int run(Staging &staging, bool several, bool deleteAfterUpload = false, QStringList *notes = nullptr)
    {
        Upload window(requestFor(staging.list(), deleteAfterUpload, several));
        // Tries again come at once: what they do is looked at, not the wait.
        window.findChild<UploadSession *>()->setRetryWaits({10});
        QSignalSpy noted(window.connectionPool(), &ConnectionPool::noted);
        QTimer::singleShot(WaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
        const int result = window.exec();
        if (notes) {
            for (const QList<QVariant> &arguments : std::as_const(noted))
                *notes << arguments.at(0).toString();
        }
        return result;
    }

private slots:
    void init()
    {
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
    }

    // Against vsftpd: with several connections each file is stored once and
    // arrives whole, over as many sessions as the server lets in; with the
    // toggle off there is exactly one session.
    void vsftpdSessions_data()
    {
        QTest::addColumn<bool>("several");
        QTest::addColumn<int>("mostPerAddress");
        // The session may end before a late extra connection has logged on.
        QTest::addColumn<int>("leastLogins");
        QTest::addColumn<int>("mostLogins");
        QTest::newRow("four connections") << true << 0 << 2 << 4;
        QTest::newRow("max_per_ip=2") << true << 2 << 2 << 2;
        QTest::newRow("toggle off") << false << 0 << 1 << 1;
    }

    void vsftpdSessions()
    {
        QFETCH(bool, several);
        QFETCH(int, mostPerAddress);
        QFETCH(int, leastLogins);
        QFETCH(int, mostLogins);
        VsftpdServer server;
        server.setMostPerAddress(mostPerAddress);
        if (!server.start())
            QSKIP(qPrintable(server.errorString()));
        useServer(server.hostBox(), server.remoteUploadDir());
        Staging staging(8, 4 * 1024 * 1024);
        QVERIFY(staging.isValid());

        QStringList notes;
        QCOMPARE(run(staging, several, true, &notes), int(QDialog::Accepted));
        QCOMPARE(MessageBox::shown().size(), 0);
        QVERIFY(arrivedWhole(staging, server.uploadFolder()));
        const ServerLog log = readServerLog(server.protocolLog());
        QStringList stores = log.stores;
        stores.sort();
        // One STOR per file: none sent twice, none left out.
        QCOMPARE(stores, namesOf(staging));
        QVERIFY2(log.logins >= leastLogins && log.logins <= mostLogins, qPrintable(QString::number(log.logins)));
        if (mostPerAddress > 0) {
            // The connections the server turned away are noted, not shown.
            QVERIFY2(notes.filter(QStringLiteral("too many connections")).size() >= 1, qPrintable(notes.join('\n')));
        }
        // Every file was sent, so Delete After Upload deleted the copies.
        QCOMPARE(QDir(staging.folder()).entryList(QDir::Files), QStringList());
    }

    // An extra connection that the server turns away costs nothing.
    void extraConnectionRefused_data()
    {
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("refuseLogOn");
        QTest::addColumn<QString>("noted");
        QTest::newRow("421 greeting") << 1 << 0 << "421 There are too many connections";
        QTest::newRow("530 log-on") << 1000 << 2 << "530 Login incorrect.";
    }

    void extraConnectionRefused()
    {
        QFETCH(int, most);
        QFETCH(int, refuseLogOn);
        QFETCH(QString, noted);
        MultiFtpPeer peer;
        peer.setMostConnections(most);
        peer.setRefuseLogOn(refuseLogOn);
        QVERIFY(peer.start());
        useServer(peer.hostBox(), "/upload");
        Staging staging(8, 1000);
        QVERIFY(staging.isValid());

        QStringList notes;
        QCOMPARE(run(staging, true, true, &notes), int(QDialog::Accepted));
        QCOMPARE(MessageBox::shown().size(), 0);
        QVERIFY(arrivedWhole(staging, peer.uploads()));
        QCOMPARE(peer.stores().size(), 8);
        QVERIFY2(notes.filter(noted).size() >= 1, qPrintable(notes.join('\n')));
        QCOMPARE(QDir(staging.folder()).entryList(QDir::Files), QStringList());
    }

    // The first extra connection is cut off in the middle of its first file:
    // that file is sent again from another connection, and the session ends
    // as a success without a word.
    void extraDroppedMidFile()
    {
        MultiFtpPeer peer;
        peer.setDropDuringFirstStore(2, 64 * 1024);
        QVERIFY(peer.start());
        useServer(peer.hostBox(), "/upload");
        Staging staging(8, 1024 * 1024);
        QVERIFY(staging.isValid());

        QStringList notes;
        QCOMPARE(run(staging, true, true, &notes), int(QDialog::Accepted));
        QCOMPARE(MessageBox::shown().size(), 0);
        QVERIFY(arrivedWhole(staging, peer.uploads()));
        // The cut-off file went twice, every other once.
        QByteArray cutOff;
        for (const QByteArray &command : peer.commandsOf(2)) {
            if (command.startsWith("STOR ") && cutOff.isEmpty())
                cutOff = command.mid(5);
        }
        QVERIFY(!cutOff.isEmpty());
        QCOMPARE(peer.stores().count(cutOff), 2);
        QCOMPARE(peer.stores().size(), 9);
        QVERIFY2(notes.filter(QString::fromUtf8(cutOff)).size() >= 1, qPrintable(notes.join('\n')));
        QCOMPARE(QDir(staging.folder()).entryList(QDir::Files), QStringList());
    }

    // A file that cuts off whichever connection sends it: put back once if
    // an extra connection took it first, then, with retries, once more for
    // each; then the session's error, on whichever connection it fails the
    // last time. The session does not end, nothing is deleted.
    void fileFailingTwice_data()
    {
        QTest::addColumn<QString>("retries");
        QTest::addColumn<int>("leastStores");
        QTest::addColumn<int>("mostStores");
        QTest::newRow("no retries") << " 0" << 2 << 2;
        // The first failure may be the session's connection's, which
        // counts as a try, or an extra one's, which does not.
        QTest::newRow("two retries") << " 2" << 3 << 4;
    }
    void fileFailingTwice()
    {
        QFETCH(QString, retries);
        QFETCH(int, leastStores);
        QFETCH(int, mostStores);
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, retries));
        MultiFtpPeer peer;
        peer.setDropStoresOf(staged(5).toUtf8());
        QVERIFY(peer.start());
        useServer(peer.hostBox(), "/upload");
        Staging staging(8, 256 * 1024);
        QVERIFY(staging.isValid());
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        QCOMPARE(run(staging, true, true), int(QDialog::Rejected));
        QVERIFY(!MessageBox::shown().isEmpty());
        QVERIFY2(MessageBox::shown().first().text.startsWith("Connection Error"),
                 qPrintable(MessageBox::shown().first().text));
        QVERIFY(MessageBox::shown().first().text.contains(shownAs(staged(5))));
        QVERIFY(!MessageBox::shown().first().text.contains(Password));
        QVERIFY(!peer.uploads().contains(staged(5).toUtf8()));
        const int stores = int(peer.stores().count(staged(5).toUtf8()));
        QVERIFY2(stores >= leastStores && stores <= mostStores, qPrintable(QString::number(stores)));
        QCOMPARE(QDir(staging.folder()).entryList(QDir::Files).size(), 8);
    }

    // Stop with four connections in the middle of their files ends them all
    // at once, and the one message names every file cut short.
    void stopWithFourBusy()
    {
        MultiFtpPeer peer;
        peer.setReadData(false);
        QVERIFY(peer.start());
        useServer(peer.hostBox(), "/upload");
        Staging staging(8, 24 * 1024 * 1024, true);
        QVERIFY(staging.isValid());

        auto window = std::make_unique<Upload>(requestFor(staging.list(), true, true));
        QSignalSpy done(window.get(), &QDialog::finished);
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(peer.transfersUnderWay(), 4, WaitMs);
        const QList<QByteArray> busy = peer.stores();
        QCOMPARE(busy.size(), 4);
        // None finished, four started and counted; the file started last is
        // the fourth of the list; the bytes bar counts the four files together.
        QTRY_COMPARE(window->findChild<QProgressBar *>("FileUploadProgress")->value(), 4);
        QTRY_COMPARE(window->findChild<QLabel *>("lblCurrentFile")->toolTip(), shownAs(staged(3)));
        QTRY_VERIFY2(window->findChild<QProgressBar *>("CurrFileProgress")->format().endsWith(
                         byteText(4 * 24 * 1024 * 1024)),
                     qPrintable(window->findChild<QProgressBar *>("CurrFileProgress")->format()));
        window->findChild<QPushButton *>("btnStop")->click();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toInt(), int(QDialog::Rejected));
        QTRY_COMPARE(peer.openControlConnections(), 0);
        QCOMPARE(peer.stores().size(), 4);

        QCOMPARE(MessageBox::shown().size(), 1);
        const QString message = MessageBox::shown().first().text;
        for (const QByteArray &name : busy)
            QVERIFY2(message.contains('"' + shownAs(QString::fromUtf8(name)) + '"'), qPrintable(message));
        QVERIFY2(!message.contains(Password), qPrintable(message));
        QCOMPARE(QDir(staging.folder()).entryList(QDir::Files).size(), 8);
    }
};

VURN_TEST_MAIN(TestConnections)
#include "tst_connections.moc"
