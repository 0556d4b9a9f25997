// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testmain.h"

#include "core/passwordprotection.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "setup/browsedirs.h"
#include "setup/dirs.h"
#include "setup/geocitiessetup.h"
#include "setup/serversettings.h"
#include "setup/userinfo.h"
#include "ui/filelist.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using namespace vurn;

namespace {

// The search covers the whole tree below `parent` and gives null when no child has both this type
// and this object name. Most callers use the result without checking it, so a name passed here
// must match the dialog's object name exactly.
template <typename T>
T *child(const QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

QLineEdit *box(const QObject *dialog, const char *name)
{
    return child<QLineEdit>(dialog, name);
}

QPushButton *button(const QObject *dialog, const char *name)
{
    return child<QPushButton>(dialog, name);
}

// Index n of the result is row n of the list, top to bottom. Callers rely on this when they turn
// an indexOf() result into a row to click.
QStringList entryTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Opens a folder list entry the way the user does: a double-click on it.
void doubleClickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    // visualItemRect() answers in viewport coordinates, so a row scrolled out of view would give a
    // point outside the viewport and the click would miss. Scrolling has to come before the
    // measuring.
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    // As a mouse delivers it: the second press arrives as the double-click.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    // Opening a folder may rebuild the list, so `item` is not touched from here on; the point was
    // worked out beforehand.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
}

// Walks the picker's folder list to `target` by double-clicks only: up
// through the entry above the open folder, down through a subfolder entry.
bool navigate(BrowseDirs *picker, const QString &target)
{
    // Works by row position: the current row is taken as the open folder, the rows above it as its
    // ancestors and the rows below it as its subfolders. From /x/A to /x/C/inner it takes three
    // double-clicks: up to /x, down to C, down to inner.
    auto *list = child<QListWidget>(picker, "dirBrowseDirs");
    // The limit of 64 steps ends the walk when a double-click fails to change the open folder;
    // otherwise this would loop for good while a modal dialog is open.
    for (int steps = 0; steps < 64 && picker->folder() != target; ++steps) {
        const QString open = picker->folder();
        const int openRow = list->currentRow();
        // The root already ends in a separator, so its prefix stays "/" and does not become "//".
        // For other folders the added separator keeps /x/A from passing as a parent of /x/AB.
        const QString prefix = open.endsWith(u'/') ? open : open + u'/';
        if (target.startsWith(prefix)) {
            // Takes the next path part below the open folder. With /x open and /x/C/inner as the
            // target, the prefix is "/x/", the rest is "C/inner" and the part looked for is "C".
            const QString next = target.mid(prefix.size()).section(u'/', 0, 0);
            int row = -1;
            // The search starts below the open folder's row, because an ancestor further up may
            // have the same name as the subfolder that is wanted.
            for (int r = openRow + 1; r < list->count(); ++r) {
                if (list->item(r)->text() == next)
                    row = r;
            }
            if (row < 0)
                return false;
            doubleClickRow(list, row);
        } else {
            // Row 0 has nothing above it, and -1 means that the list has no current row. Either
            // way there is no parent entry to click.
            if (openRow <= 0)
                return false;
            doubleClickRow(list, openRow - 1);
        }
    }
    // The loop also ends when its steps run out, so the folder is compared once more here. The
    // comparison is textual: `target` must be spelled the way the picker spells its folders,
    // without a trailing separator.
    return picker->folder() == target;
}

// What the test saw inside a picker that a "?" button opened.
struct PickerVisit {
    // Stays false when the active modal widget was not a BrowseDirs. The other fields then keep
    // their initial values and say nothing about the picker.
    bool seen = false;
    // The folder the picker had open before the walk began.
    QString startFolder;
    // State of the path box belonging to the pressed button, read while the picker was still open;
    // after the picker closes the box is expected to be disabled again.
    bool boxEnabledWhileOpen = false;
    // Result of the walk, not of the answer: it is true for a cancelled picker too, if the target
    // was open before Cancel was pressed.
    bool reachedTarget = false;
};

// Presses a "?" button of the directories dialog and answers the picker it
// opens: walk to `target`, then press `answer`. Whatever happens, the modal
// dialog is closed, so that a failing check cannot leave the test hanging.
PickerVisit answerPicker(QPushButton *browse, QLineEdit *watchedBox, const QString &target, const char *answer)
{
    PickerVisit visit;
    // The handler must be queued before the click. The click does not return until the picker
    // closes, and the timer fires inside the picker's own event loop. The locals captured by
    // reference are therefore still alive when the handler runs.
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *picker = qobject_cast<BrowseDirs *>(modal);
        if (!picker) {
            // Some other dialog came up, for instance a message. It is rejected so that the click
            // can return; `seen` stays false and the caller's check reports the failure.
            if (auto *other = qobject_cast<QDialog *>(modal))
                other->reject();
            return;
        }
        visit.seen = true;
        visit.startFolder = picker->folder();
        visit.boxEnabledWhileOpen = watchedBox->isEnabled();
        visit.reachedTarget = navigate(picker, target);
        // The answer is pressed even if the walk fell short, since `reachedTarget` already records
        // that.
        if (QPushButton *press = button(picker, answer))
            press->click();
        // Covers an answer button that does not exist or that left the picker open. Without it the
        // click below would wait without end.
        if (picker->isVisible())
            picker->reject();
    });
    browse->click();
    return visit;
}

// Writes to the settings file with plain QSettings, going round SettingsStore, so the value lands
// there exactly as given. This is how a password gets into the file unprotected.
void writeRaw(const QString &section, const QString &key, const QString &value)
{
    QSettings settings(SettingsStore::filePath(), QSettings::IniFormat);
    settings.setValue(section + u'/' + key, value);
    // Forces the value out to the file now, so that a dialog built next finds it there.
    settings.sync();
}

// The controls whose text does not lie inside them with the program's font:
// every label's ink, every button's and box's text. Labels are measured from
// their top edge, so one aligned otherwise counts as a problem too.
QStringList unfitTexts(QWidget *dialog)
{
    // Collects a line for each failed check instead of stopping at the first, so one run shows the
    // whole list of controls to adjust. An empty result means that the texts fit.
    QStringList problems;
    const auto problem = [&problems](bool fits, const QString &what) {
        if (!fits)
            problems.append(what);
    };
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        const QFontMetrics fm(label->font());
        problem(label->alignment() & Qt::AlignTop, label->objectName() + QStringLiteral(": not aligned to the top"));
        // tightBoundingRect() measures from the baseline, so ink above it has a negative y. Moving
        // it down by the ascent gives its place in a label aligned to the top: with an ascent of
        // 12, ink starting at -9 starts at y = 3.
        const QRect ink = fm.tightBoundingRect(label->text()).translated(0, fm.ascent());
        problem(label->contentsRect().contains(ink),
                QStringLiteral("%1: ink %2,%3 %4x%5 in %6x%7")
                    .arg(label->objectName())
                    .arg(ink.x())
                    .arg(ink.y())
                    .arg(ink.width())
                    .arg(ink.height())
                    .arg(label->width())
                    .arg(label->height()));
        // The advance can be wider than the ink, for example with a trailing space, so it is
        // checked separately from the rectangle above.
        problem(fm.horizontalAdvance(label->text()) <= label->contentsRect().width(),
                label->objectName() + QStringLiteral(": too wide"));
    }
    for (const QPushButton *push : dialog->findChildren<QPushButton *>()) {
        const QFontMetrics fm(push->font());
        const int frame = push->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, push);
        // An ampersand in a button text marks the shortcut letter and is not drawn, so it must not
        // count towards the width.
        const QString text = QString(push->text()).remove(u'&');
        // The frame takes its width from both sides: a button 75 wide with a frame of 2 leaves 71
        // for the text.
        problem(fm.horizontalAdvance(text) <= push->width() - 2 * frame, push->objectName() + QStringLiteral(": too wide"));
        problem(fm.height() <= push->height() - 2 * frame, push->objectName() + QStringLiteral(": too high"));
    }
    for (const QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
        // The room for text inside a line edit depends on the style, so the style is asked for it.
        // The option is filled by hand with the rectangle and line width that this query needs.
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QFontMetrics fm(edit->font());
        // QLineEdit keeps one more pixel above and below the text.
        problem(fm.height() <= contents.height() - 2, edit->objectName() + QStringLiteral(": too high"));
        problem(fm.horizontalAdvance(edit->text()) <= contents.width(), edit->objectName() + QStringLiteral(": too wide"));
    }
    return problems;
}

} // namespace

// Drives the four setup dialogs through clicks and key presses, then checks what they left behind:
// the settings file, the two file lists and the recorded message boxes. Before each test init()
// gives a fresh state: no settings file, no recorded messages, and lists standing at folders A and
// B. The temporary folders are made once and shared, so a test that adds something there has to
// remove it or cope with finding it again.
class TestSetupDialogs : public QObject
{
    Q_OBJECT

private:
    // Root of the test folders. It is filled once in initTestCase() and deleted together with this
    // object.
    QTemporaryDir m_folders;
    // The lists are owned here and the Dirs dialogs receive plain pointers to them. Tests keep
    // their dialogs as locals, so a dialog is gone before cleanup() destroys the lists.
    std::unique_ptr<FileList> m_source;
    std::unique_ptr<FileList> m_destination;
    // Value of XDG_CONFIG_HOME at the start of the run. One test points the variable at an
    // unusable path, and this copy is what brings it back.
    QByteArray m_configHome;

    // An empty name gives the root path with a trailing separator, not the bare root.
    // browseDirsRootHasItsSeparator() uses that form, while dirsRefusesUnusableFolders() has to
    // avoid it.
    QString folder(const QString &name) const { return m_folders.path() + u'/' + name; }

    // Names not listed fall through to GeoCitiesSetup. forms() compares the object name with
    // `which`, so a misspelt row shows up there.
    std::unique_ptr<QDialog> makeDialog(const QString &which)
    {
        if (which == u"UserInfo")
            return std::make_unique<UserInfo>();
        if (which == u"Dirs")
            return std::make_unique<Dirs>(m_source.get(), m_destination.get());
        if (which == u"BrowseDirs")
            return std::make_unique<BrowseDirs>(folder(QStringLiteral("A")));
        return std::make_unique<GeoCitiesSetup>();
    }

    // What a member-information dialog handed to the program; nothing from
    // any other dialog.
    static std::optional<Member> savedMemberOf(QDialog *dialog)
    {
        // The cast gives null for the other dialog classes, which lets tests that run over several
        // dialogs call this without asking which one they hold.
        const auto *userInfo = qobject_cast<UserInfo *>(dialog);
        return userInfo ? userInfo->savedMember() : std::nullopt;
    }

    // Keyboard focus needs an active window, so tests that send keys or look at the focus widget
    // call this first. It returns false when activation does not come in time.
    static bool showActive(QWidget *dialog)
    {
        dialog->show();
        return QTest::qWaitForWindowActive(dialog);
    }

private slots:
    void initTestCase()
    {
        // A temporary folder that could not be created would make the later checks fail for
        // misleading reasons, so this is checked first.
        QVERIFY(m_folders.isValid());
        // A and B are the lists' folders; C and D are picked in their place.
        for (const char *name : {"A", "B", "C", "D", "C/inner", "T/beta", "T/Alpha", "T/.hidden", "T/gamma"})
            QVERIFY(QDir().mkpath(folder(QString::fromLatin1(name))));
        // The files stay empty, since the lists and the picker are tested on names alone. Each one
        // is closed when its QFile goes out of scope.
        for (const char *name : {"A/a.txt", "B/b.txt", "C/c1.htm", "C/c2.htm", "D/d1.gif", "T/file.txt"}) {
            QFile file(folder(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        m_configHome = qgetenv("XDG_CONFIG_HOME");
    }

    void init()
    {
        // Restored before the settings path is asked for, because that path follows the variable.
        // In the other order a leftover redirected path would be cleared instead of the real one.
        qputenv("XDG_CONFIG_HOME", m_configHome);
        // The result is ignored on purpose: after a test that stored nothing there is no file to
        // remove.
        QFile::remove(SettingsStore::filePath());
        // Several tests expect exactly one recorded message or none, so messages from an earlier
        // test must not be counted.
        MessageBox::clear();
        m_source = std::make_unique<FileList>();
        m_destination = std::make_unique<FileList>();
        QVERIFY(m_source->setFolder(folder(QStringLiteral("A"))));
        QVERIFY(m_destination->setFolder(folder(QStringLiteral("B"))));
    }

    void cleanup()
    {
        // A failing check leaves the test function at once, before the test's own line that
        // restores the variable. This function still runs in that case.
        qputenv("XDG_CONFIG_HOME", m_configHome);
        m_source.reset();
        m_destination.reset();
    }

    void forms_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("clientSize");
        // A fixed dialog has no minimize or maximize button, and its minimum and maximum sizes
        // both equal the client size. GeoCitiesSetup is the one that can be resized.
        QTest::addColumn<bool>("fixed");
        QTest::newRow("UserInfo") << "UserInfo" << "Geocities User Info" << QSize(306, 188) << true;
        QTest::newRow("Dirs") << "Dirs" << "vurn Directories" << QSize(392, 138) << true;
        QTest::newRow("BrowseDirs") << "BrowseDirs" << "Select Directory" << QSize(223, 292) << true;
        QTest::newRow("GeoCitiesSetup") << "GeoCitiesSetup" << "Geocities FTP Setup" << QSize(392, 172) << false;
    }
    void forms()
    {
        QFETCH(QString, which);
        QFETCH(QString, caption);
        QFETCH(QSize, clientSize);
        QFETCH(bool, fixed);
        // The dialog is never shown here, so the size compared is the one its constructor set,
        // untouched by a window manager.
        const auto dialog = makeDialog(which);
        QCOMPARE(dialog->objectName(), which);
        QCOMPARE(dialog->windowTitle(), caption);
        QCOMPARE(dialog->size(), clientSize);
        const Qt::WindowFlags flags = dialog->windowFlags();
        QCOMPARE(flags.testFlag(Qt::WindowMinimizeButtonHint), !fixed);
        QCOMPARE(flags.testFlag(Qt::WindowMaximizeButtonHint), !fixed);
        if (fixed) {
            QCOMPARE(dialog->minimumSize(), clientSize);
            QCOMPARE(dialog->maximumSize(), clientSize);
        } else {
            QVERIFY(dialog->maximumWidth() > clientSize.width());
        }
        // The joined lines become the failure message, one problem per line.
        const QStringList unfit = unfitTexts(dialog.get());
        QVERIFY2(unfit.isEmpty(), qPrintable(unfit.join(u'\n')));
    }

    void tabOrderAndFirstFocus_data()
    {
        QTest::addColumn<QString>("which");
        // The first name is also the control that must have the focus when the dialog opens.
        QTest::addColumn<QStringList>("order");
        QTest::newRow("UserInfo") << "UserInfo"
                                  << QStringList{"ctrlUserName", "ctrlUserPassword", "btnSave", "btnCancel",
                                                 "ctrlEmailAddress"};
        // The two path boxes are not in the chain: they are disabled, and Tab skips disabled
        // widgets.
        QTest::newRow("Dirs") << "Dirs" << QStringList{"btnSave", "btnCancel", "btnSBrowse", "btnDestBrowse"};
        QTest::newRow("BrowseDirs") << "BrowseDirs"
                                    << QStringList{"dirBrowseDirs", "btnSelect", "btnCancel", "driveBrowseDrives"};
        QTest::newRow("GeoCitiesSetup") << "GeoCitiesSetup"
                                        << QStringList{"ctrlGeoCitiesHost", "ctrlGeoCitiesDir", "btnSave",
                                                       "btnCancel", "btnDefault"};
    }
    void tabOrderAndFirstFocus()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, order);
        const auto dialog = makeDialog(which);
        QVERIFY(showActive(dialog.get()));
        // The focus widget may be set a moment after the window becomes active, hence the waiting
        // form of the check.
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
        // Round the whole chain and back to the start.
        for (qsizetype i = 1; i <= order.size(); ++i) {
            // The key goes to whatever has the focus now, so each Tab carries on from where the
            // previous one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The remainder closes the circle: with five controls, i runs from 1 to 5 and the last
            // comparison is with order[0].
            QCOMPARE(QApplication::focusWidget()->objectName(), order.at(i % order.size()));
        }
    }

    void keysPressNoButton_data()
    {
        QTest::addColumn<QString>("which");
        for (const char *which : {"UserInfo", "Dirs", "BrowseDirs", "GeoCitiesSetup"})
            QTest::newRow(which) << which;
    }
    void keysPressNoButton()
    {
        QFETCH(QString, which);
        const auto dialog = makeDialog(which);
        QVERIFY(showActive(dialog.get()));
        const auto buttons = dialog->findChildren<QPushButton *>();
        // Without this, a dialog whose buttons are not found would pass, because the loop below
        // would have nothing to check.
        QVERIFY(buttons.size() >= 2);
        for (QPushButton *push : buttons) {
            // In a QDialog, push buttons are auto-default unless told otherwise, and Enter then
            // presses one of them. Both flags must be off for Enter to stay free for other uses.
            QVERIFY2(!push->isDefault() && !push->autoDefault(), qPrintable(push->objectName()));
            QSignalSpy clicks(push, &QPushButton::clicked);
            push->setFocus();
            QTest::keyClick(push, Qt::Key_Return);
            // The keypad's Enter is a different key code from Return and arrives with the keypad
            // modifier, so it is tried separately.
            QTest::keyClick(push, Qt::Key_Enter, Qt::KeypadModifier);
            QTest::keyClick(push, Qt::Key_Escape);
            QVERIFY2(clicks.isEmpty(), qPrintable(push->objectName()));
            QVERIFY(dialog->isVisible());
        }
        // By default QDialog treats Escape as Cancel. Here it is sent to the dialog itself, not to
        // a button, and must leave it open.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        // 0 is both the initial result and the value of Rejected, so this alone would not show
        // that the dialog stayed open; the visibility check before it does.
        QCOMPARE(dialog->result(), 0);
    }

    void userInfoShowsEmptyBoxesWhenNothingIsStored()
    {
        UserInfo dialog;
        QCOMPARE(box(&dialog, "ctrlUserName")->text(), QString());
        QCOMPARE(box(&dialog, "ctrlUserPassword")->text(), QString());
        QCOMPARE(box(&dialog, "ctrlEmailAddress")->text(), QString());
        // Opening stores nothing.
        QVERIFY(!QFile::exists(SettingsStore::filePath()));
    }

    void userInfoShowsStoredValues()
    {
        // An empty text is a stored value too, and has to come back as empty beside the two filled
        // ones.
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, QString()));
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, QStringLiteral("pw 1")));
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::EmailAddress, QStringLiteral("me@example.org")));
        UserInfo dialog;
        QCOMPARE(box(&dialog, "ctrlUserName")->text(), QString());
        QCOMPARE(box(&dialog, "ctrlUserPassword")->text(), QStringLiteral("pw 1"));
        QCOMPARE(box(&dialog, "ctrlEmailAddress")->text(), QStringLiteral("me@example.org"));
    }

    void userInfoSaveStoresWhatIsTyped()
    {
        UserInfo dialog;
        QVERIFY(showActive(&dialog));
        // Typed key by key, so the text takes the same way into the box as a user's input.
        QTest::keyClicks(box(&dialog, "ctrlUserName"), "Some Member");
        QTest::keyClicks(box(&dialog, "ctrlUserPassword"), "s3cret-Pw");
        // The e-mail box is left empty: empty texts are stored as they are.
        button(&dialog, "btnSave")->click();

        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The fallback "absent" tells a key that was not stored from one stored empty: the first
        // reads as "absent", the second as an empty text.
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name, QStringLiteral("absent")),
                 QStringLiteral("Some Member"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password, QStringLiteral("absent")),
                 QStringLiteral("s3cret-Pw"));
        QVERIFY(SettingsStore::contains(keys::UserInfo, keys::EmailAddress));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::EmailAddress, QStringLiteral("absent")), QString());

        // The saved values can also be taken from the dialog itself, and must agree with what the
        // store holds.
        const std::optional<Member> saved = dialog.savedMember();
        QVERIFY(saved);
        QCOMPARE(saved->name, QStringLiteral("Some Member"));
        QCOMPARE(saved->password, QStringLiteral("s3cret-Pw"));
        QCOMPARE(saved->emailAddress, QString());

        // At rest the password is only in its protected form.
        const auto raw = SettingsStore::readRaw(keys::UserInfo, keys::Password);
        QVERIFY(raw);
        QVERIFY(passwordprotection::isProtected(*raw));
        // The whole file is searched, so a readable copy under some other key would be found as
        // well.
        QFile file(SettingsStore::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("s3cret-Pw"));
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void userInfoSaveProtectsAPasswordStoredInTheClear()
    {
        writeRaw(QStringLiteral("UserInfo"), QStringLiteral("Password"), QStringLiteral("oldPlain"));
        UserInfo dialog;
        // A value without protection is still accepted when read, and the box shows it unchanged.
        QCOMPARE(box(&dialog, "ctrlUserPassword")->text(), QStringLiteral("oldPlain"));
        // Nothing was edited: pressing Save is enough to replace the plain value by a protected
        // one.
        button(&dialog, "btnSave")->click();
        const auto raw = SettingsStore::readRaw(keys::UserInfo, keys::Password);
        QVERIFY(raw);
        QVERIFY(*raw != u"oldPlain");
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QStringLiteral("oldPlain"));
    }

    void userInfoPasswordIsMasked()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, QStringLiteral("hunter2")));
        UserInfo dialog;
        QLineEdit *password = box(&dialog, "ctrlUserPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QStringLiteral("hunter2"));
        // text() returns the real password whatever the echo mode, so what appears on the screen
        // has to be taken from displayText().
        const QString shown = password->displayText();
        // One mask character for each of the seven letters of "hunter2".
        QCOMPARE(shown.size(), 7);
        for (QChar c : QStringLiteral("hunter2"))
            QVERIFY(!shown.contains(c));
    }

    void closingWithoutSaveStoresNothing_data()
    {
        QTest::addColumn<QString>("which");
        // Applies to the GeoCitiesSetup rows alone, as UserInfo has no btnDefault to press.
        QTest::addColumn<bool>("pressDefaultFirst");
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("UserInfo cancel") << "UserInfo" << false << false;
        QTest::newRow("UserInfo close box") << "UserInfo" << false << true;
        QTest::newRow("GeoCitiesSetup cancel") << "GeoCitiesSetup" << false << false;
        QTest::newRow("GeoCitiesSetup default, cancel") << "GeoCitiesSetup" << true << false;
        QTest::newRow("GeoCitiesSetup default, close box") << "GeoCitiesSetup" << true << true;
    }
    void closingWithoutSaveStoresNothing()
    {
        QFETCH(QString, which);
        QFETCH(bool, pressDefaultFirst);
        QFETCH(bool, closeBox);
        // Both server keys are stored in the UserInfo rows as well, so there is a file with known
        // content to compare before and after.
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, QStringLiteral("ftp.example.net")));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, QStringLiteral("/incoming")));
        QFile file(SettingsStore::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        // The same QFile is opened again after the dialog closes, and opening a QFile that is
        // still open fails.
        file.close();

        const auto dialog = makeDialog(which);
        QVERIFY(showActive(dialog.get()));
        // Every box is changed first, so that a dialog which saved on closing would alter the
        // file.
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            edit->setFocus();
            QTest::keyClicks(edit, "typed");
        }
        if (pressDefaultFirst) {
            button(dialog.get(), "btnDefault")->click();
            QCOMPARE(box(dialog.get(), "ctrlGeoCitiesHost")->text(), QStringLiteral("ftp.geocities.com"));
            QCOMPARE(box(dialog.get(), "ctrlGeoCitiesDir")->text(), QStringLiteral("/pub/homestead"));
        }
        if (closeBox)
            dialog->close();
        else
            button(dialog.get(), "btnCancel")->click();

        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the bytes catches any rewrite that changes content, including keys that this
        // test does not name.
        QCOMPARE(file.readAll(), before);
        QVERIFY(!savedMemberOf(dialog.get()));

        // The next opening loads afresh from the store.
        const auto again = makeDialog(which);
        if (which == u"GeoCitiesSetup") {
            QCOMPARE(box(again.get(), "ctrlGeoCitiesHost")->text(), QStringLiteral("ftp.example.net"));
            QCOMPARE(box(again.get(), "ctrlGeoCitiesDir")->text(), QStringLiteral("/incoming"));
        } else {
            // The name was typed into the first dialog and never stored, so a new one must start
            // out empty.
            QCOMPARE(box(again.get(), "ctrlUserName")->text(), QString());
        }
    }

    void userInfoEnterMovesFocus_data()
    {
        QTest::addColumn<QString>("from");
        // The key travels as an int and is turned back into Qt::Key where it is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("name, Return") << "ctrlUserName" << int(Qt::Key_Return) << "ctrlUserPassword";
        QTest::newRow("name, keypad Enter") << "ctrlUserName" << int(Qt::Key_Enter) << "ctrlUserPassword";
        QTest::newRow("password back to name") << "ctrlUserPassword" << int(Qt::Key_Return) << "ctrlUserName";
        // Enter leads from name to password and from password back to name; the e-mail box takes
        // no part in that.
        QTest::newRow("e-mail stays") << "ctrlEmailAddress" << int(Qt::Key_Return) << "ctrlEmailAddress";
        QTest::newRow("name, other key") << "ctrlUserName" << int(Qt::Key_Down) << "ctrlUserName";
    }
    void userInfoEnterMovesFocus()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        UserInfo dialog;
        QVERIFY(showActive(&dialog));
        // The same known text in each box shows afterwards that the key neither typed, deleted nor
        // cleared anything.
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            edit->setText(QStringLiteral("x"));
        auto *start = box(&dialog, from.toLatin1().constData());
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);
        // A real keypad Enter carries this modifier, so the simulated one gets it too.
        const auto modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(start, Qt::Key(key), modifiers);
        QCOMPARE(QApplication::focusWidget()->objectName(), to);
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            QCOMPARE(edit->text(), QStringLiteral("x"));
        QVERIFY(dialog.isVisible());
        QVERIFY(!QFile::exists(SettingsStore::filePath()));
    }

    void serverSettings_data()
    {
        QTest::addColumn<bool>("store");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedDir");
        QTest::newRow("nothing stored") << false << "" << "" << "ftp.geocities.com" << "/pub/homestead";
        QTest::newRow("stored") << true << "upload.example.com" << "/pub/x" << "upload.example.com" << "/pub/x";
        // A stored empty text counts as a setting: the defaults stand in for keys that do not
        // exist, not for empty ones.
        QTest::newRow("stored empty") << true << "" << "" << "" << "";
    }
    void serverSettings()
    {
        QFETCH(bool, store);
        QFETCH(QString, host);
        QFETCH(QString, dir);
        QFETCH(QString, expectedHost);
        QFETCH(QString, expectedDir);
        if (store) {
            QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, host));
            QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, dir));
        }
        // The two functions and the dialog's boxes must agree, so both are compared with the same
        // expected values.
        QCOMPARE(serverHost(), expectedHost);
        QCOMPARE(serverDirectory(), expectedDir);

        // Built after the writes, because the boxes are filled when the dialog is constructed.
        GeoCitiesSetup dialog;
        QCOMPARE(box(&dialog, "ctrlGeoCitiesHost")->text(), expectedHost);
        QCOMPARE(box(&dialog, "ctrlGeoCitiesDir")->text(), expectedDir);
    }

    void geoCitiesSaveStoresWhatIsTyped_data()
    {
        QTest::addColumn<bool>("pressDefault");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("dir");
        // The directory is left empty on purpose: it must be stored as empty and must not turn
        // back into the default.
        QTest::newRow("typed") << false << "my.host.example" << "";
        QTest::newRow("defaults") << true << "ftp.geocities.com" << "/pub/homestead";
    }
    void geoCitiesSaveStoresWhatIsTyped()
    {
        QFETCH(bool, pressDefault);
        QFETCH(QString, host);
        QFETCH(QString, dir);
        // Older values are stored first, so the final checks can pass only if Save overwrites
        // them.
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, QStringLiteral("old.example")));
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Dir, QStringLiteral("/old")));
        GeoCitiesSetup dialog;
        QVERIFY(showActive(&dialog));
        if (pressDefault) {
            button(&dialog, "btnDefault")->click();
            // Default alone stores nothing.
            QCOMPARE(serverHost(), QStringLiteral("old.example"));
        } else {
            QTest::keyClicks(box(&dialog, "ctrlGeoCitiesHost"), host); // replaces the selected text
            box(&dialog, "ctrlGeoCitiesDir")->clear();
        }
        button(&dialog, "btnSave")->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(serverHost(), host);
        QCOMPARE(serverDirectory(), dir);
        // An empty directory could be confused with a key that was dropped, so the key itself is
        // checked as well.
        QVERIFY(SettingsStore::contains(keys::GeoCitiesSetup, keys::Dir));
    }

    void geoCitiesFocusSelectsWholeText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        // "open" matches none of the branches below: the focus that the dialog sets by itself on
        // opening is what is checked.
        QTest::newRow("opening") << "open" << "ctrlGeoCitiesHost";
        QTest::newRow("Tab") << "tab" << "ctrlGeoCitiesDir";
        QTest::newRow("Enter in host") << "enter" << "ctrlGeoCitiesDir";
        QTest::newRow("Enter in dir") << "enter back" << "ctrlGeoCitiesHost";
        QTest::newRow("mouse click") << "click" << "ctrlGeoCitiesDir";
    }
    void geoCitiesFocusSelectsWholeText()
    {
        QFETCH(QString, how);
        QFETCH(QString, target);
        GeoCitiesSetup dialog;
        QVERIFY(showActive(&dialog));
        QLineEdit *host = box(&dialog, "ctrlGeoCitiesHost");
        QLineEdit *dir = box(&dialog, "ctrlGeoCitiesDir");
        QTRY_COMPARE(QApplication::focusWidget(), host);
        if (how == u"tab") {
            QTest::keyClick(host, Qt::Key_Tab);
        } else if (how == u"enter") {
            QTest::keyClick(host, Qt::Key_Return);
        } else if (how == u"enter back") {
            QTest::keyClick(host, Qt::Key_Return);
            // Starts from the directory box, which the first Return has just reached, and leads
            // back to the host.
            QTest::keyClick(dir, Qt::Key_Return);
        } else if (how == u"click") {
            // A plain QLineEdit drops its selection on a click and places the cursor there, so
            // this row checks that the dialog selects the text again afterwards.
            QTest::mouseClick(dir, Qt::LeftButton, {}, QPoint(dir->width() / 2, dir->height() / 2));
        }
        QLineEdit *focused = box(&dialog, target.toLatin1().constData());
        QCOMPARE(QApplication::focusWidget(), focused);
        // Without a selection this would be -1, so it also proves that something is selected.
        QCOMPARE(focused->selectionStart(), 0);
        QCOMPARE(focused->selectedText(), focused->text());
        // With an empty box the comparison above would hold without a selection, so the text has
        // to be there.
        QVERIFY(!focused->text().isEmpty());
        // Typing replaces the whole text.
        QTest::keyClicks(focused, "new");
        QCOMPARE(focused->text(), QStringLiteral("new"));
    }

    void dirsShowsTheListsFolders()
    {
        Dirs dialog(m_source.get(), m_destination.get());
        QLineEdit *source = box(&dialog, "ctrlSourcePath");
        QLineEdit *destination = box(&dialog, "ctrlDestPath");
        QCOMPARE(source->text(), folder(QStringLiteral("A")));
        QCOMPARE(destination->text(), folder(QStringLiteral("B")));
        // The boxes only display the folders; a user changes them through the "?" buttons.
        QVERIFY(!source->isEnabled());
        QVERIFY(!destination->isEnabled());
    }

    void dirsPicker_data()
    {
        QTest::addColumn<QString>("browse");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expectedSource");
        QTest::addColumn<QString>("expectedDestination");
        // C/inner is two levels down in another branch, so the walk has to go up through the
        // shared parent as well as down.
        QTest::newRow("source, select") << "btnSBrowse" << "btnSelect" << "C/inner" << "B";
        QTest::newRow("source, cancel") << "btnSBrowse" << "btnCancel" << "A" << "B";
        QTest::newRow("destination, select") << "btnDestBrowse" << "btnSelect" << "A" << "C/inner";
        QTest::newRow("destination, cancel") << "btnDestBrowse" << "btnCancel" << "A" << "B";
    }
    void dirsPicker()
    {
        QFETCH(QString, browse);
        QFETCH(QString, answer);
        QFETCH(QString, expectedSource);
        QFETCH(QString, expectedDestination);
        Dirs dialog(m_source.get(), m_destination.get());
        QVERIFY(showActive(&dialog));
        QLineEdit *source = box(&dialog, "ctrlSourcePath");
        QLineEdit *destination = box(&dialog, "ctrlDestPath");
        // The box that belongs to the pressed button; the other one must keep its folder.
        QLineEdit *chosen = browse == u"btnSBrowse" ? source : destination;
        const QString startedAt = chosen->text();

        const PickerVisit visit = answerPicker(button(&dialog, browse.toLatin1().constData()), chosen,
                                               folder(QStringLiteral("C/inner")), answer.toLatin1().constData());
        QVERIFY(visit.seen);
        // The picker opens at the folder that its box shows, not at a fixed place.
        QCOMPARE(visit.startFolder, startedAt);
        QVERIFY(visit.boxEnabledWhileOpen);
        QVERIFY(visit.reachedTarget);

        QCOMPARE(source->text(), folder(expectedSource));
        QCOMPARE(destination->text(), folder(expectedDestination));
        // The box was enabled while the picker was open, and must be disabled again whether the
        // picker was answered or cancelled.
        QVERIFY(!source->isEnabled());
        QVERIFY(!destination->isEnabled());
        QVERIFY(dialog.isVisible());
        // Only Save stores and moves the lists.
        QVERIFY(!QFile::exists(SettingsStore::filePath()));
        QCOMPARE(m_source->folder(), folder(QStringLiteral("A")));
        QCOMPARE(m_destination->folder(), folder(QStringLiteral("B")));
    }

    void dirsSaveStoresThenPointsTheLists()
    {
        Dirs dialog(m_source.get(), m_destination.get());
        QVERIFY(showActive(&dialog));
        QVERIFY(answerPicker(button(&dialog, "btnSBrowse"), box(&dialog, "ctrlSourcePath"),
                             folder(QStringLiteral("C")), "btnSelect")
                    .reachedTarget);
        QVERIFY(answerPicker(button(&dialog, "btnDestBrowse"), box(&dialog, "ctrlDestPath"),
                             folder(QStringLiteral("D")), "btnSelect")
                    .reachedTarget);

        // When each list moves, both folders must be stored already, and the
        // source list moves first.
        QStringList events;
        // Reads the store at the moment of the call, so each event records what had been stored
        // before that list moved.
        auto record = [&events](const char *list) {
            events.append(QStringLiteral("%1 moved; stored %2 and %3")
                              .arg(QLatin1StringView(list),
                                   SettingsStore::read(keys::Dirs, keys::Source, QStringLiteral("nothing")),
                                   SettingsStore::read(keys::Dirs, keys::Destination, QStringLiteral("nothing"))));
        };
        // A list resets its model when it loads another folder. Connecting after the picker visits
        // means that a reset caused by picking would not be recorded here; what is recorded comes
        // from Save.
        connect(m_source->model(), &QAbstractItemModel::modelReset, this, [&] { record("source"); });
        connect(m_destination->model(), &QAbstractItemModel::modelReset, this, [&] { record("destination"); });

        button(&dialog, "btnSave")->click();

        const QString stored =
            QStringLiteral("stored %1 and %2").arg(folder(QStringLiteral("C")), folder(QStringLiteral("D")));
        // Comparing the complete list also fixes the number of moves: one per list, with no second
        // reload.
        QCOMPARE(events, QStringList({QStringLiteral("source moved; ") + stored,
                                      QStringLiteral("destination moved; ") + stored}));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_source->folder(), folder(QStringLiteral("C")));
        // C also holds the folder "inner", which does not appear: the entries are files only.
        QCOMPARE(m_source->entries(), QStringList({"c1.htm", "c2.htm"}));
        QCOMPARE(m_destination->folder(), folder(QStringLiteral("D")));
        QCOMPARE(m_destination->entries(), QStringList({"d1.gif"}));
    }

    void dirsCancelKeepsEverything()
    {
        Dirs dialog(m_source.get(), m_destination.get());
        QVERIFY(showActive(&dialog));
        QVERIFY(answerPicker(button(&dialog, "btnSBrowse"), box(&dialog, "ctrlSourcePath"),
                             folder(QStringLiteral("C")), "btnSelect")
                    .reachedTarget);
        button(&dialog, "btnCancel")->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!QFile::exists(SettingsStore::filePath()));
        QCOMPARE(m_source->folder(), folder(QStringLiteral("A")));
        QCOMPARE(m_source->entries(), QStringList({"a.txt"}));

        // A new dialog takes its folders from the lists, so the abandoned choice of C must not
        // reappear.
        Dirs again(m_source.get(), m_destination.get());
        QCOMPARE(box(&again, "ctrlSourcePath")->text(), folder(QStringLiteral("A")));
    }

    void failedSettingsWriteKeepsTheDialogOpen_data()
    {
        QTest::addColumn<QString>("which");
        for (const char *which : {"UserInfo", "Dirs", "GeoCitiesSetup"})
            QTest::newRow(which) << which;
    }
    void failedSettingsWriteKeepsTheDialogOpen()
    {
        QFETCH(QString, which);
        // Built while the settings path still works, so that the failure hits Save and not the
        // loading.
        const auto dialog = makeDialog(which);
        QVERIFY(showActive(dialog.get()));
        // The Dirs boxes are filled through the picker, as a user would have to do; the other
        // dialogs have boxes that can be set directly.
        if (which == u"Dirs") {
            QVERIFY(answerPicker(button(dialog.get(), "btnSBrowse"), box(dialog.get(), "ctrlSourcePath"),
                                 folder(QStringLiteral("C")), "btnSelect")
                        .reachedTarget);
        } else {
            for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
                edit->setText(QStringLiteral("typed"));
        }

        // Not even root can make a folder below a regular file.
        const QString blocker = folder(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The config folder now lies at blocker/config, below a regular file, so it cannot be
        // created and writing the settings fails.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker + QStringLiteral("/config")));

        button(dialog.get(), "btnSave")->click();

        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->result(), 0);
        QCOMPARE(MessageBox::shown().size(), 1); // the first failure stops the rest
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
        QVERIFY(MessageBox::shown().first().text.contains(QStringLiteral("could not save")));
        // Nothing typed or picked is lost, and nothing moved on.
        if (which == u"Dirs") {
            QCOMPARE(box(dialog.get(), "ctrlSourcePath")->text(), folder(QStringLiteral("C")));
        } else {
            for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
                QCOMPARE(edit->text(), QStringLiteral("typed"));
        }
        QVERIFY(!savedMemberOf(dialog.get()));
        QCOMPARE(m_source->folder(), folder(QStringLiteral("A")));
        // Frees the name in the shared folder, so that the next row starts without the file.
        QVERIFY(QFile::remove(blocker));

        // Once the store can be written again, the same Save goes through.
        qputenv("XDG_CONFIG_HOME", m_configHome);
        // Forgets the failure message, so that the emptiness check below judges the second Save
        // alone.
        MessageBox::clear();
        button(dialog.get(), "btnSave")->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(MessageBox::shown().isEmpty());
        if (which == u"Dirs")
            QCOMPARE(m_source->folder(), folder(QStringLiteral("C")));
        // Falls back to an empty Member, so a dialog that saved nothing fails the comparison
        // instead of dereferencing an empty optional.
        if (which == u"UserInfo")
            QCOMPARE(savedMemberOf(dialog.get()).value_or(Member{}).name, QStringLiteral("typed"));
    }

    // A folder the lists cannot show, or staging into the source folder
    // itself, is refused with a message; nothing is stored and the lists stay.
    void dirsRefusesUnusableFolders_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        // A piece of the message that names the reason, so a refusal for the wrong reason does not
        // pass.
        QTest::addColumn<QString>("told");
        QTest::newRow("source gone") << "gone" << "D" << "cannot be listed";
        // Here the source C is usable, yet it must not be stored either: both folders are accepted
        // or neither is.
        QTest::newRow("destination gone") << "C" << "gone" << "cannot be listed";
        QTest::newRow("source is a file") << "A/a.txt" << "D" << "cannot be listed";
        QTest::newRow("nothing chosen") << "" << "D" << "cannot be listed";
        QTest::newRow("same folder") << "C" << "C" << "is the source folder";
        // C/inner/.. and C are different texts for one folder, so comparing the two strings would
        // not notice the clash. The link in the next row needs the file system to be asked as
        // well.
        QTest::newRow("same folder by another path") << "C" << "C/inner/.." << "is the source folder";
        QTest::newRow("same folder through a link") << "C" << "linkToC" << "is the source folder";
    }
    void dirsRefusesUnusableFolders()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QString, told);
        // The shared folder still holds the link from the previous row, and QFile::link() fails
        // when the name is already taken.
        QFile::remove(folder("linkToC"));
        QVERIFY(QFile::link(folder("C"), folder("linkToC")));
        Dirs dialog(m_source.get(), m_destination.get());
        QVERIFY(showActive(&dialog));
        // folder() of an empty name would be the existing root of the test folders, so the empty
        // box has to be produced directly. Setting text from code works although the box is
        // disabled.
        box(&dialog, "ctrlSourcePath")->setText(source.isEmpty() ? QString() : folder(source));
        box(&dialog, "ctrlDestPath")->setText(folder(destination));
        button(&dialog, "btnSave")->click();

        QVERIFY(dialog.isVisible());
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY2(MessageBox::shown().first().text.contains(told), qPrintable(MessageBox::shown().first().text));
        QVERIFY2(MessageBox::shown().first().text.contains("nothing was saved"),
                 qPrintable(MessageBox::shown().first().text));
        QVERIFY(!SettingsStore::contains(keys::Dirs, keys::Source));
        QVERIFY(!SettingsStore::contains(keys::Dirs, keys::Destination));
        QCOMPARE(m_source->folder(), folder(QStringLiteral("A")));
        QCOMPARE(m_destination->folder(), folder(QStringLiteral("B")));
        dialog.reject();
    }

    void dirsBoxesShowTheirWholePathAsTooltip()
    {
        Dirs dialog(m_source.get(), m_destination.get());
        QCOMPARE(box(&dialog, "ctrlSourcePath")->toolTip(), folder(QStringLiteral("A")));
        QCOMPARE(box(&dialog, "ctrlDestPath")->toolTip(), folder(QStringLiteral("B")));
        QVERIFY(answerPicker(button(&dialog, "btnDestBrowse"), box(&dialog, "ctrlDestPath"),
                             folder(QStringLiteral("D")), "btnSelect")
                    .reachedTarget);
        // The tooltip follows the new choice at once, before Save.
        QCOMPARE(box(&dialog, "ctrlDestPath")->toolTip(), folder(QStringLiteral("D")));
    }

    // The member dialog's three keys are one save: when the password cannot
    // be protected, the name typed before it is not stored either.
    void userInfoSaveIsAllOrNothing()
    {
        // An old name is needed to tell "left alone" from "overwritten" at the end.
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, "old"));
        const QString keyFolder = QFileInfo(passwordprotection::keyFilePath()).absolutePath();
        // The key folder must go first, since a file can only be created under that name once it
        // is free.
        QDir(keyFolder).removeRecursively();
        {
            // A regular file in place of the key folder prevents the key from being created, so
            // the password cannot be protected. The surrounding block closes the file before the
            // dialog is used.
            QFile blocker(keyFolder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        UserInfo dialog;
        QVERIFY(showActive(&dialog));
        box(&dialog, "ctrlUserName")->setText("new");
        box(&dialog, "ctrlUserPassword")->setText("pw");
        box(&dialog, "ctrlEmailAddress")->setText("me@example.org");
        button(&dialog, "btnSave")->click();
        // Taken away before the checks that follow, because a failing check leaves the function
        // and would leave later tests unable to protect a password.
        QVERIFY(QFile::remove(keyFolder));
        QVERIFY(dialog.isVisible());
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY2(MessageBox::shown().first().text.contains("nothing was saved"),
                 qPrintable(MessageBox::shown().first().text));
        // The name comes before the password and needs no protection, so a save that wrote key by
        // key would have changed it already.
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name), QString("old"));
        QVERIFY(!SettingsStore::contains(keys::UserInfo, keys::Password));
        QVERIFY(!SettingsStore::contains(keys::UserInfo, keys::EmailAddress));
        QVERIFY(!dialog.savedMember());
        dialog.reject();
    }

    // Without a mouse: arrows highlight, Enter opens, Backspace goes up.
    void browseDirsFromTheKeyboard()
    {
        BrowseDirs picker(folder(QStringLiteral("T")));
        QVERIFY(showActive(&picker));
        auto *list = child<QListWidget>(&picker, "dirBrowseDirs");
        // The list has the focus from the start; nothing in this test sets it.
        QVERIFY(list->hasFocus());
        const QString start = picker.folder();
        // Down from the open folder highlights its first subfolder, which is
        // not yet the folder Select would hand back.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem()->text(), QString("Alpha"));
        QCOMPARE(picker.folder(), start);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(picker.folder(), folder(QStringLiteral("T/Alpha")));
        // Enter opens the highlighted folder and must not also accept the picker.
        QVERIFY(picker.isVisible());
        QTest::keyClick(list, Qt::Key_Backspace);
        QCOMPARE(picker.folder(), start);
        QTest::keyClick(list, Qt::Key_Backspace);
        // The second Backspace leaves T itself, so it is possible to climb above the folder the
        // picker started at.
        QCOMPARE(picker.folder(), m_folders.path());
        picker.reject();
    }

    void browseDirsShowsAncestorsThenSubfolders()
    {
        BrowseDirs picker(folder(QStringLiteral("T")));
        QCOMPARE(picker.folder(), folder(QStringLiteral("T")));
        auto *list = child<QListWidget>(&picker, "dirBrowseDirs");
        QStringList expected{QStringLiteral("/")};
        // The path starts with a separator, which would yield an empty first part if empty parts
        // were kept. For /tmp/x/T the list becomes "/", "tmp", "x", "T".
        expected += folder(QStringLiteral("T")).split(u'/', Qt::SkipEmptyParts);
        // Taken before the subfolders are added, so it is the row of the open folder: 3 for
        // /tmp/x/T.
        const int openRow = int(expected.size()) - 1;
        // Hidden folders and files stay out; names sort regardless of case.
        expected += QStringList{"Alpha", "beta", "gamma"};
        QCOMPARE(entryTexts(list), expected);
        QCOMPARE(list->currentRow(), openRow);
    }

    void browseDirsDoubleClickOpens()
    {
        BrowseDirs picker(folder(QStringLiteral("T")));
        QVERIFY(showActive(&picker));
        auto *list = child<QListWidget>(&picker, "dirBrowseDirs");
        // The rows from the root down to the open folder T, which must stay the same when a
        // subfolder is opened.
        const QStringList ancestors = entryTexts(list).mid(0, list->currentRow() + 1);

        doubleClickRow(list, int(entryTexts(list).indexOf(QStringLiteral("beta"))));
        QCOMPARE(picker.folder(), folder(QStringLiteral("T/beta")));
        QCOMPARE(entryTexts(list), ancestors + QStringList{"beta"});
        // beta has no subfolders, so the open folder is the last entry.
        QCOMPARE(list->currentRow(), list->count() - 1);

        // Up again through an ancestor entry.
        doubleClickRow(list, list->currentRow() - 1);
        QCOMPARE(picker.folder(), folder(QStringLiteral("T")));

        // A highlighted folder is not the open one: Select hands back T.
        list->setCurrentRow(int(entryTexts(list).indexOf(QStringLiteral("Alpha"))));
        button(&picker, "btnSelect")->click();
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(picker.folder(), folder(QStringLiteral("T")));
    }

    void browseDirsRootHasItsSeparator()
    {
        BrowseDirs picker(folder(QStringLiteral("T")));
        QVERIFY(showActive(&picker));
        auto *list = child<QListWidget>(&picker, "dirBrowseDirs");
        // Row 0 is the root, whatever folder is open.
        doubleClickRow(list, 0);
        QCOMPARE(picker.folder(), QStringLiteral("/"));
        QCOMPARE(list->currentRow(), 0);
        // Takes the first folder below the root. For "/tmp/x/" section 0 is the empty text before
        // the first separator and section 1 is "tmp".
        const QString top = folder(QString()).section(u'/', 1, 1);
        // The search starts at row 1 to leave out the root's own entry. If the name is not listed
        // the result is -1, which the next check catches.
        const int row = int(entryTexts(list).indexOf(top, 1));
        QVERIFY(row > 0);
        doubleClickRow(list, row);
        QCOMPARE(picker.folder(), u'/' + top); // one separator, not two
    }

    void browseDirsStartsAtNearestExistingFolder_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("opened");
        QTest::newRow("gone") << "T/gone" << "T";
        // Several parts do not exist here, so the picker has to climb more than one level before
        // it finds T.
        QTest::newRow("gone deeper") << "T/gone/deeper/still" << "T";
        QTest::newRow("trailing separator") << "T/beta/" << "T/beta";
        // The path is simplified before it is shown, so folder() holds no ".." parts.
        QTest::newRow("dot dot") << "T/beta/../Alpha" << "T/Alpha";
    }
    void browseDirsStartsAtNearestExistingFolder()
    {
        QFETCH(QString, start);
        QFETCH(QString, opened);
        BrowseDirs picker(folder(start));
        QCOMPARE(picker.folder(), folder(opened));
        // The picker was never shown; click() and the result work without that.
        button(&picker, "btnCancel")->click();
        QCOMPARE(picker.result(), int(QDialog::Rejected));
    }

    void browseDirsDriveList()
    {
        BrowseDirs picker(folder(QStringLiteral("T")));
        QVERIFY(showActive(&picker));
        auto *drives = child<QComboBox>(&picker, "driveBrowseDrives");
        QVERIFY(drives->count() >= 1);
        QCOMPARE(drives->itemData(0).toString(), QStringLiteral("/"));
        // The data of an entry is the path and its text is just the label, so the path is checked
        // and the label goes into the message.
        for (int i = 0; i < drives->count(); ++i)
            QVERIFY2(QFileInfo(drives->itemData(i).toString()).isDir(), qPrintable(drives->itemText(i)));
        // It starts on the file system of the current folder, not of the
        // folder the picker opened at.
        QCOMPARE(drives->currentData().toString(), QStorageInfo(QDir::currentPath()).rootPath());
        // Preselecting a drive while the picker is built must not move it away from the folder it
        // was opened at.
        QCOMPARE(picker.folder(), folder(QStringLiteral("T")));

        // Choosing the root's entry in the drop-down opens the root.
        drives->setFocus();
        // The drop-down list is a window of its own, so the keys below go to its view and not to
        // the combo box.
        drives->showPopup();
        QAbstractItemView *popup = drives->view();
        QTRY_VERIFY(popup->isVisible());
        // Makes the root's entry current without choosing it; the Return that follows is what
        // chooses it.
        popup->setCurrentIndex(popup->model()->index(0, 0));
        QTest::keyClick(popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(picker.folder(), QStringLiteral("/"));
        // Return in the drop-down must not reach the picker and close it.
        QVERIFY(picker.isVisible());
    }
};

// The class is declared in this source file, so the moc output included below is part of it;
// without that the Q_OBJECT class would not link.
VURN_TEST_MAIN(TestSetupDialogs)
#include "tst_setupdialogs.moc"
