// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/clipcheck.h"
#include "support/storedsettings.h"
#include "support/testmain.h"
#include "support/tlsservers.h"

#include "app/convertvurn.h"
#include "app/nagscreen.h"
#include "core/currentfileset.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "filesets/definefiletypes.h"
#include "filesets/filemanager.h"
#include "filesets/savewizard.h"
#include "ftp/certificatetrust.h"
#include "history/transferlog.h"
#include "history/transferlogwindow.h"
#include "info/about.h"
#include "setup/browsedirs.h"
#include "setup/dirs.h"
#include "setup/geocitiessetup.h"
#include "setup/userinfo.h"
#include "ui/filelist.h"
#include "upload/certificatedialog.h"
#include "upload/upload.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace vurn;

// Draws every window of the program offscreen into tests/windows/*.png and
// checks that no text in it is cut off with the program's fonts.
class TestWindows : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ConvertVurn> m_main;
    QString m_outDir;
    vurn::test::TestCertificates m_certificates;

    // Shows the window, draws it into its picture and says what does not fit;
    // the empty list when it all fits and the picture was written.
    [[nodiscard]] QStringList drawnWithProblems(QWidget *window, const QString &name) const
    {
        window->show();
        // A window that never appears ends the check here, with no picture written and no search
        // for clipped texts.
        if (!QTest::qWaitForWindowExposed(window))
            return {name + QStringLiteral(": never shown")};
        // Clipped texts do not stop the picture from being saved, so a failing window can still be
        // looked at. A failed save is added to the same list, and the caller reports everything at
        // once.
        QStringList problems = vurn::test::clippedTexts(window);
        if (!window->grab().save(m_outDir + "/" + name + ".png"))
            problems.append(name + QStringLiteral(".png could not be written"));
        return problems;
    }

private slots:
    void initTestCase()
    {
        m_outDir = QStringLiteral(VURN_TEST_BINARY_DIR) + "/windows";
        QDir().mkpath(m_outDir);
        const QString source = QDir::currentPath() + "/My Web Site";
        const QString staging = QDir::currentPath() + "/Staging";
        QDir().mkpath(source);
        QDir().mkpath(staging);
        for (const char *name : {"Index.htm", "about.htm", "contact.html", "logo.gif", "photo1.jpg",
                                 "photo2.jpg", "site.zip", "style.css"}) {
            QFile f(source + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        for (const char *name : {"index.html.member.secret", "logo.gif.member.secret"}) {
            QFile f(staging + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(vurn::test::storeMember("member", "secret", "member@example.org"));
        QVERIFY(vurn::test::storeFolders(source, staging));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoRename, " 1"));
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.errorString()));
        m_main = std::make_unique<ConvertVurn>();
        m_main->startUp();
    }

    void cleanupTestCase()
    {
        // Destroys the main window while the test run is still going, instead of leaving it to the
        // destructor of the test object. The reset does nothing if setup failed before the window
        // was made.
        m_main.reset();
    }

    void mainWindow()
    {
        // Selecting two rows that are not neighbours puts both selected and unselected entries
        // into the picture.
        m_main->sourceList()->setSelected(0, true);
        m_main->sourceList()->setSelected(3, true);
        const QStringList problems = drawnWithProblems(m_main.get(), "convertvurn");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        // The menus are windows of their own.
        for (QMenu *menu : m_main->menuBar()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly)) {
            // popup returns at once, whereas exec would wait for a choice that nobody makes here.
            // The menus are only drawn, without the check for clipped texts.
            menu->popup(m_main->mapToGlobal(QPoint(0, 0)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            // The object name tells the pictures apart, so two menus with the same name would
            // overwrite each other's file.
            QVERIFY(menu->grab().save(m_outDir + "/menu-" + menu->objectName() + ".png"));
            menu->hide();
        }
    }

    void splash()
    {
        NagScreen splash;
        const QStringList problems = drawnWithProblems(&splash, "nagscreen");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void userInfo()
    {
        UserInfo dialog(m_main.get());
        const QStringList problems = drawnWithProblems(&dialog, "userinfo");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void dirs()
    {
        Dirs dialog(m_main->sourceList(), m_main->destinationList(), m_main.get());
        const QStringList problems = drawnWithProblems(&dialog, "dirs");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void browseDirs()
    {
        // Starts in the source folder that initTestCase created.
        BrowseDirs dialog(QDir::currentPath() + "/My Web Site", m_main.get());
        const QStringList problems = drawnWithProblems(&dialog, "browsedirs");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void geoCitiesSetup()
    {
        GeoCitiesSetup dialog(m_main.get());
        const QStringList problems = drawnWithProblems(&dialog, "geocitiessetup");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void fileManager()
    {
        // Each mode gets its own manager, destroyed at the end of its round, and its own picture
        // name, so the second does not replace the first. A problem in Open mode ends the slot
        // before SaveAs is drawn.
        for (const auto mode : {FileManager::Mode::Open, FileManager::Mode::SaveAs}) {
            FileManager manager(mode, m_main->sourceList(), m_main->currentFileSet(), m_main.get());
            const QStringList problems =
                drawnWithProblems(&manager, mode == FileManager::Mode::Open ? "filemanager-open" : "filemanager-saveas");
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        }
    }

    void saveWizard()
    {
        SaveWizard wizard(m_main->sourceList(), m_main->currentFileSet()->storageFolder(), m_main.get());
        const QStringList problems = drawnWithProblems(&wizard, "savewizard");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void defineFileTypes()
    {
        // The pattern list is given in its joined form, with a semicolon after the last pattern
        // too.
        DefineFileTypes editor("Graphics", "*.gif;*.jpg;", m_main.get());
        const QStringList problems = drawnWithProblems(&editor, "definefiletypes");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void about()
    {
        About about(m_main.get());
        const QStringList problems = drawnWithProblems(&about, "about");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void upload()
    {
        // Only drawn: the session starts from a timer that never runs here.
        UploadRequest request;
        // The request is filled from the main window before the upload window is built from it, so
        // the picture depends on the member and file set that are current at this point.
        request.destination = m_main->destinationList();
        request.member = m_main->member();
        request.fileSetName = m_main->currentFileSet()->name();
        Upload window(request, m_main.get());
        const QStringList problems = drawnWithProblems(&window, "upload");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void certificateDialog_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unverified") << false;
        QTest::newRow("changed") << true;
    }
    void certificateDialog()
    {
        QFETCH(bool, changed);
        using vurn::test::TestCertificates;
        CertificateProblem problem;
        problem.host = QStringLiteral("ftp.example.org");
        problem.port = 990;
        problem.certificate = m_certificates.certificate(changed ? TestCertificates::Changed : TestCertificates::Untrusted);
        problem.errors = {QSslError(QSslError::SelfSignedCertificate, problem.certificate)};
        if (changed)
            problem.previousFingerprint = sha256Fingerprint(m_certificates.certificate(TestCertificates::Untrusted));
        CertificateDialog dialog(problem, m_main.get());
        const QStringList problems =
            drawnWithProblems(&dialog, changed ? "certificatedialog-changed" : "certificatedialog");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void transferLogWindow()
    {
        // A session as the log keeps it, read by the window from the file.
        QTemporaryDir state;
        const QString path = state.filePath(QStringLiteral("transfers.log"));
        {
            TransferLog log(path);
            log.setSecret(QStringLiteral("secret"));
            log.beginSession({QDateTime::currentDateTime(), QStringLiteral("ftp.example.org"), 21,
                              QStringLiteral("/pub/homestead"), QStringLiteral("TLSv1.3"),
                              QStringLiteral("TLS_AES_256_GCM_SHA384")});
            log.command(QStringLiteral("USER anonymous"));
            log.reply(QStringLiteral("331 Please specify the password."));
            log.command(QStringLiteral("PASS member@example.org"));
            log.reply(QStringLiteral("230 Login successful."));
            log.command(QStringLiteral("STOR index.html.member.secret"));
            log.reply(QStringLiteral("150 Ok to send data."));
            log.reply(QStringLiteral("226 Transfer complete."));
            log.file(TransferLog::Outcome::Sent, QStringLiteral("index.html.member.secret"), 4096, 120);
            log.command(QStringLiteral("QUIT"));
            log.reply(QStringLiteral("221 Goodbye."));
            log.endSession(QStringLiteral("1 file sent (4.1 KB) in 0.3 s"));
            QVERIFY(log.flush());
        }
        TransferLogWindow window(path, m_main.get());
        auto *text = window.findChild<QPlainTextEdit *>(QStringLiteral("txtTransferLog"));
        QVERIFY(text);
        QTRY_VERIFY(text->toPlainText().contains(QStringLiteral("221 Goodbye.")));
        QVERIFY(!text->toPlainText().contains(QStringLiteral("secret")));
        const QStringList problems = drawnWithProblems(&window, "transferlog");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

VURN_TEST_MAIN(TestWindows)
#include "tst_windows.moc"
