// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/clipcheck.h"
#include "support/ftpservers.h"
#include "support/testfiles.h"
#include "support/testmain.h"
#include "support/tmpfsmount.h"

#include "app/convertvurn.h"
#include "core/currentfileset.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "ftp/controlchannel.h"
#include "ftp/ftpclient.h"
#include "ui/filelist.h"
#include "ui/messagebox.h"
#include "upload/upload.h"
#include "upload/uploadcommand.h"
#include "upload/uploadsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/mount.h>

#include <functional>
#include <memory>

using namespace vurn;
using vurn::test::TmpfsMount;
using namespace vurn::test;

namespace {

// Upper limit in milliseconds for a single wait. The QTRY macros poll and go on as soon as their
// condition holds, so the full time is spent only when something fails. runUploadCommand uses the
// same limit before it presses Stop.
constexpr int WaitMs = 30'000;
// Together with Password this forms the suffix that staged() appends, and both are also
// requestFor's defaults. Changing one value therefore changes the file names and the request
// together.
const QString MemberName = QStringLiteral("member");
const QString Password = QStringLiteral("secret");
const QString Email = QStringLiteral("member@example.org");





// Returns the plain files of a folder sorted by name, so results can be compared directly with
// sorted lists. Hidden files are included because deleteAfterUpload stages one called ".bob.pw".
// QDir gives an empty list for a folder that does not exist too, so an empty result does not prove
// that the folder is there.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Builds the name of a staged copy for the default member: "a.gif" becomes "a.gif.member.secret".
// Delete After Upload goes by this ending, so a file named without staged(), such as "notes.txt",
// is one it has to leave alone.
QString staged(const QString &name)
{
    return name + '.' + MemberName + '.' + Password;
}

// A staged name as the window and its boxes show it: the password masked.
QString shownAs(const QString &name)
{
    QString shown = name;
    return shown.replace(Password, QStringLiteral("****"));
}

// The staging folder and the destination list over it, as the main window
// hands it to the upload.
class Staging
{
public:
    // The list is given the folder while that is still empty; add() brings it up to date after
    // each file.
    Staging()
    {
        m_list.setFolder(m_dir.path());
    }
    QString folder() const { return m_dir.path(); }
    FileList *list() { return &m_list; }

    // Writes the file and rereads the list, so the new name has a row before select() looks for
    // it. The tests add their files first and select afterwards. A failing QVERIFY returns from
    // this helper only: the failure is recorded, but the calling test goes on.
    void add(const QString &name, const QByteArray &bytes = "x")
    {
        QVERIFY(writeFile(m_dir.filePath(name), bytes));
        m_list.refresh();
    }
    // Replaces the selection instead of extending it. Rows are looked up by name, since the list
    // keeps its own order, and the order of names has no effect on the result. A name with no row
    // fails with that name as the message.
    void select(const QStringList &names)
    {
        m_list.resetSelection();
        for (const QString &name : names) {
            const int row = int(m_list.entries().indexOf(name));
            QVERIFY2(row >= 0, qPrintable(name));
            m_list.setSelected(row, true);
        }
    }

private:
    // Declared before the list, so the folder exists when the list is pointed at it and is removed
    // only after the list has been destroyed.
    QTemporaryDir m_dir;
    FileList m_list;
};

// What the window showed when it closed.
struct Ending {
    // Stays false when no window was seen to finish. That is how commandWithoutSelection tells a
    // command that opened nothing from a window that was rejected.
    bool seen = false;
    // The initial -1 is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so a result that
    // was not recorded cannot pass for either.
    int result = -1;
    // Texts and bold flags of the five step labels, with the step number as index. highlighted()
    // and boldAt() build the values they are compared with.
    QStringList steps;
    QList<bool> bold;
    int uploadValue = -1;
    int uploadMaximum = -1;
    int fileValue = -1;
    int fileMaximum = -1;
    QString info;
    QString reply;
};

// Reads the labels and bars by object name. findChild gives null for an unknown name and the
// results are used at once, so these names must match the window's. Several tests also call it on
// a window that is still open, or has just closed, to look at the steps; the result passed in is
// then of no interest.
Ending endingOf(Upload *window, int result)
{
    Ending ending;
    ending.seen = true;
    ending.result = result;
    for (int i = 0; i < 5; ++i) {
        auto *label = window->findChild<QLabel *>(QString("lblStep%1").arg(i));
        ending.steps << label->text();
        ending.bold << label->font().bold();
    }
    auto *upload = window->findChild<QProgressBar *>("FileUploadProgress");
    auto *file = window->findChild<QProgressBar *>("CurrFileProgress");
    ending.uploadValue = upload->value();
    ending.uploadMaximum = upload->maximum();
    ending.fileValue = file->value();
    ending.fileMaximum = file->maximum();
    ending.info = window->findChild<QLabel *>("Info")->text();
    ending.reply = window->findChild<QLabel *>("ReplyString")->text();
    return ending;
}

// What the main window hands the upload window, for this member.
UploadRequest requestFor(FileList *list, bool deleteAfterUpload, const QString &member = MemberName,
                         const QString &password = Password)
{
    // The request holds the list by pointer, so the list must outlive the window that uses it; the
    // tests declare their Staging before the window for that reason. Member and password default
    // to the pair used by staged(), and deleteAfterUpload() passes its own pair for each row.
    UploadRequest request;
    request.destination = list;
    request.member = {member, password, Email};
    request.fileSetName = QStringLiteral("Untitled");
    request.deleteAfterUpload = deleteAfterUpload;
    return request;
}

// Goes through the button itself, so the same signal is emitted as for a user's click. click()
// runs the connected slots before it returns, which lets callers check the closed window on the
// very next line.
void clickStop(Upload *window)
{
    window->findChild<QPushButton *>("btnStop")->click();
}

// Runs the Upload command as the main window would and records how its window
// ended. A window still open after the wait is stopped, so a failing test ends.
Ending runUploadCommand(const UploadRequest &request)
{
    Ending ending;
    QObject scope;
    // Queued before the command because uploadCommand() does not return while its window is open:
    // the timer fires from the event loop that runs inside that call. If the command returns
    // without running one, the timer has not fired, and it is dropped along with scope.
    QTimer::singleShot(0, &scope, [&] {
        auto *window = qobject_cast<Upload *>(QApplication::activeModalWidget());
        if (!window)
            return;
        // The widgets are read while finished is being emitted, when the window surely still
        // exists. The window pointer is captured by value, since the local variable ends with the
        // outer lambda while the connection lives on; ending is captured by reference and filled
        // in place.
        QObject::connect(window, &QDialog::finished, &scope,
                         [&, window](int result) { ending = endingOf(window, result); });
        // The window is the context object, so a window destroyed earlier takes this timer with it
        // and Stop is not pressed on a dead pointer.
        QTimer::singleShot(WaitMs, window, [window] { clickStop(window); });
    });
    uploadCommand(request, nullptr);
    return ending;
}

// The two leading blanks keep the place of the bullet, so the words do not start with the marker's
// absence showing as a shift in the string: a highlighted step swaps these two characters for two
// others. The index is the step number.
const QStringList DesignedSteps = {"  Logging On", "  Authenticating", "  Changing Directory", "  Uploading",
                                   "  Logging Off"};

// The performance bar of every upload window as it was painted: when, and
// what it said. The window is found as it paints, however it was opened.
class PerformancePaints : public QObject
{
public:
    struct Paint {
        qint64 atMs;
        QString text;
    };

    PerformancePaints()
    {
        m_clock.start();
        qApp->installEventFilter(this);
    }
    ~PerformancePaints() override { qApp->removeEventFilter(this); }

    QList<Paint> paints;

    // What is wrong with the figures painted: bytes that went back, or a
    // rate of nothing painted while the bytes painted in the seconds before
    // were fewer, that is while they moved; empty when all is well.
    QString faults() const
    {
        static const QRegularExpression figures(QStringLiteral("^(\\S+ [KMGT]?B)/s \u2014 ([0-9.]+) of ([0-9.]+) ([KMGT]?B)"));
        QStringList found;
        QList<std::pair<qint64, double>> bytes; // when, how many in the unit of the whole
        for (const Paint &paint : paints) {
            const QRegularExpressionMatch match = figures.match(paint.text);
            if (!match.hasMatch())
                continue;
            const double sent = match.captured(2).toDouble();
            if (!bytes.isEmpty() && sent < bytes.constLast().second)
                found << QStringLiteral("bytes went back: ") + paint.text;
            // The meter's window is three seconds; a little less, for the
            // time between a reading and its paint.
            if (match.captured(1) == QLatin1String("0 B")) {
                for (const auto &[atMs, before] : std::as_const(bytes)) {
                    if (atMs > paint.atMs - 2500 && before < sent) {
                        found << QStringLiteral("no rate while the bytes moved: ") + paint.text;
                        break;
                    }
                }
            }
            bytes.append({paint.atMs, sent});
        }
        return found.join(u'\n');
    }
    bool rateSeen() const
    {
        static const QRegularExpression rate(QStringLiteral("^[1-9]\\d*(\\.\\d)? [KMGT]?B/s \u2014 "));
        for (const Paint &paint : paints) {
            if (rate.match(paint.text).hasMatch())
                return true;
        }
        return false;
    }
    QString dump() const
    {
        QStringList lines;
        for (const Paint &paint : paints)
            lines << QStringLiteral("%1 %2").arg(paint.atMs).arg(paint.text);
        return lines.join(u'\n');
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("Performance")) {
            auto *bar = qobject_cast<QProgressBar *>(watched);
            if (bar && qobject_cast<Upload *>(bar->window()) && bar->isTextVisible())
                paints.append({m_clock.elapsed(), bar->text()});
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
};

QStringList highlighted(int step)
{
    QStringList steps = DesignedSteps;
    steps[step] = QStringLiteral(u" \u2022") + steps[step].mid(2);
    return steps;
}

// Expected bold flags to go with highlighted(): five entries, of which just the given one is true.
// For step 2 that is false, false, true, false, false.
QList<bool> boldAt(int step)
{
    QList<bool> bold(5, false);
    bold[step] = true;
    return bold;
}

} // namespace

class TestUploadWindow : public QObject
{
    Q_OBJECT

private:
    void useServer(const QString &hostBox, const QString &directory = QStringLiteral("/upload"))
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, hostBox));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, directory));
    }

    // Opens the window without waiting for it, as Auto Upload does after
    // selecting.
    std::unique_ptr<Upload> openWindow(Staging &staging, bool deleteAfterUpload)
    {
        // On the heap, so that a test can destroy the window in mid-session with reset(). show()
        // returns at once, unlike a modal exec(), and the session then advances only while the
        // test runs the event loop, as the QTRY waits do.
        auto window = std::make_unique<Upload>(requestFor(staging.list(), deleteAfterUpload));
        window->show();
        return window;
    }

    // Both lookups give null for an unknown name. layout() checks for that first, so a renamed
    // control fails with its name there.
    static QLabel *label(Upload *window, const char *name) { return window->findChild<QLabel *>(name); }
    static QProgressBar *bar(Upload *window, const char *name) { return window->findChild<QProgressBar *>(name); }

private slots:
    // Qt Test runs this before each test function and each of its data rows, so no recorded box or
    // setting carries over from one to the next.
    void init()
    {
        MessageBox::clear();
        // The "default directory" row of commandSequence depends on this: it writes only the host,
        // and the directory stored by the row before it would otherwise still apply. The result of
        // remove() is not looked at, because there may be no file yet.
        QFile::remove(SettingsStore::filePath());
    }

    void layout()
    {
        // Points at a port on the local machine that nobody listens on, so the window has a
        // well-formed address without any server.
        useServer(QString("127.0.0.1:%1").arg(unusedPort()));
        Staging staging;
        UploadRequest request = requestFor(staging.list(), false);
        request.fileSetName = "Graphics";
        Upload window(request);
        // Nothing may start while the layout is looked at.
        window.findChild<QTimer *>("timeConnect")->stop();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QString("vurn Upload - Graphics"));
        QCOMPARE(window.size(), QSize(412, 279));
        // Equal minimum and maximum sizes mean that the user cannot resize the window, which the
        // fixed positions below rely on.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(flags & Qt::WindowTitleHint);

        struct Control {
            const char *name;
            // Positions and sizes in twips, 1440 to the inch. At 96 pixels to the inch that makes
            // 15 twips to a pixel, so lblStep0 at {390, 135, 2025, 285} is expected at x 26, y 9,
            // 135 wide and 19 high. The values in both tables divide by 15 without a remainder, so
            // the integer division below loses nothing.
            QRect twips;
            QString text;
        };
        // lblStep0 alone carries the bullet, because a new window starts with step 0 highlighted.
        const QList<Control> controls = {
            {"lblStep0", {390, 135, 2025, 285}, QStringLiteral(u" \u2022Logging On")},
            {"lblStep1", {390, 390, 1905, 285}, "  Authenticating"},
            {"lblStep2", {390, 630, 1935, 285}, "  Changing Directory"},
            {"lblStep3", {390, 870, 1845, 285}, "  Uploading"},
            {"lblStep4", {390, 1110, 1845, 285}, "  Logging Off"},
            {"lblTitle", {3480, 285, 1335, 705}, "vurn"},
            {"lblRelease", {4830, 570, 1335, 405}, "Upload v1.2"},
            {"lblCurrentFileCaption", {120, 1635, 975, 195}, "Current File:"},
            {"lblCurrentFile", {1080, 1605, 3915, 285}, ""},
            {"lblUploadingProgress", {120, 2070, 1575, 225}, "Uploading Progress:"},
            {"lblCurrFileProgress", {135, 2670, 915, 240}, "Current File:"},
            {"lblPerformance", {105, 3300, 990, 240}, "Performance:"},
        };
        for (const Control &c : controls) {
            QLabel *l = label(&window, c.name);
            QVERIFY2(l, c.name);
            QCOMPARE(l->geometry(), QRect(c.twips.x() / 15, c.twips.y() / 15, c.twips.width() / 15,
                                          c.twips.height() / 15));
            QCOMPARE(l->text(), c.text);
        }
        for (const auto &[name, twips] : {std::pair{"FileUploadProgress", QRect(120, 2310, 4875, 255)},
                                          std::pair{"CurrFileProgress", QRect(120, 2895, 4875, 255)},
                                          std::pair{"Performance", QRect(90, 3525, 4875, 255)}}) {
            QProgressBar *b = bar(&window, name);
            QVERIFY2(b, name);
            QCOMPARE(b->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
            QCOMPARE(b->value(), 0);
            // The bars show no text before a transfer; transferBarsMove() sees it switched on once
            // bytes flow.
            QVERIFY(!b->isTextVisible());
        }
        auto *stop = window.findChild<QPushButton *>("btnStop");
        QCOMPARE(stop->text(), QString("Stop"));
        QCOMPARE(stop->geometry(), QRect(344, 228, 65, 25));
        auto *status = window.findChild<QStatusBar *>("infoConnection");
        // Already in pixels, like the Stop button above. The status bar sits flush with the lower
        // edge: 260 + 19 = 279, the height of the window.
        QCOMPARE(status->geometry(), QRect(0, 260, 412, 19));
        QLabel *info = label(&window, "Info");
        QLabel *reply = label(&window, "ReplyString");
        QVERIFY(info && reply);
        QVERIFY(info->text().isEmpty() && reply->text().isEmpty());
        // The two message labels share the status bar in equal widths, with the session's message
        // on the left and the server's reply on the right.
        QCOMPARE(info->width(), reply->width());
        QVERIFY(info->x() < reply->x());

        // Fonts: the steps in Arial 9, the title and the release as designed.
        const QFont step = label(&window, "lblStep1")->font();
        // QFont::family() gives the family that was asked for, so this holds on a machine without
        // Arial too.
        QCOMPARE(step.family(), QString("Arial"));
        QCOMPARE(step.pointSizeF(), 9.0);
        QVERIFY(!step.bold());
        const QFont title = label(&window, "lblTitle")->font();
        QCOMPARE(title.pointSizeF(), 27.75);
        QVERIFY(title.bold() && title.italic());
        QCOMPARE(label(&window, "lblRelease")->font().pointSizeF(), 12.0);
        // QFontInfo describes the font really found for the request. A plain QFont would only
        // repeat what was asked for, so this is the check that the file name is drawn in a fixed
        // pitch.
        QVERIFY(QFontInfo(label(&window, "lblCurrentFile")->font()).fixedPitch());
        QCOMPARE(label(&window, "lblCurrentFile")->font().pointSizeF(), 9.0);

        // The phase messages fit their panel; the longest is a few pixels
        // wider than half the bar and is drawn cut short, whole in its tool tip.
        const QStringList phaseTexts = {"Connecting...", "Resolving host name",
                                        "Host contacted, waitting for reply", "Connected. Authenticating",
                                        "Uploading..."};
        // Measures each message in the label's own font against the room inside its frame. The
        // longer text that follows the log-in is not in this list; missingDirectory() compares its
        // tool tip with the label instead.
        for (const QString &text : phaseTexts)
            QVERIFY2(info->fontMetrics().horizontalAdvance(text) <= info->contentsRect().width(), qPrintable(text));

        // Covers the window as it opens, with step 0 in bold. The loop below therefore starts at 1
        // and needs four calls to reach step 4, which is the state the saved picture shows.
        const QStringList clipped = clippedTexts(&window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
        // Every step highlighted in turn must fit as well, in bold.
        for (int i = 1; i < 5; ++i) {
            window.lblStepChange();
            const QStringList clippedStep = clippedTexts(&window);
            QVERIFY2(clippedStep.isEmpty(), qPrintable(clippedStep.join('\n')));
        }
        const QString outDir = QStringLiteral(VURN_TEST_BINARY_DIR) + "/windows";
        // Succeeds when the folder is already there as well. It has to come before the grab, since
        // save() does not create folders.
        QDir().mkpath(outDir);
        // tst_windows draws upload.png; this is the window with every step highlighted in turn.
        QVERIFY(window.grab().save(outDir + "/upload-last-step.png"));
    }

    void stepHighlightMoves()
    {
        useServer(QString("127.0.0.1:%1").arg(unusedPort()));
        Staging staging;
        Upload window(requestFor(staging.list(), false));
        window.findChild<QTimer *>("timeConnect")->stop();
        // Takes texts and bold flags as one pair, so a step that is marked but not bold, or the
        // other way round, fails the comparison.
        const auto shown = [&] {
            Ending now = endingOf(&window, 0);
            return std::pair{now.steps, now.bold};
        };
        QCOMPARE(window.uploadStep(), 0);
        QCOMPARE(shown(), std::pair(highlighted(0), boldAt(0)));
        // Each call moves the highlight by exactly one step and takes the marker off the step
        // before: highlighted() expects the other four labels back in their designed form.
        for (int step = 1; step < 5; ++step) {
            window.lblStepChange();
            QCOMPARE(window.uploadStep(), step);
            QCOMPARE(shown(), std::pair(highlighted(step), boldAt(step)));
        }
        // Past the last label the highlight stays where it is.
        window.lblStepChange();
        QCOMPARE(window.uploadStep(), 4);
        QCOMPARE(shown(), std::pair(highlighted(4), boldAt(4)));
    }

    void escapeAndDesktopClose()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        // An empty reply makes the peer stay silent on this verb. The session then waits for an
        // answer that does not come, which holds the window open at a known point.
        peer.setReply("CWD", "");
        useServer(peer.hostBox());
        Staging staging;
        auto window = openWindow(staging, false);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(peer.verbs().contains("CWD"), WaitMs);

        // QDialog turns Escape into reject(). The key and the direct call are both tried, and
        // neither may hide the window or drop the connection; the checks that follow would fail if
        // either did.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        window->reject();
        QVERIFY(window->isVisible());
        QVERIFY(peer.hasControlClient());

        // A close from the desktop stops the session like Stop does.
        QVERIFY(!window->close());
        // close() reported false, meaning that the close event was not accepted, and yet the
        // window has gone. It is hidden by ending the session, not by Qt's own handling of the
        // event.
        QVERIFY(!window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient(), WaitMs);
        // CWD is still the last verb, so the connection was dropped without a QUIT.
        QCOMPARE(peer.verbs().constLast(), QByteArray("CWD"));
    }

    void stateTexts_data()
    {
        using State = FtpClient::State;
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("connecting") << State::Connecting << "Connecting...";
        QTest::newRow("resolving") << State::Resolving << "Resolving host name";
        QTest::newRow("contacted") << State::Contacted << "Host contacted, waitting for reply";
        QTest::newRow("authenticating") << State::Authenticating << "Connected. Authenticating";
        QTest::newRow("closing") << State::Closing << "";
        QTest::newRow("connected") << State::Connected << "";
        QTest::newRow("closed") << State::Closed << "";
        QTest::newRow("never connected") << State::Idle << "";
        QTest::newRow("unknown") << State(99) << "";
    }
    void stateTexts()
    {
        QFETCH(FtpClient::State, state);
        QFETCH(QString, text);
        useServer(QString("127.0.0.1:%1").arg(unusedPort()));
        Staging staging;
        Upload window(requestFor(staging.list(), false));
        window.findChild<QTimer *>("timeConnect")->stop();
        auto *client = window.findChild<FtpClient *>("ftpGeoCities");
        QVERIFY(client);
        emit client->stateChanged(state);
        // The window draws from the event loop: a file name that the same
        // drawing shows says that it has happened.
        auto *session = window.findChild<UploadSession *>();
        QVERIFY(session);
        emit session->fileStarted(-1, QStringLiteral("marker.htm"));
        QTRY_COMPARE(label(&window, "lblCurrentFile")->text(), QStringLiteral("marker.htm"));
        QCOMPARE(label(&window, "Info")->text(), text);
        QVERIFY(label(&window, "ReplyString")->text().isEmpty());
    }

    // The whole way a user goes: entries selected in the destination list,
    // the Upload command, the window, a real server.
    void fullSession_data()
    {
        // The value is passed to makeFtpTestServer(). mainWindowUploadButton_data() reuses these
        // rows, so a server added here is used by both tests.
        QTest::addColumn<QString>("server");
        QTest::newRow("pyftpdlib") << "pyftpdlib";
        QTest::newRow("vsftpd") << "vsftpd";
    }
    void fullSession()
    {
        QFETCH(QString, server);
        const auto ftp = makeFtpTestServer(server);
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        useServer(ftp->hostBox());

        Staging staging;
        // The three extra bytes keep the size from being a multiple of any larger power of two, so
        // the last block sent is a short one.
        const QByteArray big = randomBytes(20 * 1024 * 1024 + 3, 7);
        // A QMap is walked in key order, so sent.keys() is already sorted the way filesIn()
        // returns names. The contents are chosen to show a text conversion of any byte, the loss
        // of an empty file and damage in a large one.
        const QMap<QString, QByteArray> sent = {
            {staged("bytes.gif"), everyByteValue()},
            {staged("empty.htm"), QByteArray()},
            {staged("site.zip"), big},
        };
        for (auto it = sent.begin(); it != sent.end(); ++it)
            staging.add(it.key(), it.value());
        staging.add(staged("skipped.jpg"), "not selected");
        staging.add("notes.txt", "not selected either");
        staging.select(sent.keys());

        const Ending ending = runUploadCommand(requestFor(staging.list(), false));
        QVERIFY(ending.seen);
        QCOMPARE(ending.result, int(QDialog::Accepted));
        // Equality and not mere presence: a file of the staging folder that was not selected would
        // show up here as an extra name.
        QCOMPARE(filesIn(ftp->uploadFolder()), QStringList(sent.keys()));
        for (auto it = sent.begin(); it != sent.end(); ++it)
            QVERIFY2(readFile(ftp->uploadFolder() + '/' + it.key()) == it.value(), qPrintable(it.key()));

        // Every step was passed, and the bar ends full.
        QCOMPARE(ending.steps, highlighted(4));
        QCOMPARE(ending.bold, boldAt(4));
        // The maximum is the number of selected files, 3, and not the 5 that are in the folder.
        QCOMPARE(ending.uploadMaximum, 3);
        QCOMPARE(ending.uploadValue, 3);
        QCOMPARE(ending.fileValue, ending.fileMaximum);
        QCOMPARE(ending.info, QString("Uploading..."));
        // 221 is the FTP reply to QUIT, so the last reply on show proves that the session logged
        // off before the window closed.
        QVERIFY2(ending.reply.startsWith("221"), qPrintable(ending.reply));
        QVERIFY(MessageBox::shown().isEmpty());
        // The upload changes no staged copy without Delete After Upload.
        QCOMPARE(staging.list()->count(), 5);
        // A traceback in the log means that the server's Python code raised an error, even if the
        // files arrived intact.
        QVERIFY2(!ftp->log().contains("Traceback"), qPrintable(ftp->log()));
    }

    // As a user runs it: the main window started with complete settings, a
    // staged copy selected, the Upload button, Delete After Upload checked.
    void mainWindowUploadButton_data() { fullSession_data(); }
    void mainWindowUploadButton()
    {
        QFETCH(QString, server);
        const auto ftp = makeFtpTestServer(server);
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("source")) && QDir().mkpath(root.filePath("staging")));
        const QByteArray page = everyByteValue();
        QVERIFY(writeFile(root.filePath("staging/" + staged("index.html")), page));
        QVERIFY(writeFile(root.filePath("staging/" + staged("logo.gif")), "logo"));
        QVERIFY(writeFile(root.filePath("staging/notes.txt"), "notes"));
        SettingsStore::write(keys::UserInfo, keys::Name, MemberName);
        SettingsStore::write(keys::UserInfo, keys::Password, Password);
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, Email);
        SettingsStore::write(keys::Dirs, keys::Source, root.filePath("source"));
        SettingsStore::write(keys::Dirs, keys::Destination, root.filePath("staging"));
        // The value is stored with a leading blank and has to be read as switched on: the deletion
        // checked at the end depends on it.
        SettingsStore::write(keys::Setup, keys::DeleteAfterUpload, " 1");
        useServer(ftp->hostBox());

        ConvertVurn window;
        window.startUp();
        window.show();
        FileList *destination = window.destinationList();
        // Fixes the row order for the next call, which selects by number: row 0 is index.html.
        QCOMPARE(destination->entries(), (QStringList{staged("index.html"), staged("logo.gif"), "notes.txt"}));
        destination->setSelected(0, true);
        window.currentFileSet()->setName("Graphics");
        QObject scope;
        QString caption;
        // As in runUploadCommand(), this fires from the event loop that runs inside the click
        // below. A QVERIFY in the lambda would return from the lambda only, so the caption is kept
        // and compared later.
        QTimer::singleShot(0, &scope, [&] {
            if (auto *upload = qobject_cast<Upload *>(QApplication::activeModalWidget()))
                caption = upload->windowTitle();
        });
        // Ends a session that hangs, since the click would otherwise not return. After a normal
        // end scope is destroyed with the test and the timer goes with it.
        QTimer::singleShot(WaitMs, &scope, [] {
            if (auto *upload = qobject_cast<Upload *>(QApplication::activeModalWidget()))
                clickStop(upload);
        });
        window.findChild<QPushButton *>("cmdUpload")->click();

        QCOMPARE(caption, QString("vurn Upload - Graphics"));

        QCOMPARE(filesIn(ftp->uploadFolder()), QStringList{staged("index.html")});
        QCOMPARE(readFile(ftp->uploadFolder() + '/' + staged("index.html")), page);
        // logo.gif was not selected and not sent, yet its staged copy is gone too: deletion goes
        // by the member and password at the end of the name, not by what was uploaded. notes.txt
        // lacks that ending and stays.
        QCOMPARE(filesIn(root.filePath("staging")), QStringList{"notes.txt"});
        QCOMPARE(destination->entries(), QStringList{"notes.txt"});
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // Uploads one after another in one run of the program, as a user makes
    // them from the main window, which opens the upload record and the
    // transfer log once it is drawn and hands them to every upload. On the
    // second, Skip Unchanged Files passes over the first file, so that the
    // first file sent is not the first of the list, and the files sent are
    // sent again over the server's own. Every figure the performance bar
    // paints tells the truth: a rate while bytes move, bytes that only grow,
    // all of them at the end.
    void figuresOfUploadsInOneRun_data()
    {
        QTest::addColumn<bool>("several");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("size");
        QTest::newRow("one connection") << false << 3 << 3'000'000;
        QTest::newRow("several connections") << true << 8 << 1'500'000;
    }
    void figuresOfUploadsInOneRun()
    {
        QFETCH(bool, several);
        QFETCH(int, files);
        QFETCH(int, size);
        PyFtpdServer ftp;
        ftp.setReadLimit(1'000'000);
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("source")) && QDir().mkpath(root.filePath("staging")));
        QStringList names;
        for (int i = 0; i < files; ++i) {
            names << staged(QStringLiteral("page%1.htm").arg(i));
            QVERIFY(writeFile(root.filePath("staging/" + names.last()), randomBytes(size, quint32(i + 1))));
        }
        SettingsStore::write(keys::UserInfo, keys::Name, MemberName);
        SettingsStore::write(keys::UserInfo, keys::Password, Password);
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, Email);
        SettingsStore::write(keys::Dirs, keys::Source, root.filePath("source"));
        SettingsStore::write(keys::Dirs, keys::Destination, root.filePath("staging"));
        SettingsStore::write(keys::Setup, keys::SkipUnchanged, " 1");
        SettingsStore::write(keys::Setup, keys::SeveralConnections, several ? " 1" : " 0");
        useServer(ftp.hostBox());

        ConvertVurn window;
        QVERIFY(window.startUp());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int upload = 1; upload <= 2; ++upload) {
            if (upload == 2) {
                // Written again but the first: same size, other content.
                for (int i = 1; i < files; ++i)
                    QVERIFY(writeFile(root.filePath("staging/" + names.at(i)), randomBytes(size, quint32(i + 100))));
            }
            window.destinationList()->selectAll();
            PerformancePaints performance;
            QObject scope;
            QTimer::singleShot(WaitMs * 2, &scope, [] {
                if (auto *up = qobject_cast<Upload *>(QApplication::activeModalWidget()))
                    clickStop(up);
            });
            window.findChild<QPushButton *>("cmdUpload")->click();
            QVERIFY2(MessageBox::shown().isEmpty(),
                     qPrintable(MessageBox::shown().isEmpty() ? QString() : MessageBox::shown().constFirst().text));
            for (int i = 0; i < files; ++i)
                QCOMPARE(readFile(ftp.uploadFolder() + u'/' + names.at(i)), readFile(root.filePath("staging/" + names.at(i))));
            const QString context = QStringLiteral("upload %1:\n").arg(upload) + performance.dump();
            QVERIFY2(performance.rateSeen(), qPrintable(context));
            const QString faults = performance.faults();
            QVERIFY2(faults.isEmpty(), qPrintable(faults + u'\n' + context));
            const double whole = double(size) * (upload == 1 ? files : files - 1) / 1e6;
            QVERIFY2(!performance.paints.isEmpty()
                         && performance.paints.constLast().text.contains(
                             QStringLiteral(" \u2014 %1 of %1 MB").arg(QString::number(whole, 'f', 1))),
                     qPrintable(context));
        }
    }

    // Bytes that begin to move seconds after the sending began, as when a
    // server is slow to open the transfer: once they move, the rate shown
    // is theirs, and no drawing shows them without one.
    void rateOfBytesThatStartLate()
    {
        // Longer than the meter's window: the window has come to rest.
        const int delayMs = 4500;
        ScriptedFtpPeer peer;
        // A few megabytes a second: the first drawing after the bytes begin
        // to move shows megabytes.
        peer.setSlowReading(64 * 1024);
        peer.setHandler("STOR", [&peer, delayMs](const QByteArray &) {
            QTimer::singleShot(delayMs, &peer, [&peer] { peer.send("150 Ok to send data.\r\n"); });
        });
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        Staging staging;
        staging.add(staged("site.zip"), randomBytes(16 * 1024 * 1024, 3));
        staging.select({staged("site.zip")});
        PerformancePaints performance;
        auto window = openWindow(staging, false);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), WaitMs);
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY2(performance.rateSeen(), qPrintable(performance.dump()));
        const QString faults = performance.faults();
        QVERIFY2(faults.isEmpty(), qPrintable(faults + u'\n' + performance.dump()));
    }

    // What the session says to the server, in order: the scripted peer keeps
    // every command.
    void commandSequence_data()
    {
        // The "selected" column is deliberately out of list order in the first row, to show that
        // the order of selecting does not decide the order of sending.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("storeDirectory");
        QTest::newRow("some selected, list order") << QStringList{"a.gif", "b.htm", "c.jpg", "d.zip"}
                                                    << QStringList{"d.zip", "a.gif", "c.jpg"} << true;
        QTest::newRow("default directory") << QStringList{"a.gif"} << QStringList{"a.gif"} << false;
        QTest::newRow("no entries at all") << QStringList{} << QStringList{} << true;
    }
    void commandSequence()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, selected);
        QFETCH(bool, storeDirectory);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        // The directory has two blanks in a row and one at its end, which must reach the server
        // unchanged. The other row writes no directory at all and expects the default
        // "/pub/homestead" in CWD.
        if (storeDirectory)
            useServer(peer.hostBox(), "/a dir/with  blanks ");
        else
            QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, peer.hostBox()));

        Staging staging;
        for (const QString &entry : entries)
            staging.add(staged(entry), entry.toUtf8());
        QStringList selectedStaged;
        for (const QString &entry : selected)
            selectedStaged << staged(entry);
        staging.select(selectedStaged);

        // Opens the window directly and not through uploadCommand(), which opens none for an empty
        // list. That is how the row without entries gets a session to look at.
        auto window = openWindow(staging, false);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), WaitMs);
        QCOMPARE(window->result(), int(QDialog::Accepted));

        // The commands that come before any file: an anonymous log-in with the e-mail address as
        // password, the probe, the directory and binary mode. They are sent even when there is
        // nothing to upload.
        QList<QByteArray> expected = {"USER anonymous", "PASS " + Email.toUtf8(), FtpClient::probeCommand(),
                                      storeDirectory ? "CWD /a dir/with  blanks " : "CWD /pub/homestead", "TYPE I"};
        // Rebuilds the expected order by walking the list and keeping the selected names.
        // Selecting d.zip, a.gif and c.jpg must therefore still send them as the list shows them.
        QStringList inListOrder;
        for (const QString &name : staging.list()->entries()) {
            if (selectedStaged.contains(name))
                inListOrder << name;
        }
        // Each file gets its own EPSV, because in FTP's stream mode a data connection serves a
        // single transfer. With three files this adds six commands.
        for (const QString &name : inListOrder)
            expected << "EPSV" << "STOR " + name.toUtf8();
        expected << "QUIT";
        QCOMPARE(peer.commands(), expected);
        for (const QString &name : inListOrder)
            QCOMPARE(peer.uploaded(name.toUtf8()), readFile(staging.folder() + '/' + name));
        QCOMPARE(bar(window.get(), "FileUploadProgress")->value(), int(selected.size()));
        // The row without files has to end here as well: the steps advance to Logging Off even
        // though no transfer moved them on.
        QCOMPARE(endingOf(window.get(), 0).steps, highlighted(4));
    }

    // The command has three ways to go: nothing listed, nothing selected and declined, nothing
    // selected and accepted. Yes is queued for the empty list too, so a prompt that came up there
    // by mistake would lead on to a window.
    void commandWithoutSelection_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("answer");
        QTest::newRow("empty list") << 0 << int(QMessageBox::Yes);
        QTest::newRow("none selected, No") << 3 << int(QMessageBox::No);
        QTest::newRow("none selected, Yes") << 3 << int(QMessageBox::Yes);
    }
    void commandWithoutSelection()
    {
        QFETCH(int, entries);
        QFETCH(int, answer);
        PyFtpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        Staging staging;
        QStringList names;
        // The numbers rise with the loop, so names is already in the sorted order that filesIn()
        // returns.
        for (int i = 0; i < entries; ++i) {
            names << staged(QString("page%1.htm").arg(i));
            staging.add(names.constLast(), QByteArray::number(i));
        }
        MessageBox::setNextAnswer(MessageBox::Button(answer));
        const Ending ending = runUploadCommand(requestFor(staging.list(), false));

        // With nothing to select, the command returns without a prompt and without a window.
        if (entries == 0) {
            QVERIFY(MessageBox::shown().isEmpty());
            QVERIFY(!ending.seen);
            return;
        }
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown prompt = MessageBox::shown().constFirst();
        QCOMPARE(prompt.text, QString("No files were selected, do wish to select them all?"));
        QCOMPARE(prompt.title, QString("vurn Save Error"));
        QCOMPARE(prompt.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(prompt.icon, QMessageBox::Question);
        if (answer == QMessageBox::No) {
            QVERIFY(!ending.seen);
            QCOMPARE(staging.list()->selectedCount(), 0);
            QVERIFY(filesIn(ftp.uploadFolder()).isEmpty());
            return;
        }
        QVERIFY(ending.seen);
        // Yes selects the rows in the list itself, and the selection is still there after the
        // session, because Delete After Upload is off and the list stays as it was.
        QCOMPARE(staging.list()->selectedCount(), entries);
        QCOMPARE(ending.uploadMaximum, entries);
        QCOMPARE(ending.uploadValue, entries);
        QCOMPARE(filesIn(ftp.uploadFolder()), names);
    }

    void missingDirectory_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("retry");
        QTest::newRow("pyftpdlib, cancel") << "pyftpdlib" << false;
        QTest::newRow("pyftpdlib, retry") << "pyftpdlib" << true;
        QTest::newRow("vsftpd, cancel") << "vsftpd" << false;
        QTest::newRow("vsftpd, retry") << "vsftpd" << true;
    }
    void missingDirectory()
    {
        QFETCH(QString, server);
        QFETCH(bool, retry);
        const auto ftp = makeFtpTestServer(server);
        QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
        useServer(ftp->hostBox(), "/nowhere");
        Staging staging;
        staging.add(staged("a.gif"));
        staging.select({staged("a.gif")});
        MessageBox::setNextAnswer(retry ? QMessageBox::Retry : QMessageBox::Cancel);
        MessageBox::setNextAnswer(QMessageBox::Ok);

        auto window = openWindow(staging, true);
        QTRY_VERIFY_WITH_TIMEOUT(!MessageBox::shown().isEmpty(), WaitMs);
        const MessageBox::Shown box = MessageBox::shown().constFirst();
        QVERIFY2(box.text.startsWith("Connection Error\r\n"), qPrintable(box.text));
        QVERIFY2(box.text.contains("/nowhere") && box.text.contains("550"), qPrintable(box.text));
        QCOMPARE(box.title, QString("vurn"));
        QCOMPARE(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The directory did not change: the step display stays on it.
        QCOMPARE(endingOf(window.get(), 0).steps, highlighted(2));
        QVERIFY2(label(window.get(), "ReplyString")->text().startsWith("550"),
                 qPrintable(label(window.get(), "ReplyString")->text()));
        QCOMPARE(label(window.get(), "Info")->text(), QString("Authenticatied. Starting Upload proccess..."));
        QCOMPARE(label(window.get(), "Info")->toolTip(), label(window.get(), "Info")->text());

        if (retry) {
            QCOMPARE(MessageBox::shown().size(), 2);
            const MessageBox::Shown second = MessageBox::shown().at(1);
            QCOMPARE(second.text, QString("Function no yet defined..."));
            QCOMPARE(second.title, QString("vurn"));
            QCOMPARE(second.buttons, QMessageBox::Ok | QMessageBox::Cancel);
            QCOMPARE(second.icon, QMessageBox::Critical);
            // The session goes on waiting for its 250: the window stays.
            QVERIFY(window->isVisible());
            QCOMPARE(window->findChild<UploadSession *>()->phase(), UploadSession::Phase::ChangingDirectory);
            // A further error shows the dialog again.
            MessageBox::setNextAnswer(QMessageBox::Retry);
            emit window->findChild<FtpClient *>("ftpGeoCities")->failed(Error{Error::Kind::Other, "again"}, QString());
            QCOMPARE(MessageBox::shown().size(), 4);
            QCOMPARE(MessageBox::shown().at(2).text, QString("Connection Error\r\nagain"));
            QVERIFY(window->isVisible());
            clickStop(window.get());
        }
        QVERIFY(!window->isVisible());
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QVERIFY(filesIn(ftp->uploadFolder()).isEmpty());
        QCOMPARE(filesIn(staging.folder()), QStringList{staged("a.gif")});
    }

    void serverStoppedMidTransfer()
    {
        PyFtpdServer ftp;
        ftp.setDieAfterBytes(1024 * 1024);
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        // Reported at once, not after tries again at a server that is gone.
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, " 0"));
        Staging staging;
        staging.add(staged("big.zip"), randomBytes(20 * 1024 * 1024, 3));
        staging.add(staged("later.gif"), "later");
        staging.select({staged("big.zip"), staged("later.gif")});
        const QStringList before = filesIn(staging.folder());
        MessageBox::setNextAnswer(QMessageBox::Cancel);

        auto window = openWindow(staging, true);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), WaitMs);
        QCOMPARE(MessageBox::shown().size(), 3);
        QVERIFY2(MessageBox::shown().constFirst().text.startsWith("Connection Error\r\n"),
                 qPrintable(MessageBox::shown().constFirst().text));
        // After the window: the file the server may hold cut short.
        QVERIFY2(MessageBox::shown().at(1).text.contains('"' + shownAs(staged("big.zip")) + '"'),
                 qPrintable(MessageBox::shown().at(1).text));
        QCOMPARE(MessageBox::shown().at(1).icon, QMessageBox::Warning);
        // And the two files not sent, selected for another upload.
        QCOMPARE(MessageBox::shown().at(2).text, QString("2 files were not sent. They are selected in the staging list."));
        QCOMPARE(staging.list()->selectedCount(), 2);
        QCOMPARE(filesIn(staging.folder()), before);
        QCOMPARE(staging.list()->count(), before.size());
        QVERIFY(!QFile::exists(ftp.uploadFolder() + '/' + staged("later.gif")));
    }

    // Stop, or the window destroyed, while the session waits in each of its
    // phases: the window is gone at once, the connection is dropped, nothing
    // more reaches the server and no staged copy is deleted.
    void stopInPhase_data()
    {
        QTest::addColumn<QByteArray>("silentVerb");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("connecting") << QByteArray("connect") << false;
        QTest::newRow("greeting") << QByteArray("greeting") << false;
        QTest::newRow("greeting, destroyed") << QByteArray("greeting") << true;
        QTest::newRow("log-in") << QByteArray("USER") << false;
        QTest::newRow("probe") << QByteArray("VURN") << false;
        QTest::newRow("directory") << QByteArray("CWD") << false;
        QTest::newRow("directory, destroyed") << QByteArray("CWD") << true;
        QTest::newRow("binary") << QByteArray("TYPE") << false;
        QTest::newRow("passive") << QByteArray("EPSV") << false;
        QTest::newRow("transfer opening") << QByteArray("STOR") << false;
        QTest::newRow("transfer") << QByteArray("data") << false;
        QTest::newRow("transfer, destroyed") << QByteArray("data") << true;
        QTest::newRow("logging off") << QByteArray("QUIT") << false;
        QTest::newRow("logging off, destroyed") << QByteArray("QUIT") << true;
    }
    void stopInPhase()
    {
        QFETCH(QByteArray, silentVerb);
        QFETCH(bool, destroy);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        HangingListener hanging;
        if (silentVerb == "connect") {
            QVERIFY(hanging.isValid());
            useServer(QString("127.0.0.1:%1").arg(hanging.port()));
        } else {
            useServer(peer.hostBox());
        }
        if (silentVerb == "greeting")
            peer.setGreeting("");
        else if (silentVerb == "data")
            peer.setReadData(false);
        else
            peer.setReply(silentVerb, "");

        Staging staging;
        const QByteArray big = randomBytes(20 * 1024 * 1024, 5);
        staging.add(staged("first.zip"), silentVerb == "data" ? big : "first");
        staging.add(staged("second.gif"), "second");
        staging.add(staged("unsent.jpg"), "unsent");
        staging.select({staged("first.zip"), staged("second.gif")});
        const QStringList before = filesIn(staging.folder());

        auto window = openWindow(staging, true);
        auto *client = window->findChild<FtpClient *>("ftpGeoCities");
        QVERIFY(client);
        if (silentVerb == "connect") {
            QTRY_COMPARE_WITH_TIMEOUT(label(window.get(), "Info")->text(), QString("Connecting..."), WaitMs);
        } else if (silentVerb == "greeting") {
            QTRY_COMPARE_WITH_TIMEOUT(label(window.get(), "Info")->text(),
                                      QString("Host contacted, waitting for reply"), WaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(peer.hasControlClient(), WaitMs);
        } else if (silentVerb == "data") {
            QTRY_VERIFY_WITH_TIMEOUT(bar(window.get(), "CurrFileProgress")->value() > 0, WaitMs);
            QCOMPARE(label(window.get(), "lblCurrentFile")->text(), shownAs(staged("first.zip")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(peer.verbs().contains(silentVerb), WaitMs);
        }
        const QList<QByteArray> sentBeforeStop = peer.commands();

        if (destroy) {
            window.reset();
        } else {
            clickStop(window.get());
            QVERIFY(!window->isVisible());
            QCOMPARE(window->result(), int(QDialog::Rejected));
            QCOMPARE(client->state(), FtpClient::State::Closed);
        }
        // Once the server has seen the connection close, nothing more can come.
        // (A peer that reads no data does not notice its data connection reset.)
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient() && (silentVerb == "data" || !peer.hasDataClient()),
                                 WaitMs);
        QCOMPARE(peer.commands(), sentBeforeStop);
        QVERIFY(!peer.commands().contains("QUIT") || silentVerb == "QUIT");
        QCOMPARE(filesIn(staging.folder()), before);
        QCOMPARE(staging.list()->count(), before.size());
        // Once STOR has gone out, the server may hold the file cut short: the
        // user is told after the window has closed.
        if (!destroy && (silentVerb == "STOR" || silentVerb == "data")) {
            QCOMPARE(MessageBox::shown().size(), 1);
            QVERIFY2(MessageBox::shown().constFirst().text.contains('"' + shownAs(staged("first.zip")) + '"'),
                     qPrintable(MessageBox::shown().constFirst().text));
        } else {
            QVERIFY(MessageBox::shown().isEmpty());
        }
        if (silentVerb == "QUIT") {
            QCOMPARE(peer.uploaded(staged("first.zip").toUtf8()), QByteArray("first"));
            QCOMPARE(peer.uploaded(staged("second.gif").toUtf8()), QByteArray("second"));
        } else {
            QVERIFY(!peer.hasUpload(staged("second.gif").toUtf8()));
        }
    }

    // The session starts as soon as the window has been painted, and not
    // before: a window that was never shown has not begun.
    void startsOncePainted()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        Staging staging;
        Upload window(requestFor(staging.list(), false));
        auto *session = window.findChild<UploadSession *>();
        auto *timer = window.findChild<QTimer *>("timeConnect");
        // The timer runs from construction on. Waiting for it to run out while the window is
        // hidden shows that its tick alone does not start the session.
        QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), WaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(session->phase(), UploadSession::Phase::Ready);
        QVERIFY(!peer.hasControlClient());

        window.show();
        // No file is staged, so after painting the session runs through the log-in and the logging
        // off by itself, and the window closes as accepted.
        QTRY_VERIFY_WITH_TIMEOUT(session->phase() != UploadSession::Phase::Ready, WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
        QCOMPARE(window.result(), int(QDialog::Accepted));
    }

    // Real boxes: an error that comes while the error box is open waits for
    // it; Cancel ends the session, and neither that error nor a later one
    // leaves a box behind.
    void oneErrorBoxAtATime()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReply("CWD", "");
        useServer(peer.hostBox());
        Staging staging;
        staging.add(staged("a.gif"));
        staging.select({staged("a.gif")});
        auto window = openWindow(staging, true);
        auto *client = window->findChild<FtpClient *>("ftpGeoCities");
        QTRY_VERIFY_WITH_TIMEOUT(peer.verbs().contains("CWD"), WaitMs);

        MessageBox::setTestMode(false);
        QStringList seen;
        bool sameBox = false;
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return; // the wait below then fails
            seen << box->text();
            emit client->failed(Error{Error::Kind::Other, "second"}, QString());
            QCoreApplication::processEvents();
            sameBox = QApplication::activeModalWidget() == box;
            // Then the offer of the file not sent, which closes.
            QTimer::singleShot(0, this, [&] {
                auto *offer = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!offer)
                    return;
                seen << offer->text();
                offer->button(QMessageBox::No)->click();
            });
            box->button(QMessageBox::Cancel)->click();
        });
        // Returns once the box has been answered.
        emit client->failed(Error{Error::Kind::Other, "first"}, QString());
        emit client->failed(Error{Error::Kind::Other, "after the end"}, QString());
        QCoreApplication::processEvents();
        const QWidget *left = QApplication::activeModalWidget();
        MessageBox::setTestMode(true);
        QCOMPARE(seen, (QStringList{"Connection Error\r\nfirst", "One file was not sent. It is selected in the staging list."}));
        QVERIFY(sameBox);
        QVERIFY(!window->isVisible());
        QCOMPARE(left, nullptr);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox *>(widget) || !widget->isVisible(), qPrintable(widget->objectName()));
        QCOMPARE(filesIn(staging.folder()), QStringList{staged("a.gif")});
    }

    void stopBeforeFirstTick()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        Staging staging;
        staging.add(staged("a.gif"));
        staging.select({staged("a.gif")});
        auto window = openWindow(staging, true);
        auto *client = window->findChild<FtpClient *>("ftpGeoCities");
        auto *timer = window->findChild<QTimer *>("timeConnect");
        // No event loop has run since the window was shown, so the timer is still waiting and the
        // session has not begun.
        QVERIFY(timer && timer->isActive());
        QSignalSpy states(client, &FtpClient::stateChanged);

        clickStop(window.get());
        QVERIFY(!window->isVisible());
        QVERIFY(!timer->isActive());
        QCOMPARE(window->findChild<UploadSession *>()->phase(), UploadSession::Phase::Stopped);
        // Gives a start that might already be queued the chance to run. The checks after it then
        // show that Stop called it off: no state change, no connection and no command.
        QCoreApplication::processEvents();
        QCOMPARE(states.count(), 0);
        QVERIFY(!peer.hasControlClient());
        QVERIFY(peer.commands().isEmpty());
        QCOMPARE(filesIn(staging.folder()), QStringList{staged("a.gif")});
    }

    // A real server, stopped from inside the client's report of the first
    // bytes of a large file.
    void stopMidTransferRealServer()
    {
        VsftpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        Staging staging;
        staging.add(staged("big.zip"), randomBytes(20 * 1024 * 1024, 9));
        staging.add(staged("small.gif"), "small");
        staging.select({staged("big.zip"), staged("small.gif")});
        const QStringList before = filesIn(staging.folder());
        auto window = openWindow(staging, true);
        auto *client = window->findChild<FtpClient *>("ftpGeoCities");
        bool stopped = false;
        connect(client, &FtpClient::transferProgress, window.get(), [&] {
            if (stopped)
                return;
            stopped = true;
            clickStop(window.get());
            QVERIFY(!window->isVisible());
        });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, WaitMs);
        QVERIFY(!window->isVisible());
        window.reset();
        QCOMPARE(filesIn(staging.folder()), before);
        QVERIFY(!QFile::exists(ftp.uploadFolder() + '/' + staged("small.gif")));
        // One message, after the window, names the file the server may hold cut short.
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY2(MessageBox::shown().constFirst().text.contains('"' + shownAs(staged("big.zip")) + '"'),
                 qPrintable(MessageBox::shown().constFirst().text));
        const QByteArray partial = readFile(ftp.uploadFolder() + '/' + staged("big.zip"));
        QVERIFY(partial == "<unreadable>" || partial.size() < 20 * 1024 * 1024);
    }

    void otherCodeKeepsWaiting_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("error");
        // The probe is the odd one out: here the positive reply 200 is the error, while in the
        // other rows it is a refusal.
        QTest::newRow("probe accepted") << QByteArray("VURN") << QByteArray("200 Sure.\r\n") << true;
        QTest::newRow("directory refused") << QByteArray("CWD") << QByteArray("550 No such directory.\r\n") << true;
        QTest::newRow("binary refused") << QByteArray("TYPE") << QByteArray("504 Not for that type.\r\n") << true;
        QTest::newRow("store refused") << QByteArray("STOR") << QByteArray("553 Not allowed.\r\n") << true;
        QTest::newRow("quit refused") << QByteArray("QUIT") << QByteArray("500 What?\r\n") << true;
    }
    void otherCodeKeepsWaiting()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(bool, error);
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        useServer(peer.hostBox());
        peer.setReply(verb, reply);
        // A refused STOR has no transfer to end: the peer's 226 when the client
        // drops the data connection would come with nothing outstanding, a
        // protocol error that races the check below.
        if (verb == "STOR")
            peer.setTransferEndReply(QByteArray());
        Staging staging;
        staging.add(staged("a.gif"), "a");
        staging.add(staged("b.gif"), "b");
        staging.select({staged("a.gif"), staged("b.gif")});
        // Retry answers the error box and Ok the box that follows it, which leaves the session
        // waiting as in missingDirectory().
        MessageBox::setNextAnswer(QMessageBox::Retry);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        auto window = openWindow(staging, true);
        auto *client = window->findChild<FtpClient *>("ftpGeoCities");
        // Collects the code of every reply from here on, so the test can tell when the scripted
        // one has been received and not just sent.
        QList<int> codes;
        connect(client->control(), &ControlChannel::replyReceived, this,
                [&](const FtpReply &received) { codes << received.code; });
        // The first three characters of an FTP reply are its code: "550 No such directory." gives
        // 550.
        const int code = reply.left(3).toInt();
        // Text for a wait that times out: the commands the peer got, a slash and the reply codes
        // the client got.
        const auto seen = [&] {
            QStringList list;
            for (int c : codes)
                list << QString::number(c);
            return QString::fromUtf8(peer.commands().join(' ')) + " / " + list.join(' ');
        };
        QTRY_VERIFY2_WITH_TIMEOUT(peer.verbs().contains(verb) && !codes.isEmpty() && codes.constLast() == code,
                                  qPrintable(seen()), WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), error ? 2 : 0, WaitMs);
        QCOMPARE(MessageBox::shown().size(), error ? 2 : 0);
        // The reply is trimmed because the scripted text ends in CR LF, which the box is not
        // expected to contain at that place.
        if (error)
            QVERIFY2(MessageBox::shown().constFirst().text.contains(QString::fromUtf8(reply.trimmed())),
                     qPrintable(MessageBox::shown().constFirst().text));
        QVERIFY(window->isVisible());
        const QList<QByteArray> sentBeforeStop = peer.commands();
        // No command followed the one that was answered wrongly, so the session did not move on to
        // its next step.
        QCOMPARE(peer.verbs().constLast(), verb);

        clickStop(window.get());
        QVERIFY(!window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasControlClient(), WaitMs);
        QCOMPARE(peer.commands(), sentBeforeStop);
        // Both copies are still there although deletion is on. This includes the QUIT row, where
        // both files had already been sent: without the expected answer the session is not
        // finished.
        QCOMPARE(filesIn(staging.folder()).size(), 2);
    }

    void deleteAfterUpload_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("left");
        // With member bob and password pw the ending is ".bob.pw". The first three names have it,
        // the third with nothing in front of it, and are deleted. "a.gif.bob.pwx" and
        // "a.gif.bob.pw.bak" go on after it and "a.gif.alice.pw" belongs to another member, so
        // these stay along with "c.txt".
        const QStringList plain = {"a.gif.bob.pw", "b.htm.bob.pw", ".bob.pw", "c.txt", "a.gif.bob.pwx",
                                   "a.gif.bob.pw.bak", "a.gif.alice.pw"};
        QTest::newRow("plain member") << "bob" << "pw" << true << plain
                                      << QStringList{"a.gif.alice.pw", "a.gif.bob.pw.bak", "a.gif.bob.pwx",
                                                     "c.txt"};
        QTest::newRow("toggle off") << "bob" << "pw" << false << plain << plain;
        // The star has to be taken literally. As a wildcard, ".b*.pw" would also match
        // "a.gif.bob.pw" and "a.gif.b.pw", which must remain.
        QTest::newRow("star in member")
            << "b*" << "pw" << true << QStringList{"a.gif.b*.pw", "a.gif.bob.pw", "a.gif.b.pw", "x.b*.pw"}
            << QStringList{"a.gif.b.pw", "a.gif.bob.pw"};
        QTest::newRow("question in password")
            << "bob" << "p?" << true << QStringList{"a.gif.bob.p?", "a.gif.bob.pw", "a.gif.bob.p"}
            << QStringList{"a.gif.bob.p", "a.gif.bob.pw"};
        // The ending is ".?.*" character by character, so only "a.gif.?.*" goes. The name "?.*"
        // stays because it lacks the leading dot.
        QTest::newRow("both") << "?" << "*" << true
                              << QStringList{"a.gif.?.*", "a.gif.b.c", "a.gif.?.c", "a.gif.b.*", "?.*"}
                              << QStringList{"?.*", "a.gif.?.c", "a.gif.b.*", "a.gif.b.c"};
        // The file that is sent does not match the member here and is kept, so having been
        // uploaded is not by itself a reason for deletion.
        QTest::newRow("no match") << "carol" << "pw" << true << QStringList{"a.gif.bob.pw", "c.txt"}
                                  << QStringList{"a.gif.bob.pw", "c.txt"};
    }
    void deleteAfterUpload()
    {
        QFETCH(QString, member);
        QFETCH(QString, password);
        QFETCH(bool, toggle);
        QFETCH(QStringList, files);
        QFETCH(QStringList, left);
        PyFtpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        Staging staging;
        for (const QString &name : files)
            staging.add(name, name.toUtf8());
        // Only the first is sent; the others are deleted all the same.
        staging.select({files.constFirst()});

        const Ending ending = runUploadCommand(requestFor(staging.list(), toggle, member, password));
        QVERIFY(ending.seen);
        QCOMPARE(filesIn(ftp.uploadFolder()), QStringList{files.constFirst()});
        // Sorted here so that a row may list the names in any order; left is this function's own
        // copy of the column.
        std::sort(left.begin(), left.end());
        QCOMPARE(filesIn(staging.folder()), left);
        // The list, read anew, shows what is left (hidden files it never shows).
        QStringList listed = staging.list()->entries();
        std::sort(listed.begin(), listed.end());
        QStringList visible = left;
        // The list leaves out names that begin with a dot. In the "toggle off" row ".bob.pw" is
        // still on disk but must not be listed.
        visible.removeIf([](const QString &name) { return name.startsWith('.'); });
        QCOMPARE(listed, visible);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // Links in the staging folder: one to a file of the staging folder is
    // sent as that file; one that leads out of it (to a system file, to a
    // private key beside the folder) is left out of the upload and named
    // in a notice at its end, and nothing of its target reaches the server.
    void linksInTheStagingFolder()
    {
        PyFtpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        QTemporaryDir home;
        const QString key = QFileInfo(home.path()).canonicalFilePath() + "/id_rsa";
        QVERIFY(writeFile(key, "the private key"));
        Staging staging;
        staging.add(staged("a.gif"), "the picture");
        QVERIFY(QFile::link("/etc/passwd", staging.folder() + '/' + staged("shadow.txt")));
        QVERIFY(QFile::link(staged("a.gif"), staging.folder() + '/' + staged("copy.gif")));
        QVERIFY(QFile::link(key, staging.folder() + '/' + staged("key.txt")));
        staging.list()->refresh();
        staging.select({staged("a.gif"), staged("copy.gif"), staged("key.txt"), staged("shadow.txt")});

        const Ending ending = runUploadCommand(requestFor(staging.list(), false));
        QVERIFY(ending.seen);
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QCOMPARE(filesIn(ftp.uploadFolder()), (QStringList{staged("a.gif"), staged("copy.gif")}));
        QCOMPARE(readFile(ftp.uploadFolder() + '/' + staged("copy.gif")), QByteArray("the picture"));
        // The bar counts what is sent.
        QCOMPARE(ending.uploadMaximum, 2);
        QCOMPARE(ending.uploadValue, 2);

        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown notice = MessageBox::shown().constFirst();
        QCOMPARE(notice.icon, QMessageBox::Warning);
        QVERIFY2(notice.text.startsWith("Upload left out 2 files:\n\n"), qPrintable(notice.text));
        QVERIFY2(notice.text.contains(shownAs(staged("shadow.txt"))
                                      + ": is a link to a file outside the staging folder (/etc/passwd), so it was "
                                        "not sent"),
                 qPrintable(notice.text));
        QVERIFY2(notice.text.contains(shownAs(staged("key.txt")) + ": is a link to a file outside the staging folder (" + key
                                      + ")"),
                 qPrintable(notice.text));
        // The links stay as they were.
        QCOMPARE(filesIn(staging.folder()).size(), 4);
    }

    // A staged copy that becomes a link after the list was made (here
    // between the window's opening and the session's start) is refused as
    // it is opened: the session stops at it, naming it, and nothing of the
    // link's target is sent.
    void linkSwappedInAfterTheListing()
    {
        PyFtpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        Staging staging;
        staging.add(staged("a.gif"), "first");
        staging.add(staged("b.gif"), "second");
        staging.select({staged("a.gif"), staged("b.gif")});
        MessageBox::setNextAnswer(QMessageBox::Cancel);
        auto window = std::make_unique<Upload>(requestFor(staging.list(), false));
        const QString swapped = staging.folder() + '/' + staged("b.gif");
        QVERIFY(QFile::remove(swapped));
        QVERIFY(QFile::link("/etc/passwd", swapped));
        window->show();

        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), WaitMs);
        // The error, then the offer of the file not sent.
        QCOMPARE(MessageBox::shown().size(), 2);
        QCOMPARE(MessageBox::shown().at(1).text, QString("One file was not sent. It is selected in the staging list."));
        const QString text = MessageBox::shown().constFirst().text;
        QVERIFY2(text.startsWith("Connection Error\r\nCannot send \"" + shownAs(swapped)
                                 + "\": it is a link to a file outside its folder (/etc/passwd)"),
                 qPrintable(text));
        QCOMPARE(filesIn(ftp.uploadFolder()), QStringList{staged("a.gif")});
        QCOMPARE(readFile(ftp.uploadFolder() + '/' + staged("a.gif")), QByteArray("first"));
    }

    // A staging folder that is the source folder, as settings written by
    // hand or by an older version may hold it: with Delete After Upload on,
    // the upload would send the user's own files and delete those ending in
    // the member fields, so it is refused with Convert's words before
    // anything is sent or deleted, whether the Upload command opens the
    // window or Auto Upload opens it directly. Without the toggle nothing is
    // deleted, and the upload goes ahead.
    void stagingFolderThatIsTheSourceFolder_data()
    {
        QTest::addColumn<bool>("byCommand");
        QTest::addColumn<bool>("deleteAfterUpload");
        QTest::newRow("Upload command, Delete After Upload") << true << true;
        QTest::newRow("the window itself, Delete After Upload") << false << true;
        QTest::newRow("Upload command, without the toggle") << true << false;
    }
    void stagingFolderThatIsTheSourceFolder()
    {
        QFETCH(bool, byCommand);
        QFETCH(bool, deleteAfterUpload);
        PyFtpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        Staging staging;
        staging.add(staged("index.html"), "the member's own page");
        staging.add("notes.txt", "the member's own notes");
        staging.select({staged("index.html")});
        UploadRequest request = requestFor(staging.list(), deleteAfterUpload);
        // The same folder by another path.
        request.sourceFolder = staging.folder() + "/.";

        bool windowSeen = false;
        if (byCommand) {
            windowSeen = runUploadCommand(request).seen;
        } else {
            Upload window(request);
            window.show();
            windowSeen = true;
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
            QCOMPARE(window.result(), int(QDialog::Rejected));
        }
        const QStringList both{staged("index.html"), "notes.txt"};
        QCOMPARE(filesIn(staging.folder()), both);
        if (!deleteAfterUpload) {
            QVERIFY(windowSeen);
            QCOMPARE(filesIn(ftp.uploadFolder()), QStringList{staged("index.html")});
            QVERIFY(MessageBox::shown().isEmpty());
            return;
        }
        // The command opens no window at all.
        QCOMPARE(windowSeen, !byCommand);
        QVERIFY(filesIn(ftp.uploadFolder()).isEmpty());
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().constFirst().icon, QMessageBox::Critical);
        QCOMPARE(MessageBox::shown().constFirst().text,
                 QString("The destination folder is the source folder, so nothing was converted: staged copies "
                         "would mix with your own files, and Delete Before Convert would delete some of them. "
                         "Choose another destination folder under Setup, Directories."));
    }

    void deleteFailureReported()
    {
        PyFtpdServer ftp;
        QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
        useServer(ftp.hostBox());
        QTemporaryDir root;
        const QString folder = root.filePath("staging");
        TmpfsMount mount(folder);
        if (!mount.mounted())
            QSKIP("mounting a tmpfs is not permitted here, so no read-only folder can be made");
        QVERIFY(writeFile(folder + '/' + staged("a.gif"), "a"));
        QVERIFY(writeFile(folder + '/' + staged("b.gif"), "b"));
        QVERIFY(mount.makeReadOnly());
        FileList list;
        QVERIFY(list.setFolder(folder));
        list.setSelected(0, true);

        const Ending ending = runUploadCommand(requestFor(&list, true));
        QVERIFY(ending.seen);
        QCOMPARE(filesIn(ftp.uploadFolder()), QStringList{staged("a.gif")});
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown report = MessageBox::shown().constFirst();
        QCOMPARE(report.icon, QMessageBox::Critical);
        QVERIFY2(report.text.startsWith("Delete After Upload could not delete 2 files:"), qPrintable(report.text));
        QVERIFY2(report.text.contains(shownAs(staged("a.gif")) + ": could not be deleted"), qPrintable(report.text));
        QVERIFY2(report.text.contains(shownAs(staged("b.gif")) + ": could not be deleted"), qPrintable(report.text));
        QVERIFY2(!report.text.contains(Password), qPrintable(report.text));
    }

    // The bar of the current file moves with its bytes and the performance bar
    // shows the rate, and falls back when the transfer stalls.
    void transferBarsMove()
    {
        ScriptedFtpPeer peer;
        QVERIFY(peer.start());
        peer.setReadData(false);
        useServer(peer.hostBox());
        Staging staging;
        staging.add(staged("big.zip"), randomBytes(20 * 1024 * 1024, 11));
        staging.select({staged("big.zip")});
        auto window = openWindow(staging, false);
        QProgressBar *file = bar(window.get(), "CurrFileProgress");
        QProgressBar *performance = bar(window.get(), "Performance");

        QTRY_VERIFY_WITH_TIMEOUT(file->value() > 0, WaitMs);
        QCOMPARE(file->maximum(), 20 * 1024 * 1024);
        QVERIFY(file->value() < file->maximum());
        QVERIFY(file->isTextVisible());
        QVERIFY2(file->text().endsWith(" of 21.0 MB"), qPrintable(file->text()));

        // The rate, the bytes of the whole upload and, while there is a
        // rate, the time left.
        const QRegularExpression sending(QString::fromUtf8(
            "^\\d+(\\.\\d)? [KMG]?B/s \u2014 \\d+(\\.\\d)? of 21\\.0 MB, about \\d+ (s|min) left$"));
        QTRY_VERIFY2_WITH_TIMEOUT(performance->isTextVisible() && performance->value() > 0
                                      && sending.match(performance->text()).hasMatch(),
                                  qPrintable(performance->text()), WaitMs);
        QCOMPARE(performance->maximum(), 1000);
        QCOMPARE(performance->toolTip(), performance->text());
        QVERIFY(window->grab().save(QStringLiteral(VURN_TEST_BINARY_DIR) + "/windows/upload-sending.png"));
        // The peer takes nothing more: the rate drops to nothing, and no
        // time left is guessed.
        QTRY_VERIFY2_WITH_TIMEOUT(performance->text().startsWith("0 B/s \u2014 "), qPrintable(performance->text()),
                                  WaitMs);
        QVERIFY2(!performance->text().contains("left"), qPrintable(performance->text()));
        QCOMPARE(performance->value(), 0);
        clickStop(window.get());
    }
};

// The class has Q_OBJECT in a .cpp file, so the code moc generates for it has to be included here,
// after the class is complete.
VURN_TEST_MAIN(TestUploadWindow)
#include "tst_uploadwindow.moc"
