// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/mimetype.h"
#include "support/modalscript.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "ui/desktopopener.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include "info/about.h"
#include "info/linklabel.h"
#include "info/maker.h"
#include "info/webcommands.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QUrl>

using namespace vurn;
using vurn::test::ModalScript;

namespace {

// The data tables below carry these values as a column and run() turns each one into an action. A
// new value needs its own branch in run(), since that switch has no default.
enum class Command { Help, CheckVersion, Upgrade, EmailLink, HomePageLink };

// Looks through the whole widget tree below window by object name and gives null when no QLabel
// has that name. Callers check for null before the first use of a label.
QLabel *label(QWidget *window, const char *name)
{
    return window->findChild<QLabel *>(QString::fromLatin1(name));
}

// Runs a command the way the user reaches it: the web commands directly, the
// links by a click in the About box.
[[nodiscard]] bool run(Command command)
{
    // With no default branch the compiler can warn about an unhandled Command.
    switch (command) {
    case Command::Help:
        helpContents(nullptr);
        break;
    case Command::CheckVersion:
        checkVersion(nullptr);
        break;
    case Command::Upgrade:
        upgrade(nullptr);
        break;
    case Command::EmailLink:
    case Command::HomePageLink: {
        // The box lives only inside this block. QTest::mouseClick() delivers press and release
        // before it returns, so the link has been followed by the time the box is destroyed and
        // the caller looks at the recorded address.
        About about;
        about.show();
        QLabel *link = label(&about, command == Command::EmailLink ? "FeedBack" : "WebAddress");
        // A missing label makes run() return false, which fails the caller's QVERIFY instead of
        // crashing on link->rect().
        if (!link)
            return false;
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        break;
    }
    }
    return true;
}

// Whether a control shows all of its text with its own font.
QString clippedText(QWidget *widget)
{
    // The result is the text that does not fit, so that a failed comparison prints it, or an empty
    // string when all is well. Group box, push button and label each need their own way to find
    // the room the style leaves for text.
    const QFontMetrics metrics(widget->font());
    if (auto *box = qobject_cast<QGroupBox *>(widget)) {
        QStyleOptionGroupBox option;
        // initFrom() copies only what all widgets share, such as rectangle, state and font
        // metrics. Title and sub-controls have to be set by hand, or the style would work out the
        // label's place for an empty title.
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // Two ways to lose text are covered: the style gives the label less width than the title
        // needs, or the label's rectangle reaches outside the box.
        if (metrics.horizontalAdvance(box->title()) > title.width() || !box->rect().contains(title))
            return box->title();
        return {};
    }
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // TextShowMnemonic leaves the mnemonic's ampersand out of the measure, so "&Done" is
        // measured as "Done".
        const QSize text = metrics.size(Qt::TextShowMnemonic, button->text());
        if (text.width() > room.width() || text.height() > room.height())
            return button->text();
        return {};
    }
    if (auto *text = qobject_cast<QLabel *>(widget)) {
        const QRect room = text->contentsRect();
        // Wrapped text is laid out at the real width but with 10000 pixels of height, so the
        // result tells how tall it wants to be and the test below compares that with the real
        // height. A single word wider than the room still shows up as excess width. Unwrapped text
        // is taken as one line.
        const QRect needed = text->wordWrap()
                                 ? metrics.boundingRect(QRect(0, 0, room.width(), 10000),
                                                        int(text->alignment()) | Qt::TextWordWrap, text->text())
                                 : QRect(QPoint(), QSize(metrics.horizontalAdvance(text->text()), metrics.height()));
        if (needed.width() > room.width() || needed.height() > room.height())
            return text->text();
    }
    // Any other kind of widget, such as a plain QFrame used as a line, has no text to lose and
    // passes.
    return {};
}

} // namespace

// QTest keeps column values through Qt's meta-type system, which this makes Command known to. The
// macro specialises a template of the global namespace, so it has to stand outside the anonymous
// one.
Q_DECLARE_METATYPE(Command)

class TestInfo : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;
    bool m_openerWorks = true;

private slots:
    // QTest calls this before each test function and again before each row of a data table, so no
    // row sees the addresses or messages of the one before.
    void init()
    {
        m_opened.clear();
        m_openerWorks = true;
        // The address is recorded before the answer is given, so a refused address is in m_opened
        // too. Because the lambda captures this and not a copy of the flag, a test may still
        // change m_openerWorks after init() has run.
        setOpenerForTests([this](const QUrl &url) {
            m_opened.append(url);
            return m_openerWorks;
        });
        // The tests compare the exact number of messages, so one left over from an earlier test
        // would spoil the count.
        MessageBox::clear();
        // The places the program itself looks at, from where the build put
        // it, not from where the test runs.
        setHelpFileCandidatesForTests(helpFileCandidates(QFileInfo(QStringLiteral(VURN_PROGRAM)).path()));
    }

    // QTest calls this after each test function or row, also when a check has failed. The opener
    // set in init() holds a pointer to this object and must not outlive it.
    void cleanup()
    {
        setOpenerForTests({});
        setHelpFileCandidatesForTests({});
    }

    // QTest finds the table by the suffix _data and runs the function of the same name once for
    // each row.
    void commandsOpenTheirAddress_data()
    {
        // The values streamed into a row have to match these columns in number, order and type;
        // QTest aborts on a mismatch.
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("address");
        QTest::newRow("check version") << Command::CheckVersion << "https://vurn.example.org/version.html";
        QTest::newRow("upgrade") << Command::Upgrade << "https://vurn.example.org/download/vurn-latest.zip";
        QTest::newRow("e-mail link") << Command::EmailLink << "mailto:vurn@vurn.example.org";
        QTest::newRow("home-page link") << Command::HomePageLink << "https://vurn.example.org/index.html";
    }

    void commandsOpenTheirAddress()
    {
        QFETCH(Command, command);
        QFETCH(QString, address);
        QVERIFY(run(command));
        // Comparing whole lists checks the count as well: a command that opened its address twice,
        // or opened another one besides, fails here.
        QCOMPARE(m_opened, QList<QUrl>{QUrl(address)});
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void helpOpensTheManual()
    {
        QVERIFY(run(Command::Help));
        QCOMPARE(m_opened.size(), 1);
        const QUrl url = m_opened.first();
        // toLocalFile() gives an empty path for an address that is not a file, so this is settled
        // before the path is used.
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.fileName(), QString("index.html"));
        QFile manual(url.toLocalFile());
        QVERIFY2(manual.open(QIODevice::ReadOnly), qPrintable(url.toLocalFile()));
        const QString text = QString::fromUtf8(manual.readAll());
        QVERIFY(text.contains("<title>vurn"));
        QVERIFY(MessageBox::shown().isEmpty());

        // Every entry of its table of contents leads somewhere, and its
        // style sheet lies beside it.
        const QRegularExpression link("href=\"#([^\"]+)\"");
        // Counted in the loop header, once for each link whose target was found.
        int links = 0;
        for (auto match = link.globalMatch(text); match.hasNext(); ++links) {
            // For href="#keyboard" the captured part is "keyboard", and the text must then hold
            // id="keyboard".
            const QString target = match.next().captured(1);
            QVERIFY2(text.contains("id=\"" + target + "\""), qPrintable(target));
        }
        // If the pattern matched nothing, the loop body would not run and no check in it could
        // fail. The lower bound keeps an empty or reformatted table of contents from passing
        // unnoticed.
        QVERIFY(links >= 10);
        QVERIFY(QFileInfo(QFileInfo(manual).dir().filePath("style.css")).isFile());
    }

    void helpIsLookedForBesideTheInstalledProgramFirst()
    {
        // Only the composed paths are looked at, so no such directory has to exist. For a program
        // in /opt/vurn/bin the first place must lie under the prefix /opt/vurn/, ahead of the
        // other candidates.
        const QStringList places = helpFileCandidates("/opt/vurn/bin");
        QVERIFY(places.size() >= 2);
        QVERIFY2(places.first().startsWith("/opt/vurn/"), qPrintable(places.first()));
        for (const QString &place : places)
            QVERIFY2(place.endsWith("/help/index.html"), qPrintable(place));
    }

    void helpTakesTheFirstPlaceThatHoldsIt()
    {
        QTemporaryDir dir;
        // No folder "first" is made, so the first candidate does not exist while the other two do.
        // The files stay empty: being there is enough to be chosen.
        for (const char *folder : {"second", "third"}) {
            QVERIFY(QDir(dir.path()).mkpath(folder));
            QFile file(dir.filePath(QString(folder) + "/index.html"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        setHelpFileCandidatesForTests({dir.filePath("first/index.html"), dir.filePath("second/index.html"),
                                       dir.filePath("third/index.html")});
        helpContents(nullptr);
        // The second place wins over the third, and the list holds one address, so the search ends
        // at the first hit.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(dir.filePath("second/index.html"))});
    }

    void missingHelpFileIsReported()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("doc/help/index.html");
        // Neither file exists. The message is expected to name the first candidate, the preferred
        // place, and not the last one tried.
        setHelpFileCandidatesForTests({missing, dir.filePath("other/index.html")});
        helpContents(nullptr);
        // With no file found the opener must not be called at all; the user gets the message
        // instead.
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Shown box = MessageBox::shown().first();
        QCOMPARE(box.text, "The help could not be opened: the file " + missing + " is missing.");
        QCOMPARE(box.title, QString("vurn"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, MessageBox::Buttons(QMessageBox::Ok));
    }

    // The manual's table of contents leads somewhere, the section on working
    // from the keyboard alone included.
    void manualContentsLinksResolve()
    {
        // This reads the manual in the source tree, while helpOpensTheManual() reads the one the
        // program's own search finds. The macro has to be a string literal for the path to be
        // joined at compile time.
        QFile manual(QStringLiteral(VURN_TEST_SOURCE_DIR "/../src/info/help/index.html"));
        QVERIFY(manual.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(manual.readAll());
        QStringList targets;
        static const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
        // The loop header has no step of its own because it.next() moves on; without that call the
        // loop would not end.
        for (auto it = link.globalMatch(html); it.hasNext();)
            targets.append(it.next().captured(1));
        // Besides asking for the keyboard section, this fails when no link was found at all, in
        // which case the loop below would check nothing.
        QVERIFY(targets.contains("keyboard"));
        for (const QString &target : targets)
            QVERIFY2(html.contains("id=\"" + target + "\""), qPrintable(target));
    }

    void openerFailureIsReported_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("message");
        const QString tail = "\nReason: no program could be started for it";
        QTest::newRow("check version") << Command::CheckVersion
                                       << "The version page could not be opened.\nYou can open it by hand: "
                                          "https://vurn.example.org/version.html" + tail;
        QTest::newRow("upgrade") << Command::Upgrade
                                 << "The download of the newest release could not be opened.\nYou can open it by "
                                    "hand: https://vurn.example.org/download/vurn-latest.zip" + tail;
        QTest::newRow("e-mail link") << Command::EmailLink
                                     << "The e-mail address could not be opened.\nYou can open it by hand: "
                                        "mailto:vurn@vurn.example.org" + tail;
        QTest::newRow("home-page link") << Command::HomePageLink
                                        << "The home page could not be opened.\nYou can open it by hand: "
                                           "https://vurn.example.org/index.html" + tail;
    }

    void openerFailureIsReported()
    {
        QFETCH(Command, command);
        QFETCH(QString, message);
        m_openerWorks = false;
        QVERIFY(run(command));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().text, message);
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
    }

    // The real opener is a program: its exit status decides, and what it
    // said goes into the message instead of a terminal nobody sees.
    void openerProgramsExitStatusIsSeen_data()
    {
        // The script column holds the body of a shell script that plays the opener; expected lists
        // the pieces the message must contain. An empty list means that no message may appear.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("exits 3") << "echo 'no method available for opening' >&2\nexit 3\n"
                                 << QStringList{"The version page could not be opened.",
                                                "https://vurn.example.org/version.html", "exit status 3",
                                                "no method available for opening"};
        // $$ is the shell's own process id, so the script kills itself. SIGKILL cannot be caught,
        // which leaves the process without an exit status of its own.
        QTest::newRow("killed") << "kill -9 $$\n"
                                << QStringList{"https://vurn.example.org/version.html", "ended by a signal"};
        // A null string, as opposed to an empty one, tells the test not to write a program file,
        // so starting it must fail.
        QTest::newRow("missing") << QString()
                                 << QStringList{"https://vurn.example.org/version.html", "could not be started"};
        QTest::newRow("succeeds") << "exit 0\n" << QStringList();
    }
    void openerProgramsExitStatusIsSeen()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        QTemporaryDir folder;
        const QString program = folder.filePath("opener");
        const QString argumentFile = folder.filePath("argument");
        // The isNull() test here and the one further down belong together: without a script there
        // is no program to run and no recorded argument to wait for.
        if (!script.isNull()) {
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script first writes its argument to a file and only then runs the row's body, so
            // the address is recorded even when the body kills the shell. printf '%s' adds no
            // newline, which lets the bytes be compared exactly.
            f.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + argumentFile + "'\n" + script).toUtf8());
            // Closing writes out what is still buffered, and Linux refuses to execute a file that
            // is open for writing. Both have to be settled before the opener starts.
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // Takes away the recording opener that init() set, so that the program named in the next
        // line is really started.
        setOpenerForTests({});
        setOpenerProgramForTests(program);
        // A failed check returns from the function at once, and cleanup() does not reset the
        // opener program. The guard does so on every way out, so a later test cannot start a
        // script from a deleted folder.
        const auto restore = qScopeGuard([] { setOpenerProgramForTests({}); });
        checkVersion(nullptr);
        // Whatever the outcome, the opener ends and is cleared away.
        QTRY_COMPARE(openersRunning(), 0);
        // Reads the file anew at each call, because QTRY_COMPARE repeats the call until the value
        // fits or time runs out. A file that does not exist yet counts as an empty argument.
        const auto argument = [&] {
            QFile f(argumentFile);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        if (!script.isNull())
            QTRY_COMPARE(argument(), QByteArray("https://vurn.example.org/version.html"));
        // The opener has already ended at this point, so a failure would have had its chance to be
        // noticed before the absence of a message is checked.
        if (expected.isEmpty()) {
            QCOMPARE(MessageBox::shown().size(), 0);
            return;
        }
        QTRY_COMPARE(MessageBox::shown().size(), 1);
        const QString text = MessageBox::shown().first().text;
        // Only pieces are compared, as the wording around them may vary; on failure the whole
        // message is printed.
        for (const QString &part : expected)
            QVERIFY2(text.contains(part), qPrintable(text));
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
    }

    // Without a browser, or without the desktop's opener at all, Help says
    // so in one sentence and names the manual's file, which can be opened
    // by other means; what the opener said is of no use there.
    void helpWithoutABrowserNamesTheManual_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("opener finds no browser") << "echo 'xdg-open: no method available for opening' >&2\nexit 3\n";
        QTest::newRow("opener fails") << "echo 'gio: Operation not supported' >&2\nexit 4\n";
        QTest::newRow("no opener") << QString();
    }

    void helpWithoutABrowserNamesTheManual()
    {
        QFETCH(QString, script);
        QTemporaryDir folder;
        const QString program = folder.filePath("xdg-open");
        if (!script.isNull()) {
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(("#!/bin/sh\n" + script).toUtf8());
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        setOpenerForTests({});
        setOpenerProgramForTests(program);
        const auto restore = qScopeGuard([] { setOpenerProgramForTests({}); });
        const Result<QString> manual = helpFile();
        QVERIFY(manual);
        helpContents(nullptr);
        QTRY_COMPARE(openersRunning(), 0);
        QTRY_COMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().text,
                 "No web browser could be started to show the manual; it is the file\n" + *manual);
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
    }

    void helpWithARefusingOpenerNamesTheManual()
    {
        m_openerWorks = false;
        QVERIFY(run(Command::Help));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().text,
                 "No web browser could be started to show the manual; it is the file\n" + m_opened.first().toLocalFile());
    }

    // F1 opens the help from every window: the main window, and the windows
    // it opens, modal ones too, in which the main window's own shortcuts do
    // not work. The key goes through the window system as a typed one does.
    void f1OpensHelpFromEveryWindow_data()
    {
        QTest::addColumn<QString>("action");   // what opens the window; none for the main window
        QTest::addColumn<QStringList>("path"); // the dialogs on the way, the last one gets F1
        QTest::newRow("main window") << QString() << QStringList();
        QTest::newRow("member information") << "mnuUser" << QStringList{"UserInfo"};
        QTest::newRow("directories") << "mnuDir" << QStringList{"Dirs"};
        QTest::newRow("server") << "mnuGeoCities" << QStringList{"GeoCitiesSetup"};
        QTest::newRow("FileSet manager") << "mnuOpen" << QStringList{"FileManager"};
        QTest::newRow("Save Wizard") << "mnuSaveWizard" << QStringList{"SaveWizard"};
        QTest::newRow("category editor, over the Save Wizard")
            << "mnuSaveWizard" << QStringList{"SaveWizard", "DefineFileTypes"};
        QTest::newRow("About") << "mnuAbout" << QStringList{"About"};
        QTest::newRow("transfer log") << "mnuTransferLog" << QStringList{"TransferLogWindow"};
    }

    void f1OpensHelpFromEveryWindow()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, path);
        ConvertVurn window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QUrl manual = QUrl::fromLocalFile(helpFile().value_or(QString()));

        const auto pressF1 = [](QWidget *target) {
            QTest::keyClick(target->windowHandle(), Qt::Key_F1);
        };
        if (action.isEmpty()) {
            pressF1(&window);
            QCOMPARE(m_opened, QList<QUrl>{manual});
            return;
        }
        auto *command = window.findChild<QAction *>(action);
        QVERIFY(command);
        if (path == QStringList{"TransferLogWindow"}) {
            // Its own window beside the main one, not modal.
            command->trigger();
            QWidget *log = nullptr;
            QTRY_VERIFY((log = QApplication::activeWindow()) && log != &window);
            QCOMPARE(QString(log->metaObject()->className()), QString("vurn::TransferLogWindow"));
            pressF1(log);
            log->close();
            QCOMPARE(m_opened, QList<QUrl>{manual});
            return;
        }
        qsizetype openedWhileOpen = -1;
        ModalScript script;
        for (const QString &dialog : path.first(path.size() - 1)) {
            // The way on to the next dialog, which the Define button opens.
            script.then(dialog, ModalScript::click("btnDefineGraphics"));
        }
        script.then(path.last(), [&](QWidget *dialog) {
            pressF1(dialog);
            openedWhileOpen = m_opened.size();
            qobject_cast<QDialog *>(dialog)->reject();
        });
        for (qsizetype i = path.size() - 2; i >= 0; --i)
            script.then(path.at(i), ModalScript::click("btnCancel"));
        command->trigger();
        QCOMPARE(script.problems(), QStringList());
        QVERIFY(script.finished());
        QCOMPARE(openedWhileOpen, 1);
        QCOMPARE(m_opened, QList<QUrl>{manual});
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void aboutStaysOpenAfterALinkAndClosesOnDone()
    {
        About about;
        bool openAfterLinks = false;
        // exec() blocks, so the clicks are queued beforehand and run once its event loop turns.
        // Capturing by reference works because exec() returns before the locals go out of scope.
        QTimer::singleShot(0, &about, [&] {
            auto *feedBack = label(&about, "FeedBack");
            auto *webAddress = label(&about, "WebAddress");
            if (feedBack && webAddress) {
                QTest::mouseClick(feedBack, Qt::LeftButton, {}, feedBack->rect().center());
                QTest::mouseClick(webAddress, Qt::LeftButton, {}, webAddress->rect().center());
                // The result leaves the lambda in a variable: a failed QVERIFY in here would
                // return from the lambda only, not from the test. Being the active modal widget
                // shows that the box is still running, not just still drawn.
                openAfterLinks = about.isVisible() && QApplication::activeModalWidget() == &about;
            }
            // Done is clicked on the failure path too, so that exec() returns.
            about.findChild<QPushButton *>("Command1")->click();
        });
        // Returns only after the click on Command1 in the lambda has closed the box; Accepted is
        // the result that button must give.
        QCOMPARE(about.exec(), int(QDialog::Accepted));
        QVERIFY(openAfterLinks);
        // Both addresses are expected in the order of the clicks.
        QCOMPARE(m_opened, (QList<QUrl>{QUrl("mailto:vurn@vurn.example.org"),
                                        QUrl("https://vurn.example.org/index.html")}));
        QVERIFY(!about.isVisible());
    }

    void aboutLinkFailureLeavesTheBoxOpen()
    {
        m_openerWorks = false;
        About about;
        about.show();
        // qobject_cast gives null both for a missing label and for one that is not a LinkLabel, so
        // the single check below covers the two cases.
        auto *link = qobject_cast<LinkLabel *>(label(&about, "WebAddress"));
        QVERIFY(link);
        // Emitting the signal skips the mouse handling and tests only what the box does with a
        // followed link.
        emit link->clicked();
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(about.isVisible());
    }

    void linksFollowKeysAndTakeBackADraggedOffClick()
    {
        About about;
        about.show();
        QLabel *feedBack = label(&about, "FeedBack");
        QVERIFY(feedBack);
        // Space and Return each follow the link once, so the list holds two addresses before the
        // mouse is tried.
        QTest::keyClick(feedBack, Qt::Key_Space);
        QTest::keyClick(feedBack, Qt::Key_Return);
        QCOMPARE(m_opened.size(), 2);
        QTest::mousePress(feedBack, Qt::LeftButton, {}, feedBack->rect().center());
        // The release lands 30 pixels beyond the label's lower right corner. A press inside
        // followed by a release outside is a click taken back, so the count stays at 2.
        QTest::mouseRelease(feedBack, Qt::LeftButton, {}, feedBack->rect().bottomRight() + QPoint(30, 30));
        QCOMPARE(m_opened.size(), 2);
        // Only the left button follows a link.
        QTest::mouseClick(feedBack, Qt::RightButton, {}, feedBack->rect().center());
        QCOMPARE(m_opened.size(), 2);
    }

    void aboutShowsItsTexts()
    {
        About about;
        QCOMPARE(about.windowTitle(), QString("vurn About"));
        QCOMPARE(about.size(), QSize(330, 196));
        // Equal smallest and largest sizes mean the user cannot resize the box.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(!about.windowIcon().isNull());

        auto *frame = about.findChild<QGroupBox *>("Frame1");
        QVERIFY(frame);
        QCOMPARE(frame->title(), QString("vurn Converter Utility 1.1"));
        QCOMPARE(frame->font().family(), QString("Arial"));
        QCOMPARE(frame->font().pointSizeF(), 12.0);
        QVERIFY(frame->font().bold());

        // Object name and exact text of each label. The loop also checks that each one sits
        // directly in the frame.
        const QList<std::pair<const char *, QString>> texts{
            {"Label1", "Programmed by: the vurn developers"},
            {"Label3", "Please refer any coments, suggestiones or bugs to:"},
            {"Label4", "the vurn developers"},
            {"FeedBack", "vurn@vurn.example.org"},
            {"WebAddress", "https://vurn.example.org/"},
        };
        for (const auto &[name, text] : texts) {
            QLabel *control = label(&about, name);
            // A label that is not found fails under its own name, and the lines after this may use
            // the pointer.
            QVERIFY2(control, name);
            QCOMPARE(control->text(), text);
            QCOMPARE(control->parentWidget(), frame);
            // The frame's large bold title must not spill into its contents.
            QVERIFY2(!control->font().bold(), name);
            QCOMPARE(control->font().pointSizeF(), 8.25);
        }
        auto *done = about.findChild<QPushButton *>("Command1");
        QVERIFY(done);
        // The ampersand marks D as the button's mnemonic and is part of the text, though it is not
        // drawn as such.
        QCOMPARE(done->text(), QString("&Done"));
        QCOMPARE(done->parentWidget(), frame);

        const QColor blue(0, 0, 255);
        for (const char *name : {"FeedBack", "WebAddress"}) {
            QLabel *link = label(&about, name);
            QCOMPARE(link->font().family(), QString("Arial"));
            QVERIFY(link->font().underline());
            QCOMPARE(link->palette().color(QPalette::WindowText), blue);
        }
        // Used without a null check, since the loops above have already required this label.
        QLabel *feedBack = label(&about, "FeedBack");
        QVERIFY(feedBack->autoFillBackground());
        QCOMPARE(feedBack->palette().color(QPalette::Window), QColor(192, 192, 192));
        QVERIFY(!label(&about, "WebAddress")->autoFillBackground());

        auto *line = about.findChild<QFrame *>("Line1");
        QVERIFY(line);
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QCOMPARE(line->lineWidth(), 2);
        // The line parts the author above from the address for feedback below,
        // across the width of the texts.
        QVERIFY(line->geometry().top() > label(&about, "Label1")->geometry().bottom());
        // Positions are relative to each widget's parent, so these comparisons hold only while the
        // line and the labels share one.
        QVERIFY(line->geometry().bottom() < label(&about, "Label3")->geometry().top());
        QCOMPARE(line->geometry().left(), label(&about, "Label1")->geometry().left());
        QCOMPARE(line->geometry().right(), label(&about, "Label1")->geometry().right());
    }

    void aboutTextIsNotClipped()
    {
        About about;
        // Shown first, so that fonts, style and layout are settled when the sizes are measured.
        about.show();
        auto *frame = about.findChild<QGroupBox *>("Frame1");
        QVERIFY(frame);
        QCOMPARE(clippedText(frame), QString());
        QList<QWidget *> controls;
        // Direct children only: their geometry is given in the frame's own coordinates, which is
        // what contentsRect() uses as well.
        for (QWidget *child : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(frame->contentsRect().contains(child->geometry()), qPrintable(child->objectName()));
            QCOMPARE(clippedText(child), QString());
            // Each child is compared with those already seen, so every pair is tested once:
            // 0+1+2+3+4+5+6 makes 21 pairs for seven children.
            for (QWidget *other : controls) {
                QVERIFY2(!child->geometry().intersects(other->geometry()),
                         qPrintable(child->objectName() + " overlaps " + other->objectName()));
            }
            controls.append(child);
        }
        // Guards against a frame that came out nearly empty and passed for lack of anything to
        // check. A control added to the frame has to be counted here.
        QCOMPARE(controls.size(), 7);

        // The title sits above the first line of text.
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect title = frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        // Both rectangles are in the frame's coordinates, the label being its direct child, so
        // they can be compared as they are.
        QVERIFY(title.bottom() < label(&about, "Label1")->geometry().top());
    }

    void installPutsEveryFileInItsPlace()
    {
        if (QStandardPaths::findExecutable("cmake").isEmpty())
            QSKIP("cmake is not on the PATH");
        QVERIFY(installed());

        const QDir root(installRoot());
        QVERIFY(QFileInfo(root.filePath("bin/vurn")).isExecutable());
        const QString manual = helpFileCandidates(root.filePath("bin")).first();
        QVERIFY2(QFileInfo(manual).isFile(), qPrintable(manual));
        QVERIFY(QFileInfo(QFileInfo(manual).dir().filePath("style.css")).isFile());

        QFile desktop(root.filePath("share/applications/" VURN_DESKTOP_ID ".desktop"));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QList<QByteArray> entry = desktop.readAll().split('\n');
        // The desktop hands it a FileSet file of the type the program installs.
        for (const QByteArray &line : {QByteArray("[Desktop Entry]"), QByteArray("Type=Application"),
                                       QByteArray("Name=vurn"), QByteArray("Exec=vurn %f"), QByteArray("Icon=vurn"),
                                       QByteArray("Categories=Network;FileTransfer;"),
                                       "MimeType=" + vurn::test::FileSetMimeType.toLatin1() + ';'})
            QVERIFY2(entry.contains(line), line.constData());
        QVERIFY(vurn::test::registersFileSetType(root.filePath("share/mime/packages")));

        const QString scalable = root.filePath("share/icons/hicolor/scalable/apps/vurn.svg");
        QVERIFY2(!QIcon(scalable).pixmap(64).isNull(), qPrintable(scalable));
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString file = root.filePath(QString("share/icons/hicolor/%1x%1/apps/vurn.png").arg(size));
            const QImage icon(file);
            QVERIFY2(!icon.isNull(), qPrintable(file));
            QCOMPARE(icon.size(), QSize(size, size));
        }
        QVERIFY(!QImage(root.filePath("share/pixmaps/vurn.png")).isNull());
    }

    // What Debian's and the desktop's tools read: the desktop entry, the
    // AppStream metadata under the same name, and the man page, all three
    // valid and telling the program's version.
    void installedMetadataIsValid()
    {
        if (QStandardPaths::findExecutable("cmake").isEmpty())
            QSKIP("cmake is not on the PATH");
        QVERIFY(installed());
        const QDir root(installRoot());
        const QString desktop = root.filePath("share/applications/" VURN_DESKTOP_ID ".desktop");
        const QString metainfo = root.filePath("share/metainfo/" VURN_DESKTOP_ID ".metainfo.xml");
        const QString manPage = root.filePath("share/man/man1/vurn.1");

        QVERIFY(runsCleanly("desktop-file-validate", {desktop}));
        QVERIFY(runsCleanly("appstreamcli", {"validate", "--no-net", "--pedantic", metainfo}));
        // The whole tree: the metadata's desktop entry and icon are found.
        QVERIFY(runsCleanly("appstreamcli", {"validate-tree", "--no-net", root.path()}));

        QFile metadata(metainfo);
        QVERIFY(metadata.open(QIODevice::ReadOnly));
        const QByteArray xml = metadata.readAll();
        QVERIFY(xml.contains("<id>" VURN_DESKTOP_ID "</id>"));
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">" VURN_DESKTOP_ID ".desktop</launchable>"));
        QVERIFY(xml.contains("<release version=\"" VURN_VERSION "\""));
        // The screenshot is the main window's picture kept in docs/, at its size.
        const QRegularExpression screenshot(
            QStringLiteral("<screenshot type=\"default\">.*<image type=\"source\" width=\"(\\d+)\" height=\"(\\d+)\">"
                           "https://[^<]+/main-window\\.png</image>"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch shot = screenshot.match(QString::fromUtf8(xml));
        QVERIFY(shot.hasMatch());
        const QImage picture(VURN_TEST_SOURCE_DIR "/../docs/main-window.png");
        QVERIFY(!picture.isNull());
        QCOMPARE(QSize(shot.captured(1).toInt(), shot.captured(2).toInt()), picture.size());

        // The way lintian reads a man page: any groff warning is printed.
        QProcess man;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MANROFFSEQ", "");
        environment.insert("MANWIDTH", "80");
        environment.insert("LC_ALL", "C.UTF-8");
        man.setProcessEnvironment(environment);
        man.start("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", manPage});
        QVERIFY(man.waitForFinished(60000));
        const QString warnings = QString::fromUtf8(man.readAllStandardError());
        // Without the overstrikes that make bold type on a terminal.
        const QString page = QString::fromUtf8(man.readAllStandardOutput())
                                 .remove(QRegularExpression(QStringLiteral(".\\x{8}")))
                                 .simplified();
        QVERIFY2(man.exitCode() == 0 && warnings.isEmpty(), qPrintable(warnings));
        for (const char *text : {"vurn - stage web pages", "--help", "--version", "--check-installation",
                                 "fileset.vurn", "EXIT STATUS", "vurn " VURN_VERSION, "ftps://host", "ftp://host",
                                 "FILES", "~/.config/vurn/vurn.ini", "[TrustedCertificates]", "~/.local/share/vurn/key",
                                 "~/.local/state/vurn/transfers.log", "~/.local/state/vurn/uploads.sqlite",
                                 "ENVIRONMENT", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "SSL_CERT_FILE",
                                 "PUBLISHING FROM A SCRIPT", "--convert", "--upload", "--dry-run", "--json",
                                 "--trust-certificate SHA256-FINGERPRINT", "--allow-plain", "EXAMPLES",
                                 "vurn --convert --upload site.vurn", "17 3 * * * vurn --convert --upload --quiet"})
            QVERIFY2(page.contains(QLatin1String(text)), text);
        // It names the manual at the place the build was configured for.
        QVERIFY2(QString(page).remove(u' ').contains(VURN_HELP_INSTALLED), qPrintable(page));
    }

    // The manual lives under share/vurn, which a system that drops share/doc
    // keeps; the installed program finds it there, also after the whole tree
    // has been moved.
    void installedProgramFindsItsManual()
    {
        if (QStandardPaths::findExecutable("cmake").isEmpty())
            QSKIP("cmake is not on the PATH");
        QVERIFY(installed());
        QVERIFY(!QFileInfo::exists(QDir(installRoot()).filePath("share/doc/vurn/help")));
        QVERIFY(programFindsManual(installRoot()));

        // The new name lies in the same temporary directory as the old one, so the rename stays
        // within one file system.
        const QString moved = m_installDir.filePath("moved");
        QVERIFY(QDir().rename(installRoot(), moved));
        // The result is kept rather than checked at once. A failed check would return before the
        // tree is moved back, and the other tests that share it would then look in an empty place.
        const bool foundAfterMove = programFindsManual(moved);
        QVERIFY(QDir().rename(moved, installRoot()));
        QVERIFY(foundAfterMove);
    }

private:
    // Composes the path only; the directory comes into being when installed() runs cmake. The
    // helpers from here on are not slots, so QTest does not run them as tests.
    QString installRoot() const { return m_installDir.filePath("prefix"); }

    // One cmake --install of this build for every test that looks at an
    // installed tree; the first caller does it.
    [[nodiscard]] bool installed()
    {
        if (!m_installTried) {
            // Set before the attempt, so that a failed install is not repeated: later callers get
            // the stored false at once.
            m_installTried = true;
            // The build's top directory is taken to be the parent of the tests' binary directory.
            const QString buildDir = QDir::cleanPath(VURN_TEST_BINARY_DIR "/..");
            QProcess install;
            install.start("cmake", {"--install", buildDir, "--prefix", installRoot()});
            const bool finished = install.waitForFinished(60000);
            // waitForFinished() is false when cmake could not start or took over 60 seconds, and
            // the exit code means something only after a normal exit, so all three are asked in
            // this order.
            m_installed = finished && install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
            if (!m_installed)
                qWarning("cmake --install failed: %s", install.readAllStandardError().constData());
        }
        return m_installed;
    }

    // Runs a checking tool, which has to exist and accept the file.
    [[nodiscard]] static bool runsCleanly(const QString &tool, const QStringList &arguments)
    {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            qWarning("%s is missing (debian-packages-test.txt lists its package)", qPrintable(tool));
            return false;
        }
        QProcess process;
        // Some tools report on standard output and others on standard error; merged, both end up
        // in the warning below.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tool, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            qWarning("%s %s: %s", qPrintable(tool), qPrintable(arguments.join(' ')),
                     process.readAll().constData());
            return false;
        }
        return true;
    }

    // The installed program's own check: it reports where it found the manual.
    [[nodiscard]] static bool programFindsManual(const QString &root)
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program start where there is no display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(QDir(root).filePath("bin/vurn"), {"--check-installation"});
        if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit) {
            qWarning("vurn --check-installation did not end");
            return false;
        }
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        // The newline at the end makes the path match up to its last character. The root is the
        // one passed in, so after the move the program must report the new place and not the
        // configured one.
        const QString expected = "manual: " + QDir(root).filePath("share/vurn/help/index.html") + '\n';
        if (program.exitCode() != 0 || !out.contains(expected)) {
            qWarning("expected %s, got %s %s", qPrintable(expected), qPrintable(out),
                     program.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    // Holds the installed tree for as long as the test object lives, then deletes it from disk.
    QTemporaryDir m_installDir;
    // Kept apart from m_installed to tell "not tried yet" from "tried and failed", which both
    // leave that one false.
    bool m_installTried = false;
    bool m_installed = false;
};

// The class is declared in a .cpp file, so the code moc generates for Q_OBJECT is included after
// it, where the full declaration is known.
VURN_TEST_MAIN(TestInfo)
#include "tst_info.moc"
