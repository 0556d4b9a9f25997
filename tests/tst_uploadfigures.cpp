// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ftpservers.h"
#include "support/notificationservice.h"
#include "support/testfiles.h"
#include "support/testmain.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "history/transferlog.h"
#include "history/uploadrecord.h"
#include "ui/desktopnotifier.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"
#include "upload/uploadsession.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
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
const QString Email = QStringLiteral("member@example.org");

QString staged(const QString &name)
{
    return name + u'.' + MemberName + u'.' + Password;
}

// A staged name as the window and its boxes show it.
QString shownAs(const QString &name)
{
    QString shown = name;
    return shown.replace(Password, QStringLiteral("****"));
}

QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

// What the user saw of an upload window: the state of each control watched
// whenever it was painted, in the order painted, with the session's files
// starting and ending and the window's close among them. A control's text or
// value that was set but never painted does not show here.
class Watch : public QObject
{
public:
    struct Event {
        QString what; // a control's objectName, "started", "sent" or "closed"
        QString text;
        int value = -1;
        bool bold = false;
    };

    explicit Watch(Upload *window)
        : m_window(window)
    {
        for (const char *name : {"FileUploadProgress", "Performance", "lblStep4", "ReplyString", "lblCurrentFile"}) {
            QWidget *control = window->findChild<QWidget *>(QLatin1StringView(name));
            QVERIFY2(control, name);
            control->installEventFilter(this);
        }
        window->installEventFilter(this);
        auto *session = window->findChild<UploadSession *>();
        QVERIFY(session);
        connect(session, &UploadSession::fileStarted, this,
                [this](int index) { events.append({QStringLiteral("started"), QString::number(index), -1, false}); });
        connect(session, &UploadSession::fileSent, this,
                [this](int index) { events.append({QStringLiteral("sent"), QString::number(index), -1, false}); });
    }

    QList<Event> events;
    // Called at each paint recorded, as it happens.
    std::function<void(const Event &)> onPaint;

    QList<Event> painted(const QString &control) const
    {
        QList<Event> found;
        for (const Event &event : events) {
            if (event.what == control)
                found << event;
        }
        return found;
    }
    // The control as it was last painted before the window closed.
    Event lastPainted(const QString &control) const
    {
        Event last;
        for (const Event &event : events) {
            if (event.what == QLatin1String("closed"))
                break;
            if (event.what == control)
                last = event;
        }
        return last;
    }
    QString dump(const QString &control) const
    {
        QStringList lines;
        for (const Event &event : events) {
            if (event.what == control || control.isEmpty())
                lines << QStringLiteral("%1 %2 %3").arg(event.what, event.text).arg(event.value);
        }
        return lines.join(u'\n');
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            if (event->type() == QEvent::Hide)
                events.append({QStringLiteral("closed"), {}, -1, false});
            return false;
        }
        if (event->type() != QEvent::Paint)
            return false;
        Event painted{watched->objectName(), {}, -1, false};
        if (auto *bar = qobject_cast<QProgressBar *>(watched)) {
            painted.text = bar->isTextVisible() ? bar->text() : QString();
            painted.value = bar->value();
        } else if (auto *label = qobject_cast<QLabel *>(watched)) {
            painted.text = label->text();
            painted.bold = label->font().bold();
        }
        events.append(painted);
        if (onPaint)
            onPaint(painted);
        return false;
    }

private:
    Upload *m_window;
};

// Answers the real message boxes that open while it lives, in turn, with
// the button given; each box's text and the name a screen reader reads for
// it are kept.
class BoxAnswerer : public QObject
{
public:
    struct Seen {
        QString text;
        QString accessibleText;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton answer)
        : m_answer(answer)
    {
        MessageBox::setTestMode(false);
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || m_answered.contains(box))
                return;
            m_answered << box;
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            seen.append({box->text(), label ? accessibleName(label) : QString()});
            QAbstractButton *button = box->button(m_answer);
            if (!button)
                button = box->buttons().value(0);
            QTimer::singleShot(0, box, [button] { button->click(); });
        });
        m_poll.start();
    }
    ~BoxAnswerer() override { MessageBox::setTestMode(true); }

    QList<Seen> seen;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_poll;
    QList<QPointer<QMessageBox>> m_answered;
};

UploadRequest requestFor(FileList *list, bool several = false)
{
    UploadRequest request;
    request.destination = list;
    request.member = {MemberName, Password, Email};
    request.fileSetName = QStringLiteral("Untitled");
    request.severalConnections = several;
    return request;
}

} // namespace

class TestUploadFigures : public QObject
{
    Q_OBJECT

private:
    static void useServer(const QString &hostBox, const QString &directory = QStringLiteral("/upload"))
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, hostBox));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, directory));
    }

private slots:
    void init()
    {
        MessageBox::clear();
        QFile::remove(SettingsStore::filePath());
    }

    // Two uploads of one run, as the main window makes them with its one
    // record and log, to a server that reads each file slowly: on each, the
    // rate is painted with the bytes of the whole upload and the time left,
    // the files bar counts each file as it starts, and the last step and the
    // server's goodbye are painted before the window closes.
    void figuresOnTwoUploads_data()
    {
        QTest::addColumn<bool>("several");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("total");
        QTest::addColumn<int>("underWay"); // files counted, at least, before the first is sent
        QTest::newRow("one connection") << false << 2 << "8.0 MB" << 1;
        QTest::newRow("several connections") << true << 8 << "32.0 MB" << 2;
    }
    void figuresOnTwoUploads()
    {
        QFETCH(bool, several);
        QFETCH(int, files);
        QFETCH(QString, total);
        QFETCH(int, underWay);
        PyFtpdServer ftp;
        // Each file takes a few seconds once the buffers between are full.
        ftp.setReadLimit(1'000'000);
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        QTemporaryDir folder;
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(folder.filePath(staged(QStringLiteral("page%1.htm").arg(i))),
                              randomBytes(4'000'000, quint32(i + 1))));
        FileList list;
        QVERIFY(list.setFolder(folder.path()));
        QTemporaryDir state;
        UploadRecord record(state.filePath(QStringLiteral("uploads.sqlite")));
        TransferLog log(state.filePath(QStringLiteral("transfers.log")));
        const TrustedThisRun run;
        const QRegularExpression figures(QStringLiteral("^[1-9]\\d*(\\.\\d)? [KMG]?B/s \u2014 \\d+(\\.\\d)? of %1, "
                                                        "about \\d+ (s|min) left$")
                                             .arg(QRegularExpression::escape(total)));

        for (int upload = 1; upload <= 2; ++upload) {
            list.selectAll();
            UploadRequest request = requestFor(&list, several);
            request.record = &record;
            request.log = &log;
            request.trustedThisRun = run;
            Upload window(request);
            Watch watch(&window);
            QTimer::singleShot(WaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
            QCOMPARE(window.exec(), int(QDialog::Accepted));
            QCOMPARE(QDir(ftp.uploadFolder()).entryList(QDir::Files).size(), files);
            for (const QFileInfo &file : QDir(ftp.uploadFolder()).entryInfoList(QDir::Files))
                QCOMPARE(file.size(), 4'000'000);

            bool figuresSeen = false;
            const QProgressBar *performance = window.findChild<QProgressBar *>("Performance");
            for (const Watch::Event &painted : watch.painted(QStringLiteral("Performance"))) {
                figuresSeen = figuresSeen || figures.match(painted.text).hasMatch();
                // Drawn whole inside the bar.
                QVERIFY2(performance->fontMetrics().horizontalAdvance(painted.text) < performance->width(),
                         qPrintable(painted.text));
            }
            QVERIFY2(figuresSeen, qPrintable(QStringLiteral("upload %1:\n").arg(upload) + watch.dump("Performance")));

            // Never more than the files started by then, and the files under
            // way before any of them was sent.
            int started = 0;
            int countedBeforeFirstSent = 0;
            bool anySent = false;
            for (const Watch::Event &event : std::as_const(watch.events)) {
                if (event.what == QLatin1String("started"))
                    ++started;
                else if (event.what == QLatin1String("sent"))
                    anySent = true;
                else if (event.what == QLatin1String("FileUploadProgress")) {
                    QVERIFY2(event.value <= started, qPrintable(watch.dump(QString())));
                    if (!anySent)
                        countedBeforeFirstSent = qMax(countedBeforeFirstSent, event.value);
                }
            }
            QVERIFY2(countedBeforeFirstSent >= underWay, qPrintable(watch.dump(QString())));

            QCOMPARE(watch.lastPainted(QStringLiteral("FileUploadProgress")).value, files);
            const Watch::Event step = watch.lastPainted(QStringLiteral("lblStep4"));
            QCOMPARE(step.text, QStringLiteral(u" \u2022Logging Off"));
            QVERIFY(step.bold);
            const QString goodbye = watch.lastPainted(QStringLiteral("ReplyString")).text;
            QVERIFY2(goodbye.startsWith(QLatin1String("221")), qPrintable(goodbye));
            QVERIFY(MessageBox::shown().isEmpty());
        }
    }

    // A server that stops reading in the middle of a file: the rate shown
    // falls to nothing, and then the window has nothing left to do until
    // something changes, no timer of its own running.
    void restsWhileNothingMoves()
    {
        ScriptedFtpPeer peer;
        peer.setReadData(false);
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(staged(QStringLiteral("site.zip"))), randomBytes(64 * 1024 * 1024, 5)));
        FileList list;
        QVERIFY(list.setFolder(folder.path()));
        list.selectAll();
        auto window = std::make_unique<Upload>(requestFor(&list));
        Watch watch(window.get());
        window->show();
        const auto rateShown = [&watch](const QString &pattern) {
            const QRegularExpression rate(pattern);
            for (const Watch::Event &painted : watch.painted(QStringLiteral("Performance"))) {
                if (rate.match(painted.text).hasMatch())
                    return true;
            }
            return false;
        };
        // The buffers between take the file's first megabytes at once.
        QTRY_VERIFY2_WITH_TIMEOUT(rateShown(QStringLiteral("^[1-9]\\d*(\\.\\d)? [KMG]?B/s ")),
                                  qPrintable(watch.dump("Performance")), WaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(rateShown(QStringLiteral("^0 B/s ")), qPrintable(watch.dump("Performance")), WaitMs);
        QVERIFY(window->isVisible());
        const QList<QTimer *> timers = window->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
        QVERIFY(timers.size() >= 3);
        for (const QTimer *timer : timers)
            QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
        window->findChild<QPushButton *>("btnStop")->click();
    }

    // However quickly an upload ends, its last step, the server's goodbye and
    // the full files bar reach the screen before the window goes.
    void loggingOffPainted_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("deleteAfterUpload");
        QTest::newRow("one file") << 1 << false;
        QTest::newRow("no file") << 0 << false;
        QTest::newRow("Delete After Upload") << 3 << true;
    }
    void loggingOffPainted()
    {
        QFETCH(int, files);
        QFETCH(bool, deleteAfterUpload);
        ScriptedFtpPeer peer;
        peer.setReply("QUIT", "221 Goodbye from the scripted peer.\r\n");
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        QTemporaryDir folder;
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(folder.filePath(staged(QStringLiteral("p%1.htm").arg(i))), "page"));
        FileList list;
        QVERIFY(list.setFolder(folder.path()));
        list.selectAll();
        UploadRequest request = requestFor(&list);
        request.deleteAfterUpload = deleteAfterUpload;
        Upload window(request);
        Watch watch(&window);
        // Logging Off is seen before Delete After Upload deletes the copies.
        qsizetype copiesWhenPainted = -1;
        watch.onPaint = [&](const Watch::Event &painted) {
            if (painted.what == QLatin1String("lblStep4") && painted.bold && copiesWhenPainted < 0)
                copiesWhenPainted = QDir(folder.path()).entryList(QDir::Files).size();
        };
        QTimer::singleShot(WaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
        QCOMPARE(window.exec(), int(QDialog::Accepted));

        const Watch::Event step = watch.lastPainted(QStringLiteral("lblStep4"));
        QCOMPARE(step.text, QStringLiteral(u" \u2022Logging Off"));
        QVERIFY(step.bold);
        QCOMPARE(watch.lastPainted(QStringLiteral("ReplyString")).text,
                 QStringLiteral("221 Goodbye from the scripted peer."));
        QCOMPARE(watch.lastPainted(QStringLiteral("FileUploadProgress")).value, files);
        QCOMPARE(copiesWhenPainted, qsizetype(files));
        if (deleteAfterUpload)
            QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    }

    // A reply of several lines shows its last one first, which carries the
    // outcome; cut short, the panel keeps the whole reply in its tool tip.
    void statusPanelShowsTheOutcomeFirst()
    {
        ScriptedFtpPeer peer;
        peer.setReply("VURN", "500-Welcome to the scripted peer, which has a great deal to say about itself\r\n"
                              "500-and about the weather\r\n"
                              "500 Command not understood.\r\n");
        // The session stops there, with the probe's answer in view.
        peer.setReply("CWD", "");
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        QTemporaryDir folder;
        FileList list;
        QVERIFY(list.setFolder(folder.path()));
        auto window = std::make_unique<Upload>(requestFor(&list));
        window->show();
        auto *reply = window->findChild<QLabel *>(QStringLiteral("ReplyString"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.verbs().contains("CWD"), WaitMs);
        QTRY_VERIFY2(reply->text().startsWith(QLatin1String("500 Command not understood. 500-Welcome")),
                     qPrintable(reply->text()));
        QCOMPARE(reply->toolTip(), QStringLiteral("500-Welcome to the scripted peer, which has a great deal to say "
                                                  "about itself\n500-and about the weather\n500 Command not "
                                                  "understood."));
        // Wider than the panel: cut short when drawn.
        QVERIFY(reply->fontMetrics().horizontalAdvance(reply->text()) > reply->contentsRect().width());
        window->findChild<QPushButton *>("btnStop")->click();
    }

    // The password shows nowhere but in the staging list: not in the current
    // file, not in the error box, the box about a file cut short or the
    // desktop notification, as the widgets show them and as a screen reader
    // reads them.
    void stagedNamesMasked()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInService service;
        QVERIFY(service.registerOn(bus.address(), QStringLiteral("vurn-figures-service")));
        DesktopNotifier notifier(QDBusConnection::connectToBus(bus.address(), QStringLiteral("vurn-figures-client")));
        QSignalSpy notified(&notifier, &DesktopNotifier::shown);

        ScriptedFtpPeer peer;
        // A server that repeats the name in its refusal.
        peer.setHandler("STOR", [&peer](const QByteArray &name) {
            peer.send("553 Could not create " + name + ".\r\n");
        });
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(staged(QStringLiteral("index.htm"))), "index"));
        FileList list;
        QVERIFY(list.setFolder(folder.path()));
        list.selectAll();
        UploadRequest request = requestFor(&list);
        request.notifier = &notifier;
        {
            BoxAnswerer boxes(QMessageBox::Cancel);
            Upload window(request);
            QString currentFile, currentTip, currentRead;
            connect(window.findChild<UploadSession *>(), &UploadSession::failed, &window, [&] {
                auto *label = window.findChild<QLabel *>(QStringLiteral("lblCurrentFile"));
                currentFile = label->text();
                currentTip = label->toolTip();
                currentRead = accessibleName(label);
            });
            QTimer::singleShot(WaitMs, &window, [&window] { window.findChild<QPushButton *>("btnStop")->click(); });
            QCOMPARE(window.exec(), int(QDialog::Rejected));
            const QString shown = shownAs(staged(QStringLiteral("index.htm")));
            QCOMPARE(currentFile, shown);
            QCOMPARE(currentTip, shown);
            QCOMPARE(currentRead, shown);
            // The error, then the offer of the file not sent.
            QCOMPARE(boxes.seen.size(), 2);
            QCOMPARE(boxes.seen.at(1).text, QString("One file was not sent. It is selected in the staging list."));
            const BoxAnswerer::Seen error = boxes.seen.constFirst();
            QVERIFY2(error.text.startsWith(QLatin1String("Connection Error")) && error.text.contains(shown)
                         && !error.text.contains(Password),
                     qPrintable(error.text));
            QVERIFY2(error.accessibleText.contains(shown) && !error.accessibleText.contains(Password),
                     qPrintable(error.accessibleText));
        }
        QVERIFY(!notified.isEmpty() || notified.wait(10'000));
        QCOMPARE(service.calls.size(), 1);
        const StandInService::Call call = service.calls.constFirst();
        QVERIFY2(call.body.contains(shownAs(staged(QStringLiteral("index.htm")))), qPrintable(call.body));
        QVERIFY2(!call.body.contains(Password, Qt::CaseInsensitive), qPrintable(call.body));
        QVERIFY(!call.summary.contains(Password, Qt::CaseInsensitive));
        // The staging list shows the files as they are on disk.
        QCOMPARE(list.entries(), QStringList{staged(QStringLiteral("index.htm"))});
        service.unregister();
        QDBusConnection::disconnectFromBus(QStringLiteral("vurn-figures-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vurn-figures-service"));
    }

    // Stopped in the middle of a file: the box that says the server may hold
    // it cut short names it with the password masked.
    void cutShortNoticeMasked()
    {
        ScriptedFtpPeer peer;
        peer.setReadData(false);
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(staged(QStringLiteral("site.zip"))), randomBytes(20 * 1024 * 1024, 4)));
        FileList list;
        QVERIFY(list.setFolder(folder.path()));
        list.selectAll();
        BoxAnswerer boxes(QMessageBox::Ok);
        auto window = std::make_unique<Upload>(requestFor(&list));
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QProgressBar *>("CurrFileProgress")->value() > 0, WaitMs);
        window->findChild<QPushButton *>("btnStop")->click();
        QTRY_COMPARE(boxes.seen.size(), 1);
        const QString shown = shownAs(staged(QStringLiteral("site.zip")));
        const BoxAnswerer::Seen notice = boxes.seen.constFirst();
        QVERIFY2(notice.text.startsWith(QLatin1String("The upload ended while \"") + shown + u'"')
                     && !notice.text.contains(Password),
                 qPrintable(notice.text));
        QVERIFY2(notice.accessibleText.contains(shown) && !notice.accessibleText.contains(Password),
                 qPrintable(notice.accessibleText));
    }
};

VURN_TEST_MAIN(TestUploadFigures)
#include "tst_uploadfigures.moc"
