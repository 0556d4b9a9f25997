#include "support/clipcheck.h"
#include "support/testmain.h"

#include "app/convertvurn.h"
#include "app/nagscreen.h"
#include "ui/filelist.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "setup/browsedirs.h"
#include "setup/dirs.h"
#include "setup/geocitiessetup.h"
#include "setup/userinfo.h"
#include "filesets/definefiletypes.h"
#include "filesets/filemanager.h"
#include "filesets/savewizard.h"
#include "info/about.h"
#include "upload/upload.h"
#include "core/currentfileset.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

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

    void check(QWidget *window, const QString &name)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QStringList clipped = vurn::test::clippedTexts(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(name + ":\n" + clipped.join(u'\n')));
        QVERIFY(window->grab().save(m_outDir + "/" + name + ".png"));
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
        SettingsStore::write(keys::UserInfo, keys::Name, "member");
        SettingsStore::write(keys::UserInfo, keys::Password, "secret");
        SettingsStore::write(keys::UserInfo, keys::EmailAddress, "member@example.org");
        SettingsStore::write(keys::Dirs, keys::Source, source);
        SettingsStore::write(keys::Dirs, keys::Destination, staging);
        SettingsStore::write(keys::Setup, keys::AutoRename, " 1");
        m_main = std::make_unique<ConvertVurn>();
        m_main->startUp();
    }

    void cleanupTestCase()
    {
        m_main.reset();
    }

    void mainWindow()
    {
        m_main->sourceList()->setSelected(0, true);
        m_main->sourceList()->setSelected(3, true);
        check(m_main.get(), "convertvurn");
        // The menus are windows of their own.
        for (QMenu *menu : m_main->menuBar()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly)) {
            menu->popup(m_main->mapToGlobal(QPoint(0, 0)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QVERIFY(menu->grab().save(m_outDir + "/menu-" + menu->objectName() + ".png"));
            menu->hide();
        }
    }

    void splash()
    {
        NagScreen splash;
        check(&splash, "nagscreen");
    }

    void userInfo()
    {
        UserInfo dialog(m_main.get());
        check(&dialog, "userinfo");
    }

    void dirs()
    {
        Dirs dialog(m_main->sourceList(), m_main->destinationList(), m_main.get());
        check(&dialog, "dirs");
    }

    void browseDirs()
    {
        BrowseDirs dialog(QDir::currentPath() + "/My Web Site", m_main.get());
        check(&dialog, "browsedirs");
    }

    void geoCitiesSetup()
    {
        GeoCitiesSetup dialog(m_main.get());
        check(&dialog, "geocitiessetup");
    }

    void fileManager()
    {
        for (const auto mode : {FileManager::Mode::Open, FileManager::Mode::SaveAs}) {
            FileManager manager(mode, m_main->sourceList(), m_main->currentFileSet(), m_main.get());
            check(&manager, mode == FileManager::Mode::Open ? "filemanager-open" : "filemanager-saveas");
        }
    }

    void saveWizard()
    {
        SaveWizard wizard(m_main->sourceList(), m_main->currentFileSet()->storageFolder(), m_main.get());
        check(&wizard, "savewizard");
    }

    void defineFileTypes()
    {
        DefineFileTypes editor("Graphics", "*.gif;*.jpg;", m_main.get());
        check(&editor, "definefiletypes");
    }

    void about()
    {
        About about(m_main.get());
        check(&about, "about");
    }

    void upload()
    {
        // Only drawn: the session starts from a timer that never runs here.
        Upload window(m_main->destinationList(), false, m_main.get());
        check(&window, "upload");
    }
};

VURN_TEST_MAIN(TestWindows)
#include "tst_windows.moc"
