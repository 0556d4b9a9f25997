// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/multiftppeer.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"
#include "upload/uploadcommand.h"
#include "upload/uploadsession.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using namespace vurn;
using namespace vurn::test;

namespace {

constexpr int WaitMs = 60'000;
const QString MemberName = QStringLiteral("member");
const QString Password = QStringLiteral("secret");

QString staged(const QString &name)
{
    return name + '.' + MemberName + '.' + Password;
}

QString shownAs(const QString &name)
{
    QString shown = name;
    return shown.replace(Password, QStringLiteral("****"));
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A staging folder of staged files of random bytes, all selected.
class Staging
{
public:
    explicit Staging(const QStringList &names, qsizetype size)
    {
        for (int i = 0; i < names.size(); ++i) {
            const QByteArray bytes = randomBytes(size + i, quint32(i + 7));
            m_files.insert(staged(names.at(i)), bytes);
            m_ok = m_ok && writeFile(m_dir.filePath(staged(names.at(i))), bytes);
        }
        m_list.setFolder(m_dir.path());
        m_list.selectAll();
    }
    bool isValid() const { return m_ok && m_list.count() == m_files.size(); }
    FileList *list() { return &m_list; }
    QString folder() const { return m_dir.path(); }
    QByteArray bytesOf(const QString &name) const { return m_files.value(staged(name)); }
    QStringList selected() const
    {
        QStringList names;
        for (const int row : m_list.selectedRows())
            names << m_list.entryText(row);
        return names;
    }

private:
    QTemporaryDir m_dir;
    FileList m_list;
    QHash<QString, QByteArray> m_files;
    bool m_ok = true;
};

UploadRequest requestFor(FileList *list, bool deleteAfterUpload)
{
    UploadRequest request;
    request.destination = list;
    request.member = {MemberName, Password, QStringLiteral("member@example.org")};
    request.fileSetName = QStringLiteral("Untitled");
    request.deleteAfterUpload = deleteAfterUpload;
    return request;
}

// Each upload window as it is shown, before its session starts: the waits
// before its tries are made short, and `shown` hears of it.
class WindowWatcher : public QObject
{
public:
    explicit WindowWatcher(QList<int> waitsMs)
        : m_waitsMs(std::move(waitsMs))
    {
        qApp->installEventFilter(this);
    }
    ~WindowWatcher() override { qApp->removeEventFilter(this); }

    std::function<void(Upload *)> shown;
    int windows = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *window = qobject_cast<Upload *>(watched); window && !m_seen.contains(window)) {
                m_seen << window;
                ++windows;
                window->findChild<UploadSession *>()->setRetryWaits(m_waitsMs);
                if (shown)
                    shown(window);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<int> m_waitsMs;
    QList<QPointer<Upload>> m_seen;
};

QString infoOf(Upload *window)
{
    return window->findChild<QLabel *>(QStringLiteral("Info"))->text();
}

} // namespace

class TestRetryWindow : public QObject
{
    Q_OBJECT

private:
    void useServer(const QString &hostBox)
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, hostBox));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, "/upload"));
    }

private slots:
    void init()
    {
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
    }

    void cleanup() { QVERIFY(QApplication::activeModalWidget() == nullptr); }

    // With the Setup value absent (five tries), a connection cut off in the
    // middle of a file: the status panel says so and when the next try
    // comes, the step display stays where it was while the session logs on
    // again, and the upload completes without a word.
    void triesAgainAndCompletes()
    {
        MultiFtpPeer peer;
        peer.setCutOnce(staged("b.htm").toUtf8(), 500, MultiFtpPeer::Cut::ControlToo);
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        Staging staging({"a.htm", "b.htm", "c.htm"}, 2000);
        QVERIFY(staging.isValid());

        Upload window(requestFor(staging.list(), true));
        window.findChild<UploadSession *>()->setRetryWaits({2500});
        QSignalSpy retrying(window.findChild<UploadSession *>(), &UploadSession::retrying);
        int stepWhenBack = -1;
        connect(window.findChild<UploadSession *>(), &UploadSession::sendingResumed, &window,
                [&] { stepWhenBack = window.uploadStep(); });
        QTimer::singleShot(WaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(infoOf(&window), QString("Connection lost; trying again in 3 s (1 of 5)"), WaitMs);
        QCOMPARE(retrying.size(), 1);
        // The reason beside it, drawn with it.
        const QString reason = window.findChild<QLabel *>(QStringLiteral("ReplyString"))->toolTip();
        QVERIFY2(reason.contains(shownAs(staged("b.htm"))) && !reason.contains(Password), qPrintable(reason));
        QSignalSpy done(&window, &QDialog::finished);
        QVERIFY(done.wait(WaitMs));
        QCOMPARE(done.first().at(0).toInt(), int(QDialog::Accepted));
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
        // "Uploading" while the files went on, "Logging Off" at the end.
        QCOMPARE(stepWhenBack, 3);
        QCOMPARE(window.uploadStep(), 4);
        QCOMPARE(peer.logOns(), 2);
        for (const QString name : {"a.htm", "b.htm", "c.htm"})
            QCOMPARE(peer.uploads().value(staged(name).toUtf8()), staging.bytesOf(name));
        // Everything was sent: Delete After Upload did its work.
        QCOMPARE(filesIn(staging.folder()), QStringList());
    }

    // Stop while the session waits to try again ends it at once: no further
    // connection, no staged copy deleted, and the file cut off is named.
    void stopDuringTheWait()
    {
        MultiFtpPeer peer;
        peer.setCutOnce(staged("a.htm").toUtf8(), 500, MultiFtpPeer::Cut::ControlToo);
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        Staging staging({"a.htm", "b.htm"}, 2000);
        QVERIFY(staging.isValid());

        Upload window(requestFor(staging.list(), true));
        window.findChild<UploadSession *>()->setRetryWaits({60'000});
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(infoOf(&window), QString("Connection lost; trying again in 60 s (1 of 5)"), WaitMs);
        window.findChild<QPushButton *>("btnStop")->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QCOMPARE(window.findChild<UploadSession *>()->phase(), UploadSession::Phase::Stopped);
        QCoreApplication::processEvents();
        QCOMPARE(peer.connectionsAccepted(), 1);
        // Stopped by the user: the cut-off file is named, nothing offered.
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY2(MessageBox::shown().first().text.contains('"' + shownAs(staged("a.htm")) + '"'),
                 qPrintable(MessageBox::shown().first().text));
        QVERIFY(!window.uploadTheRest());
        QCOMPARE(filesIn(staging.folder()).size(), 2);
    }

    // Retries " 0": the error dialog at once, as it always was.
    void retriesOff()
    {
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, " 0"));
        MultiFtpPeer peer;
        peer.setCutOnce(staged("a.htm").toUtf8(), 500, MultiFtpPeer::Cut::ControlToo);
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        Staging staging({"a.htm"}, 2000);
        QVERIFY(staging.isValid());
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        Upload window(requestFor(staging.list(), true));
        QSignalSpy retrying(window.findChild<UploadSession *>(), &UploadSession::retrying);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
        QVERIFY(retrying.isEmpty());
        QVERIFY(!MessageBox::shown().isEmpty());
        QVERIFY2(MessageBox::shown().first().text.startsWith("Connection Error\r\n"),
                 qPrintable(MessageBox::shown().first().text));
        QCOMPARE(MessageBox::shown().first().buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(peer.connectionsAccepted(), 1);
        QCOMPARE(filesIn(staging.folder()).size(), 1);
    }

    // The offer from the keyboard: Enter sends the rest, Esc closes.
    void offerFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<MessageBox::Button>("answer");
        QTest::newRow("Enter") << int(Qt::Key_Return) << MessageBox::Button(QMessageBox::Retry);
        QTest::newRow("Esc") << int(Qt::Key_Escape) << MessageBox::Button(QMessageBox::No);
    }
    void offerFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(MessageBox::Button, answer);
        MessageBox::setTestMode(false);
        QString readAs;
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return; // the answer below then differs
            readAs = box->button(QMessageBox::Retry)->text() + '|' + box->button(QMessageBox::No)->text();
            QTest::keyClick(box, Qt::Key(key));
        });
        const MessageBox::Button given =
            MessageBox::show(nullptr, "3 files were not sent.", "vurn", QMessageBox::Retry | QMessageBox::No,
                             QMessageBox::Question, {{QMessageBox::Retry, "Upload the rest"}, {QMessageBox::No, "Close"}});
        MessageBox::setTestMode(true);
        QCOMPARE(given, answer);
        QCOMPARE(readAs, QString("Upload the rest|Close"));
    }

    // A session that ends with three files not sent, once its tries are
    // used up: the error dialog as always, then the three are selected in
    // the staging list and offered. "Upload the rest" sends exactly those in
    // a new window; "Close" leaves them selected. No staged copy goes before
    // everything was sent, and nothing cut short counts as sent.
    void uploadTheRest_data()
    {
        QTest::addColumn<bool>("sendRest");
        QTest::newRow("Upload the rest") << true;
        QTest::newRow("Close") << false;
    }
    void uploadTheRest()
    {
        QFETCH(bool, sendRest);
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, " 2"));
        MultiFtpPeer peer;
        peer.setCutOnce(staged("c.htm").toUtf8(), 500, MultiFtpPeer::Cut::ControlToo);
        // The tries log on again into a busy server.
        peer.setLogOnReply(2, "421 Too many users, try later.\r\n");
        peer.setLogOnReply(3, "421 Too many users, try later.\r\n");
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        const QStringList names{"a.htm", "b.htm", "c.htm", "d.htm", "e.htm"};
        Staging staging(names, 2000);
        QVERIFY(staging.isValid());
        // The error, the file cut short, the offer.
        MessageBox::setNextAnswer(QMessageBox::Cancel);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        MessageBox::setNextAnswer(sendRest ? QMessageBox::Retry : QMessageBox::No);

        WindowWatcher watcher({20});
        QStringList selectedAtSecond;
        QStringList stagedAtSecond;
        watcher.shown = [&](Upload *window) {
            if (watcher.windows == 2) {
                selectedAtSecond = staging.selected();
                stagedAtSecond = filesIn(staging.folder());
            }
            QTimer::singleShot(WaitMs, window, [window] { window->findChild<QPushButton *>("btnStop")->click(); });
        };
        runUpload(requestFor(staging.list(), true), nullptr);

        QCOMPARE(MessageBox::shown().size(), 3);
        QVERIFY2(MessageBox::shown().at(0).text.startsWith("Connection Error\r\n")
                     && MessageBox::shown().at(0).text.contains("421 Too many users"),
                 qPrintable(MessageBox::shown().at(0).text));
        QVERIFY2(MessageBox::shown().at(1).text.contains('"' + shownAs(staged("c.htm")) + '"'),
                 qPrintable(MessageBox::shown().at(1).text));
        const MessageBox::Shown offer = MessageBox::shown().at(2);
        QCOMPARE(offer.text, QString("3 files were not sent. They are selected in the staging list."));
        QCOMPARE(offer.title, QString("vurn"));
        QCOMPARE(offer.buttons, QMessageBox::Retry | QMessageBox::No);
        QCOMPARE(offer.buttonTexts, (QList<MessageBox::ButtonText>{{QMessageBox::Retry, "Upload the rest"},
                                                                   {QMessageBox::No, "Close"}}));
        const QStringList rest{staged("c.htm"), staged("d.htm"), staged("e.htm")};
        // Nothing cut short or not sent arrived as a whole file.
        for (const QString name : {"a.htm", "b.htm"})
            QCOMPARE(peer.stores().count(staged(name).toUtf8()), 1);
        if (!sendRest) {
            QCOMPARE(watcher.windows, 1);
            QCOMPARE(staging.selected(), rest);
            QCOMPARE(filesIn(staging.folder()).size(), 5);
            QCOMPARE(peer.uploads().size(), 2);
            QVERIFY(peer.files().value(staged("c.htm").toUtf8()).size() < staging.bytesOf("c.htm").size());
            return;
        }
        QCOMPARE(watcher.windows, 2);
        QCOMPARE(selectedAtSecond, rest);
        QCOMPARE(stagedAtSecond.size(), 5);
        for (const QString &name : names)
            QCOMPARE(peer.uploads().value(staged(name).toUtf8()), staging.bytesOf(name));
        // The second window sent every file it was given: the copies go.
        QCOMPARE(filesIn(staging.folder()), QStringList());
        for (const QString name : {"d.htm", "e.htm"})
            QCOMPARE(peer.stores().count(staged(name).toUtf8()), 1);
    }
};

VURN_TEST_MAIN(TestRetryWindow)
#include "tst_retrywindow.moc"
