#include "support/testmain.h"
#include "support/testfiles.h"

#include "core/passwordprotection.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

using namespace vurn;
using vurn::test::readFile;
using vurn::test::writeFile;

namespace {

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(SettingsStore::filePath());
        QFile::remove(passwordprotection::keyFilePath());
        MessageBox::clear();
    }

    void fileLivesUnderXdgConfigHome()
    {
        QCOMPARE(SettingsStore::filePath(),
                 QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/vurn/vurn.ini");
    }

    void absentAndEmptyStayDistinct()
    {
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name, "NeedSetup"), QString("NeedSetup"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name), QString());
        QVERIFY(!SettingsStore::contains(keys::UserInfo, keys::Name));

        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, QString()));
        QVERIFY(SettingsStore::contains(keys::UserInfo, keys::Name));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name, "NeedSetup"), QString(""));
    }

    void valuesRoundTripAsText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("toggle on") << " 1";
        QTest::newRow("toggle off") << " 0";
        QTest::newRow("pattern list") << "*.gif;*.jpg;";
        QTest::newRow("commas") << "a, b,c";
        QTest::newRow("at sign") << "@Variant(x)";
        QTest::newRow("quotes and equals") << "\"x\" = y";
        QTest::newRow("accents") << "Zoë Ångström";
        QTest::newRow("trailing blanks") << "name  ";
        QTest::newRow("backslashes") << "C:\\web\\site";
    }
    void valuesRoundTripAsText()
    {
        QFETCH(QString, value);
        QVERIFY(SettingsStore::write(keys::Dirs, keys::Source, value));
        QCOMPARE(SettingsStore::read(keys::Dirs, keys::Source, "default"), value);
    }

    void sectionsAndKeysAreSpelledExactly()
    {
        QVERIFY(SettingsStore::write(keys::Setup, keys::Deleteb4Convert, " 1"));
        QVERIFY(SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 0"));
        QVERIFY(SettingsStore::write(keys::WizardExtensions, keys::Graphics, "*.gif;"));
        const QByteArray ini = readFile(SettingsStore::filePath());
        QVERIFY2(ini.contains("[Setup]"), ini);
        QVERIFY2(ini.contains("Deleteb4Convert=\" 1\""), ini);
        QVERIFY2(ini.contains("AutoUpLoad=\" 0\""), ini);
        QVERIFY2(ini.contains("[WizardExtensions]"), ini);
        QVERIFY2(ini.contains("Graphics=\"*.gif;\""), ini);
    }

    void everyReadSeesTheFileAsItIsNow()
    {
        QVERIFY(SettingsStore::write(keys::GeoCitiesSetup, keys::Host, "first.example"));
        QCOMPARE(SettingsStore::read(keys::GeoCitiesSetup, keys::Host), QString("first.example"));
        // Another process rewrites the file behind our back.
        QVERIFY(writeFile(SettingsStore::filePath(), "[GeoCitiesSetup]\nHost=changed.example.org\n"));
        QCOMPARE(SettingsStore::read(keys::GeoCitiesSetup, keys::Host), QString("changed.example.org"));
        QFile::remove(SettingsStore::filePath());
        QCOMPARE(SettingsStore::read(keys::GeoCitiesSetup, keys::Host, "gone"), QString("gone"));
    }

    void fileIsPrivateToItsOwner()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::EmailAddress, "me@example.org"));
        QCOMPARE(QFileInfo(SettingsStore::filePath()).permissions() & 0x0777,
                 QFile::ReadUser | QFile::WriteUser);
        const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                                | QFile::WriteOther;
        QCOMPARE(QFileInfo(SettingsStore::filePath()).permissions() & others, QFileDevice::Permissions());
    }

    void failedWriteSaysWhereAndWhy()
    {
        // A regular file where the folder should be stops even root.
        const QString folder = QFileInfo(SettingsStore::filePath()).absolutePath();
        QDir(folder).removeRecursively();
        QVERIFY(writeFile(folder, "not a folder"));
        const Status written = SettingsStore::write(keys::UserInfo, keys::Name, "x");
        QVERIFY(!written);
        const QString message = written.error().message;
        QVERIFY2(message.contains(SettingsStore::filePath()), qPrintable(message));
        QVERIFY2(message.contains("Reason:"), qPrintable(message));
        // The store itself never shows a box; its callers do.
        QVERIFY(MessageBox::shown().isEmpty());
        QFile::remove(folder);
    }

    void passwordIsNeverStoredInTheClear()
    {
        const QString password = "s3cret pässword";
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, password));
        const auto raw = SettingsStore::readRaw(keys::UserInfo, keys::Password);
        QVERIFY(raw);
        QVERIFY(passwordprotection::isProtected(*raw));
        QVERIFY(!readFile(SettingsStore::filePath()).contains("s3cret"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), password);

        // The same text protected twice gives two forms (fresh nonce).
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, password));
        QVERIFY(*SettingsStore::readRaw(keys::UserInfo, keys::Password) != *raw);

        const QFileInfo key(passwordprotection::keyFilePath());
        QVERIFY(key.exists());
        QCOMPARE(key.size(), 32);
        QCOMPARE(key.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    }

    void emptyPasswordIsProtectedToo()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, QString()));
        QVERIFY(passwordprotection::isProtected(*SettingsStore::readRaw(keys::UserInfo, keys::Password)));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password, "NeedSetup"), QString(""));
    }

    void passwordOfAnEarlierReleaseReadsUnchanged()
    {
        QVERIFY(writeFile(SettingsStore::filePath(), "[UserInfo]\nPassword=plainold\n"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password, "NeedSetup"), QString("plainold"));
    }

    void unreadablePasswordReadsAsAbsent_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("key lost") << "key lost";
        QTest::newRow("other key") << "other key";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("bad base64") << "bad base64";
        QTest::newRow("flipped byte") << "flipped byte";
    }
    void unreadablePasswordReadsAsAbsent()
    {
        QFETCH(QString, damage);
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "secret"));
        QString stored = *SettingsStore::readRaw(keys::UserInfo, keys::Password);
        const QString prefix = QString::fromLatin1(passwordprotection::Prefix);
        if (damage == "key lost") {
            QFile::remove(passwordprotection::keyFilePath());
        } else if (damage == "other key") {
            QVERIFY(writeFile(passwordprotection::keyFilePath(), QByteArray(32, 'k')));
        } else if (damage == "truncated") {
            stored.chop(6);
        } else if (damage == "bad base64") {
            stored = prefix + "!!!not base64!!!";
        } else if (damage == "flipped byte") {
            QByteArray box = QByteArray::fromBase64(stored.mid(prefix.size()).toLatin1());
            box[box.size() - 1] = char(box.at(box.size() - 1) ^ 1);
            stored = prefix + QString::fromLatin1(box.toBase64());
        }
        if (stored != *SettingsStore::readRaw(keys::UserInfo, keys::Password)) {
            QSettings raw(SettingsStore::filePath(), QSettings::IniFormat);
            raw.setValue("UserInfo/Password", stored);
        }
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password, "NeedSetup"), QString("NeedSetup"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString());
    }

    void keyFileThatCannotBeMadeStoresNothing()
    {
        const QString folder = QFileInfo(passwordprotection::keyFilePath()).absolutePath();
        QDir(folder).removeRecursively();
        QVERIFY(writeFile(folder, "blocking file"));
        const Status written = SettingsStore::write(keys::UserInfo, keys::Password, "secret");
        QVERIFY(!written);
        QVERIFY(!SettingsStore::contains(keys::UserInfo, keys::Password));
        QVERIFY(written.error().message.contains("password"));
        QFile::remove(folder);
    }
};

VURN_TEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
