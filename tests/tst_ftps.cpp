// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/modalscript.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "support/tlsservers.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ftp/certificatetrust.h"
#include "ftp/ftpclient.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/certificatedialog.h"
#include "upload/plainftpdialog.h"
#include "upload/trustedcertificatesettings.h"
#include "upload/upload.h"
#include "upload/uploadcommand.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 60'000;
const QString MemberName = QStringLiteral("member");
const QString Password = QStringLiteral("secret");
const QString Email = QStringLiteral("member@example.org");

QString staged(const QString &name)
{
    return name + '.' + MemberName + '.' + Password;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A staging folder with files of several sizes, all selected.
class Staging
{
public:
    explicit Staging(int count)
    {
        m_list.setFolder(m_dir.path());
        for (int i = 0; i < count; ++i) {
            // Empty, tiny, and a few larger than the writer's buffers.
            const qsizetype size = i == 0 ? 0 : i % 7 == 3 ? 3 * 1024 * 1024 + i : 1000 * i + 17;
            const QString name = staged(QStringLiteral("page%1.html").arg(i, 2, 10, QLatin1Char('0')));
            m_bytes.insert(name, randomBytes(size, quint32(i + 1)));
            m_ok = m_ok && writeFile(m_dir.filePath(name), m_bytes.value(name));
        }
        m_list.refresh();
        for (int row = 0; row < m_list.entries().size(); ++row)
            m_list.setSelected(row, true);
    }
    bool isValid() const { return m_ok && m_list.entries().size() == m_bytes.size(); }
    FileList *list() { return &m_list; }
    QString folder() const { return m_dir.path(); }

    // Every file arrived in the server's folder, byte for byte.
    [[nodiscard]] bool arrivedWhole(const QString &serverFolder, QString *problem) const
    {
        for (auto it = m_bytes.cbegin(); it != m_bytes.cend(); ++it) {
            const QByteArray got = readFile(QDir(serverFolder).filePath(it.key()));
            if (got != it.value()) {
                *problem = QStringLiteral("%1: %2 bytes arrived, %3 sent").arg(it.key()).arg(got.size()).arg(it.value().size());
                return false;
            }
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    FileList m_list;
    QHash<QString, QByteArray> m_bytes;
    bool m_ok = true;
};

// What a certificate dialog showed, and how it was answered.
struct CertificateAsked {
    int times = 0;
    bool changed = false;
    QString fingerprint;
    QString previousFingerprint;
    QString reason;
};

// The end of one run of the Upload command.
struct Ending {
    bool closed = false;
    int result = -1;
    QString lastStep;
    int uploadValue = -1;
    int uploadMaximum = -1;
    bool usedTls = false;
    // What the window said of the encryption at its end.
    QString encryption;
    QString encryptionName;
    CertificateAsked asked;
};

// Runs the Upload command as the main window does. A certificate dialog is
// answered with the button named (none: a dialog is a failure and is
// cancelled), with "Always trust" ticked first where asked; a window left
// open at the end of the wait is stopped.
Ending runUpload(FileList *list, bool deleteAfterUpload, const char *certificateButton = nullptr, bool several = false,
                 bool alwaysTrust = false)
{
    Ending ending;
    QObject scope;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &scope, [&] {
        auto *dialog = qobject_cast<CertificateDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("vurnAnswered").toBool())
            return;
        dialog->setProperty("vurnAnswered", true);
        ++ending.asked.times;
        ending.asked.changed = dialog->showsChangedCertificate();
        ending.asked.fingerprint = dialog->findChild<QLineEdit *>("txtFingerprint")->text();
        ending.asked.previousFingerprint = dialog->findChild<QLineEdit *>("txtPreviousFingerprint")->text();
        ending.asked.reason = dialog->findChild<QPlainTextEdit *>("txtReason")->toPlainText();
        dialog->findChild<QCheckBox *>("chkAlwaysTrust")->setChecked(alwaysTrust);
        const QString button = certificateButton ? QString::fromLatin1(certificateButton) : QStringLiteral("btnCancel");
        QTimer::singleShot(0, dialog, [dialog, button] { dialog->findChild<QPushButton *>(button)->click(); });
    });
    poll.start();
    QTimer::singleShot(0, &scope, [&] {
        auto *window = qobject_cast<Upload *>(QApplication::activeModalWidget());
        if (!window)
            return;
        auto *client = window->findChild<FtpClient *>("ftpGeoCities");
        QObject::connect(window, &QDialog::finished, &scope, [&, window, client](int result) {
            ending.closed = true;
            ending.result = result;
            for (int i = 4; i >= 0; --i) {
                const QLabel *label = window->findChild<QLabel *>(QStringLiteral("lblStep%1").arg(i));
                if (label->font().bold()) {
                    ending.lastStep = label->text();
                    break;
                }
            }
            const auto *bar = window->findChild<QProgressBar *>("FileUploadProgress");
            ending.uploadValue = bar->value();
            ending.uploadMaximum = bar->maximum();
            ending.usedTls = client->usesTls();
            const auto *encryption = window->findChild<QLabel *>("Encryption");
            ending.encryption = encryption->text();
            ending.encryptionName = encryption->accessibleName();
        });
        QTimer::singleShot(WaitMs, window, [window] { window->findChild<QPushButton *>("btnStop")->click(); });
    });
    UploadRequest request;
    request.destination = list;
    request.member = {MemberName, Password, Email};
    request.fileSetName = QStringLiteral("Untitled");
    request.deleteAfterUpload = deleteAfterUpload;
    request.severalConnections = several;
    uploadCommand(request, nullptr);
    return ending;
}

// Removes the files of the server's upload folder, which stays as the
// server made it.
[[nodiscard]] bool emptyFolder(const QString &folder)
{
    for (const QString &name : filesIn(folder)) {
        if (!QFile::remove(QDir(folder).filePath(name)))
            return false;
    }
    return filesIn(folder).isEmpty();
}

bool shownErrorContains(const QString &words)
{
    for (const MessageBox::Shown &shown : MessageBox::shown()) {
        if (shown.text.startsWith(QStringLiteral("Connection Error")) && shown.text.contains(words))
            return true;
    }
    return false;
}

QString shownTexts()
{
    QStringList texts;
    for (const MessageBox::Shown &shown : MessageBox::shown())
        texts << shown.text;
    return texts.join(QStringLiteral(" | "));
}

enum class ServerKind { Vsftpd, PyFtpd };

std::unique_ptr<FtpTestServer> makeTlsServer(ServerKind kind, const TlsServerOptions &options)
{
    if (kind == ServerKind::Vsftpd)
        return std::make_unique<TlsVsftpdServer>(options);
    return std::make_unique<TlsPyFtpdServer>(options);
}

// What the server wrote down about its sessions.
QString serverLog(FtpTestServer *server)
{
    if (auto *vsftpd = dynamic_cast<TlsVsftpdServer *>(server))
        return vsftpd->protocolLog();
    if (auto *vsftpd = dynamic_cast<VsftpdServer *>(server))
        return vsftpd->protocolLog();
    return server->log();
}

// What vsftpd's protocol log says of each session, by the process that
// wrote it: vsftpd serves a session's log-on in one process and the
// commands after it in another, so one session's STORs share a process.
struct SessionLog {
    QStringList stores;
    bool loggedIn = false;
    // TLS handshakes: a control connection's is new, a data connection's
    // resumes (vsftpd's debug_ssl notes each one).
    int newHandshakes = 0;
    int resumedHandshakes = 0;
};

QHash<QString, SessionLog> sessionsIn(const QString &log)
{
    QHash<QString, SessionLog> sessions;
    static const QRegularExpression line(QStringLiteral("\\[pid (\\d+)\\] (.*)$"));
    static const QRegularExpression store(QStringLiteral("FTP command: Client \"[^\"]*\", \"STOR (.*)\"$"));
    for (const QString &text : log.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        SessionLog &session = sessions[match.captured(1)];
        if (match.captured(2).contains(QLatin1String("OK LOGIN:")))
            session.loggedIn = true;
        if (match.captured(2).contains(QLatin1String(", not reused,")))
            ++session.newHandshakes;
        else if (match.captured(2).contains(QLatin1String(", reused,")))
            ++session.resumedHandshakes;
        if (const QRegularExpressionMatch stored = store.match(match.captured(2)); stored.hasMatch())
            session.stores << stored.captured(1);
    }
    return sessions;
}

} // namespace

Q_DECLARE_METATYPE(ServerKind)
Q_DECLARE_METATYPE(vurn::PlainFtpDialog::Choice)
Q_DECLARE_METATYPE(TlsVersions)

class TestFtps : public QObject
{
    Q_OBJECT

private:
    TestCertificates m_certificates;

    static void useServer(const QString &hostBox, const QString &directory)
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, hostBox));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, directory));
    }

    TlsServerOptions options(TestCertificates::Kind kind, TlsVersions versions = TlsVersions::UpToTls13) const
    {
        TlsServerOptions options;
        options.certificateFile = m_certificates.certificateFile(kind);
        options.keyFile = m_certificates.keyFile(kind);
        options.versions = versions;
        options.requireSessionReuse = true;
        return options;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.errorString()));
        // The test CA vouches for the servers' "trusted" certificates.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certificates.caFile()));
    }

    void init()
    {
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
    }

    // More files than the server hands out tickets at log-in, so that every
    // data connection must resume with a ticket from the one before.
    void uploadsOverTls_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<TlsVersions>("versions");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("vsftpd TLS 1.3 ftps://") << ServerKind::Vsftpd << TlsVersions::UpToTls13 << "ftps://";
        QTest::newRow("vsftpd TLS 1.2 ftps://") << ServerKind::Vsftpd << TlsVersions::Tls12Only << "ftps://";
        QTest::newRow("vsftpd TLS 1.3 no scheme") << ServerKind::Vsftpd << TlsVersions::UpToTls13 << "";
        QTest::newRow("pyftpdlib TLS 1.3 ftps://") << ServerKind::PyFtpd << TlsVersions::UpToTls13 << "ftps://";
        QTest::newRow("pyftpdlib TLS 1.2 ftps://") << ServerKind::PyFtpd << TlsVersions::Tls12Only << "ftps://";
        QTest::newRow("pyftpdlib TLS 1.3 no scheme") << ServerKind::PyFtpd << TlsVersions::UpToTls13 << "";
    }

    void uploadsOverTls()
    {
        QFETCH(ServerKind, kind);
        QFETCH(TlsVersions, versions);
        QFETCH(QString, scheme);
        const std::unique_ptr<FtpTestServer> server = makeTlsServer(kind, options(TestCertificates::Trusted, versions));
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        useServer(scheme + server->hostBox(), server->remoteUploadDir());
        Staging staging(24);
        QVERIFY(staging.isValid());

        const Ending ending = runUpload(staging.list(), true);
        QVERIFY2(ending.closed, qPrintable(shownTexts()));
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QVERIFY(ending.usedTls);
        QVERIFY2(ending.encryption.startsWith(versions == TlsVersions::Tls12Only ? "Encrypted: TLS 1.2"
                                                                                 : "Encrypted: TLS 1.3"),
                 qPrintable(ending.encryption));
        QCOMPARE(ending.encryptionName, QStringLiteral("Encryption"));
        QCOMPARE(ending.lastStep, QStringLiteral(u" \u2022Logging Off"));
        QCOMPARE(ending.uploadValue, 24);
        QCOMPARE(ending.uploadMaximum, 24);
        QString problem;
        QVERIFY2(staging.arrivedWhole(server->uploadFolder(), &problem), qPrintable(problem));
        // Delete After Upload follows a complete upload.
        QVERIFY(filesIn(staging.folder()).isEmpty());
        const QString log = serverLog(server.get());
        QVERIFY2(log.contains(QStringLiteral("AUTH TLS")), qPrintable(log.right(2000)));
        QVERIFY2(log.contains(QStringLiteral("PROT P")), qPrintable(log.right(2000)));
    }

    // Several connections to a server that wants every data connection to
    // resume its control connection's TLS session: each connection keeps
    // the tickets of its own session, so none of them is refused a data
    // connection, however many files it sends.
    void severalConnectionsResumeOwnSessions_data()
    {
        QTest::addColumn<TlsVersions>("versions");
        QTest::newRow("TLS 1.3") << TlsVersions::UpToTls13;
        QTest::newRow("TLS 1.2") << TlsVersions::Tls12Only;
    }

    void severalConnectionsResumeOwnSessions()
    {
        QFETCH(TlsVersions, versions);
        TlsVsftpdServer server(options(TestCertificates::Trusted, versions));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        useServer(QStringLiteral("ftps://") + server.hostBox(), server.remoteUploadDir());
        Staging staging(24);
        QVERIFY(staging.isValid());

        const Ending ending = runUpload(staging.list(), true, nullptr, true);
        QVERIFY2(ending.closed, qPrintable(shownTexts()));
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QVERIFY(ending.usedTls);
        QCOMPARE(ending.uploadValue, 24);
        QString problem;
        QVERIFY2(staging.arrivedWhole(server.uploadFolder(), &problem), qPrintable(problem));
        QCOMPARE(filesIn(server.uploadFolder()).size(), 24);
        QVERIFY(filesIn(staging.folder()).isEmpty());

        const QString log = server.protocolLog();
        // A data connection that did not resume its session is refused
        // with 522 and vsftpd's note of it.
        QVERIFY2(!log.contains(QStringLiteral("No SSL session reuse")), qPrintable(log.right(3000)));
        static const QRegularExpression refused(QStringLiteral("FTP response: Client \"[^\"]*\", \"522"));
        QVERIFY2(!log.contains(refused), qPrintable(log.right(3000)));
        int loggedIn = 0;
        int storing = 0;
        int newHandshakes = 0;
        int resumedHandshakes = 0;
        QStringList stores;
        for (const SessionLog &session : sessionsIn(log)) {
            loggedIn += session.loggedIn ? 1 : 0;
            storing += session.stores.isEmpty() ? 0 : 1;
            newHandshakes += session.newHandshakes;
            resumedHandshakes += session.resumedHandshakes;
            stores += session.stores;
        }
        QVERIFY2(loggedIn > 1, qPrintable(log.right(3000)));
        // More than one connection sent files over its own data connections.
        QVERIFY2(storing > 1, qPrintable(log.right(3000)));
        // A full handshake for each control connection only (one may have
        // been cut short before its log-on by the end of the session);
        // every data connection resumed.
        QVERIFY2(newHandshakes >= loggedIn && newHandshakes <= 4, qPrintable(QString::number(newHandshakes)));
        QCOMPARE(resumedHandshakes, stores.size());
        // One STOR per file: none sent twice, none left out.
        stores.sort();
        QStringList names = filesIn(server.uploadFolder());
        names.sort();
        QCOMPARE(stores, names);
    }

    // A server that has no TLS and a host without a scheme: the user is
    // asked before anything but AUTH TLS has gone out. Cancel sends
    // nothing, Go on uploads this time and asks again the next, "Always
    // allow" is remembered for the host and port. "ftp://" never asks;
    // "ftps://" is refused before anything is sent.
    void plainServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("answer"); // empty: no question
        QTest::addColumn<bool>("sent");
        QTest::newRow("vsftpd no scheme, Cancel") << "vsftpd" << "" << "btnCancel" << false;
        QTest::newRow("pyftpdlib no scheme, Go on") << "pyftpdlib" << "" << "btnGoOn" << true;
        QTest::newRow("vsftpd no scheme, always") << "vsftpd" << "" << "always" << true;
        QTest::newRow("vsftpd ftp://") << "vsftpd" << "ftp://" << "" << true;
        QTest::newRow("vsftpd ftps://") << "vsftpd" << "ftps://" << "" << false;
        QTest::newRow("pyftpdlib ftps://") << "pyftpdlib" << "ftps://" << "" << false;
    }

    void plainServer()
    {
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QFETCH(QString, answer);
        QFETCH(bool, sent);
        const std::unique_ptr<FtpTestServer> plain = makeFtpTestServer(server);
        QVERIFY2(plain->start(), qPrintable(plain->errorString()));
        useServer(scheme + plain->address(), plain->remoteUploadDir());
        Staging staging(3);
        QVERIFY(staging.isValid());
        const QStringList stagedFiles = filesIn(staging.folder());
        // The error dialog's Cancel ends the session.
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        struct Asked {
            QString title;
            QString question;
            QString checkBox;
            bool checked = true;
            bool cancelIsDefault = false;
            bool cancelHasFocus = false;
        } asked;
        // Ended before the next upload, which has a script of its own: two
        // scripts would race for its dialog.
        auto script = std::make_unique<ModalScript>();
        script->ignore("Upload");
        if (!answer.isEmpty()) {
            script->then("PlainFtpDialog", [&asked, answer](QWidget *dialog) {
                auto *check = dialog->findChild<QCheckBox *>("chkAlwaysPlain");
                auto *cancel = dialog->findChild<QPushButton *>("btnCancel");
                asked.title = dialog->windowTitle();
                asked.question = dialog->findChild<QLabel *>("lblQuestion")->text();
                asked.checkBox = check->text().remove(u'&');
                asked.checked = check->isChecked();
                asked.cancelIsDefault = cancel->isDefault();
                asked.cancelHasFocus = cancel->hasFocus();
                if (answer == "always")
                    check->setChecked(true);
                ModalScript::click(answer == "btnCancel" ? "btnCancel" : "btnGoOn")(dialog);
            });
        }

        const Ending ending = runUpload(staging.list(), true);
        QVERIFY(ending.closed);
        QVERIFY(!ending.usedTls);
        QVERIFY2(script->problems().isEmpty(), qPrintable(script->problems().join('\n')));
        QCOMPARE(script->seen(), answer.isEmpty() ? QStringList() : QStringList{"PlainFtpDialog"});
        script.reset();
        if (!answer.isEmpty()) {
            QCOMPARE(asked.question, QString("The server %1 does not offer TLS. If you go on, your e-mail address and "
                                             "the names of your files, which hold your password, cross the network "
                                             "unencrypted.")
                                         .arg(plain->address()));
            QCOMPARE(asked.checkBox, QStringLiteral("Always allow plain FTP for this server"));
            QVERIFY(!asked.checked);
            QVERIFY(asked.cancelIsDefault);
            QVERIFY(asked.cancelHasFocus);
        }
        const QByteArray key = QString("127.0.0.1:%1").arg(plain->port()).toLatin1();
        const QString kept = SettingsStore::read(keys::ServerTls, QLatin1StringView(key));
        QCOMPARE(kept, answer == "always" ? QStringLiteral("Plain") : QString());
        if (sent) {
            QCOMPARE(ending.result, int(QDialog::Accepted));
            QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
            QCOMPARE(ending.encryption, QStringLiteral("Not encrypted"));
            QString problem;
            QVERIFY2(staging.arrivedWhole(plain->uploadFolder(), &problem), qPrintable(problem));
            if (answer.isEmpty())
                return;
            // The next upload: asked again after Go on, not after Always.
            Staging again(2);
            QVERIFY(again.isValid());
            ModalScript next;
            next.ignore("Upload");
            if (answer == "btnGoOn")
                next.then("PlainFtpDialog", ModalScript::click("btnCancel"));
            const Ending second = runUpload(again.list(), false);
            QVERIFY2(next.problems().isEmpty(), qPrintable(next.problems().join('\n')));
            QCOMPARE(second.result, answer == "always" ? int(QDialog::Accepted) : int(QDialog::Rejected));
            QCOMPARE(next.seen(), answer == "always" ? QStringList() : QStringList{"PlainFtpDialog"});
            return;
        }
        QCOMPARE(ending.result, int(QDialog::Rejected));
        if (answer.isEmpty())
            QVERIFY2(shownErrorContains(QStringLiteral("does not offer TLS")), qPrintable(shownTexts()));
        else
            QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QVERIFY(filesIn(plain->uploadFolder()).isEmpty());
        QCOMPARE(filesIn(staging.folder()), stagedFiles);
        // Neither the e-mail address nor any name went out in the clear (vsftpd
        // refuses AUTH TLS with a reply that names USER itself).
        const QString log = serverLog(plain.get()).remove(QStringLiteral("Please login with USER and PASS"));
        QVERIFY2(!log.contains(Email), qPrintable(log.right(2000)));
        QVERIFY2(!log.contains(QStringLiteral("USER")), qPrintable(log.right(2000)));
        if (!answer.isEmpty())
            QVERIFY2(log.contains(QStringLiteral("AUTH TLS")), qPrintable(log.right(2000)));
    }

    // The question about plain FTP from the keyboard alone: Enter and Esc
    // refuse, the access keys and Tab reach the check box and Go on.
    void plainFtpDialogFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<PlainFtpDialog::Choice>("choice");
        QTest::newRow("Enter") << "enter" << PlainFtpDialog::Choice::Cancel;
        QTest::newRow("Esc") << "escape" << PlainFtpDialog::Choice::Cancel;
        QTest::newRow("Alt+G") << "alt+g" << PlainFtpDialog::Choice::GoOn;
        QTest::newRow("Alt+A, Alt+G") << "alt+a alt+g" << PlainFtpDialog::Choice::AlwaysGoOn;
        QTest::newRow("Tab, Space, Tab, Space") << "tab space tab space" << PlainFtpDialog::Choice::AlwaysGoOn;
    }

    void plainFtpDialogFromTheKeyboard()
    {
        QFETCH(QString, keys);
        QFETCH(PlainFtpDialog::Choice, choice);
        PlainFtpDialog dialog(QStringLiteral("[::1]:2121"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.focusWidget(), dialog.findChild<QPushButton *>("btnCancel"));
        QCOMPARE(dialog.accessibleDescription(), PlainFtpDialog::questionText(QStringLiteral("[::1]:2121")));
        QVERIFY(!dialog.accessibleName().isEmpty());
        QCOMPARE(dialog.findChild<QPushButton *>("btnGoOn")->text().remove(u'&'), QStringLiteral("Go on"));
        for (const QString &key : keys.split(u' ')) {
            QWidget *focus = dialog.focusWidget();
            if (key == "enter")
                QTest::keyClick(focus, Qt::Key_Return);
            else if (key == "escape")
                QTest::keyClick(focus, Qt::Key_Escape);
            else if (key == "tab")
                QTest::keyClick(focus, Qt::Key_Tab);
            else if (key == "space")
                QTest::keyClick(focus, Qt::Key_Space);
            else
                QTest::keyClick(focus, key == "alt+g" ? Qt::Key_G : Qt::Key_A, Qt::AltModifier);
        }
        // An access key presses its button with a short animation first.
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.choice(), choice);
    }

    // A server that spoke TLS with us, or whose certificate the user
    // trusted, and that now refuses it: an error, neither a question nor
    // plain FTP, and nothing sent but AUTH TLS. Writing "ftp://" before the
    // host is the user's way to plain FTP with it.
    void tlsRefusedAfterTls_data()
    {
        QTest::addColumn<bool>("sessionSeen"); // else a certificate trusted
        QTest::newRow("a TLS session before") << true;
        QTest::newRow("a certificate trusted") << false;
    }

    void tlsRefusedAfterTls()
    {
        QFETCH(bool, sessionSeen);
        quint16 port = 0;
        if (sessionSeen) {
            TlsVsftpdServer tls(options(TestCertificates::Trusted));
            QVERIFY2(tls.start(), qPrintable(tls.errorString()));
            useServer(tls.address(), tls.remoteUploadDir());
            Staging staging(2);
            QVERIFY(staging.isValid());
            const Ending ending = runUpload(staging.list(), false);
            QCOMPARE(ending.result, int(QDialog::Accepted));
            QVERIFY(ending.usedTls);
            port = tls.port();
            const QByteArray key = QString("127.0.0.1:%1").arg(port).toLatin1();
            QCOMPARE(SettingsStore::read(keys::ServerTls, QLatin1StringView(key)), QStringLiteral("TLS"));
            tls.stop();
        } else {
            port = unusedPort();
            QVERIFY(SettingsStore::write(keys::TrustedCertificates,
                                         QLatin1StringView(QString("127.0.0.1:%1").arg(port).toLatin1()),
                                         sha256Fingerprint(m_certificates.certificate(TestCertificates::Untrusted))));
        }
        // The same host and port, now without TLS.
        ScriptedFtpPeer peer;
        QVERIFY(peer.start(QHostAddress(QHostAddress::LocalHost), port));
        useServer(QString("127.0.0.1:%1").arg(port), QStringLiteral("/upload"));
        Staging staging(2);
        QVERIFY(staging.isValid());
        const QStringList stagedFiles = filesIn(staging.folder());
        MessageBox::clear();
        MessageBox::setNextAnswer(QMessageBox::Cancel);
        ModalScript script;
        script.ignore("Upload");

        Ending ending = runUpload(staging.list(), true);
        QCOMPARE(ending.result, int(QDialog::Rejected));
        QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(' ')));
        QVERIFY2(shownErrorContains(QString("The server 127.0.0.1:%1 offered TLS before and refuses it now; someone "
                                            "may be tampering with the connection.")
                                        .arg(port)),
                 qPrintable(shownTexts()));
        QCOMPARE(peer.verbs(), QList<QByteArray>{"AUTH"});
        QCOMPARE(filesIn(staging.folder()), stagedFiles);

        // Plain FTP by the user's own choice.
        MessageBox::clear();
        useServer(QString("ftp://127.0.0.1:%1").arg(port), QStringLiteral("/upload"));
        ending = runUpload(staging.list(), false);
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(' ')));
        for (const QString &name : stagedFiles)
            QVERIFY2(peer.hasUpload(name.toUtf8()), qPrintable(name));
    }

    // A self-signed certificate: Cancel sends nothing; Trust with "Always
    // trust" ticked uploads and is remembered; a changed certificate asks
    // again and names both.
    void untrustedCertificate()
    {
        TlsVsftpdServer server(options(TestCertificates::Untrusted));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        useServer(QStringLiteral("ftps://") + server.hostBox(), server.remoteUploadDir());
        Staging staging(3);
        QVERIFY(staging.isValid());
        const QStringList stagedFiles = filesIn(staging.folder());
        const QString untrusted = sha256Fingerprint(m_certificates.certificate(TestCertificates::Untrusted));

        Ending ending = runUpload(staging.list(), true, "btnCancel");
        QVERIFY(ending.closed);
        QCOMPARE(ending.result, int(QDialog::Rejected));
        QCOMPARE(ending.asked.times, 1);
        QVERIFY(!ending.asked.changed);
        QCOMPARE(ending.asked.fingerprint, untrusted);
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QVERIFY(filesIn(server.uploadFolder()).isEmpty());
        QCOMPARE(filesIn(staging.folder()), stagedFiles);
        QVERIFY2(!server.protocolLog().contains(QStringLiteral("USER")), qPrintable(server.protocolLog().right(2000)));
        QVERIFY(!storedTrustedCertificates().trustedFingerprint(QStringLiteral("127.0.0.1"), server.port()));

        ending = runUpload(staging.list(), false, "btnTrust", false, true);
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(shownTexts()));
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QCOMPARE(ending.asked.times, 1);
        QVERIFY(ending.usedTls);
        QString problem;
        QVERIFY2(staging.arrivedWhole(server.uploadFolder(), &problem), qPrintable(problem));
        QCOMPARE(storedTrustedCertificates().trustedFingerprint(QStringLiteral("127.0.0.1"), server.port()), untrusted);

        // Remembered: the next session asks nothing.
        QVERIFY(emptyFolder(server.uploadFolder()));
        ending = runUpload(staging.list(), false);
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QCOMPARE(ending.asked.times, 0);
        QVERIFY2(staging.arrivedWhole(server.uploadFolder(), &problem), qPrintable(problem));

        // Another certificate on the same host and port.
        QVERIFY(emptyFolder(server.uploadFolder()));
        QVERIFY2(server.restartWith(m_certificates.certificateFile(TestCertificates::Changed),
                                    m_certificates.keyFile(TestCertificates::Changed)),
                 qPrintable(server.errorString()));
        ending = runUpload(staging.list(), true, "btnCancel");
        QCOMPARE(ending.result, int(QDialog::Rejected));
        QCOMPARE(ending.asked.times, 1);
        QVERIFY(ending.asked.changed);
        QCOMPARE(ending.asked.previousFingerprint, untrusted);
        QCOMPARE(ending.asked.fingerprint,
                 sha256Fingerprint(m_certificates.certificate(TestCertificates::Changed)));
        QVERIFY(filesIn(server.uploadFolder()).isEmpty());
        QCOMPARE(filesIn(staging.folder()), stagedFiles);
        // The refusal leaves the earlier trust as it was.
        QCOMPARE(storedTrustedCertificates().trustedFingerprint(QStringLiteral("127.0.0.1"), server.port()), untrusted);
    }

    // A certificate from a trusted authority, made out for another host: the
    // name is checked too, and the dialog says why.
    void certificateForAnotherName()
    {
        TlsVsftpdServer server(options(TestCertificates::WrongName));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        useServer(QStringLiteral("ftps://") + server.hostBox(), server.remoteUploadDir());
        Staging staging(2);
        QVERIFY(staging.isValid());

        const Ending ending = runUpload(staging.list(), true, "btnCancel");
        QCOMPARE(ending.result, int(QDialog::Rejected));
        QCOMPARE(ending.asked.times, 1);
        QCOMPARE(ending.asked.fingerprint, sha256Fingerprint(m_certificates.certificate(TestCertificates::WrongName)));
        QVERIFY2(ending.asked.reason.contains(QStringLiteral("host name")), qPrintable(ending.asked.reason));
        QVERIFY(filesIn(server.uploadFolder()).isEmpty());
        QCOMPARE(filesIn(staging.folder()).size(), 2);
        QVERIFY(!server.protocolLog().contains(QStringLiteral("USER")));
    }

    // A server that says yes to AUTH TLS and then speaks no TLS: an error,
    // never a log-in in the clear. Nor may lines sent in the clear with the
    // yes pass for part of the protected session.
    void handshakeFailureAfterAuth_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("withTheYes"); // the clear text comes in one piece with the 234
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("ftps://") << "ftps://" << false << "TLS handshake";
        QTest::newRow("no scheme") << "" << false << "TLS handshake";
        QTest::newRow("ftps://, clear text with the yes") << "ftps://" << true << "more in the clear";
        QTest::newRow("no scheme, clear text with the yes") << "" << true << "more in the clear";
    }

    void handshakeFailureAfterAuth()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, withTheYes);
        QFETCH(QString, errorPart);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setHandler("AUTH", [&peer, withTheYes](const QByteArray &) {
            if (withTheYes) {
                peer.send("234 Proceed with negotiation.\r\n230 Logged in already.\r\n");
                return;
            }
            peer.send("234 Proceed with negotiation.\r\n");
            // Once the client has begun its handshake.
            QTimer::singleShot(100, &peer, [&peer] { peer.send("220 this is no TLS record at all\r\n"); });
        });
        useServer(scheme + QStringLiteral("127.0.0.1:%1").arg(peer.port()), QStringLiteral("/upload"));
        Staging staging(2);
        QVERIFY(staging.isValid());
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        const Ending ending = runUpload(staging.list(), true);
        QVERIFY(ending.closed);
        QCOMPARE(ending.result, int(QDialog::Rejected));
        QVERIFY2(shownErrorContains(QStringLiteral("TLS handshake")), qPrintable(shownTexts()));
        QVERIFY2(shownErrorContains(errorPart), qPrintable(shownTexts()));
        // Nothing after AUTH TLS was taken for a command: the client sent no
        // line in the clear, and the handshake's bytes are no FTP verbs.
        QCOMPARE(peer.verbs().first(), QByteArray("AUTH"));
        for (const QByteArray &verb : {QByteArray("USER"), QByteArray("PASS"), QByteArray("PBSZ"), QByteArray("STOR")})
            QVERIFY2(!peer.verbs().contains(verb), verb.constData());
        for (const QByteArray &line : peer.commands())
            QVERIFY(!line.contains(Email.toUtf8()));
        QCOMPARE(filesIn(staging.folder()).size(), 2);
    }
};

VURN_TEST_MAIN(TestFtps)
#include "tst_ftps.moc"
