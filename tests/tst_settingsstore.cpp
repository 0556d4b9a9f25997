// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/testfiles.h"
#include "support/testmain.h"

#include "core/passwordprotection.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // The table's toggles read their default when absent and are stored in the
    // " 1"/" 0" form older versions wrote; Several Connections is the one on
    // when absent.
    void togglesOfTheTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("onWhenAbsent");
        QTest::newRow("Delete before Convert") << 0 << "Deleteb4Convert" << false;
        QTest::newRow("Delete After Upload") << 1 << "DeleteAfterUpload" << false;
        QTest::newRow("Auto Rename") << 2 << "AutoRename" << false;
        QTest::newRow("Auto Upload") << 3 << "AutoUpLoad" << false;
        QTest::newRow("Skip Unchanged") << 4 << "SkipUnchanged" << false;
        QTest::newRow("Several Connections") << 5 << "SeveralConnections" << true;
    }

    void togglesOfTheTable()
    {
        QFETCH(int, index);
        QFETCH(QString, key);
        QFETCH(bool, onWhenAbsent);
        const ToggleSetting toggles[] = {settings::DeleteBeforeConvert, settings::DeleteAfterUpload,
                                         settings::AutoRename,          settings::AutoUpload,
                                         settings::SkipUnchanged,       settings::SeveralConnections};
        const ToggleSetting &toggle = toggles[index];
        QCOMPARE(toggle.section, QLatin1StringView("Setup"));
        QCOMPARE(QString(toggle.key), key);
        QCOMPARE(settings::read(toggle), onWhenAbsent);
        for (const bool on : {!onWhenAbsent, onWhenAbsent}) {
            QVERIFY(settings::write(toggle, on));
            QCOMPARE(SettingsStore::readRaw(toggle.section, toggle.key), on ? QString(" 1") : QString(" 0"));
            QCOMPARE(settings::read(toggle), on);
        }
    }

    // The tries of an upload: " 5" when absent, stored as " 0" turns them
    // off; what is no number reads as the default, what is too many as the
    // most.
    void retriesOfTheTable()
    {
        QCOMPARE(settings::Retries.section, QLatin1StringView("Setup"));
        QCOMPARE(QString(settings::Retries.key), QString("Retries"));
        QCOMPARE(settings::read(settings::Retries), 5);
        QVERIFY(settings::write(settings::Retries, 0));
        QCOMPARE(SettingsStore::readRaw(keys::Setup, keys::Retries), QString(" 0"));
        QCOMPARE(settings::read(settings::Retries), 0);
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, "several"));
        QCOMPARE(settings::read(settings::Retries), 5);
        QVERIFY(SettingsStore::write(keys::Setup, keys::Retries, " 100000"));
        QCOMPARE(settings::read(settings::Retries), 100);
    }

    // Texts read their default only when absent; a stored empty text is a
    // value. The FileSet folder defaults to the current folder.
    void textsOfTheTable()
    {
        QCOMPARE(settings::read(settings::ServerHost), QString("ftp.geocities.com"));
        QCOMPARE(settings::read(settings::ServerDirectory), QString("/pub/homestead"));
        QCOMPARE(settings::read(settings::FileSetStorage), QDir::currentPath());
        QCOMPARE(settings::readOr(settings::SourceFolder, defaults::NeedSetup), QString("NeedSetup"));
        QVERIFY(settings::writeAll({{settings::ServerHost, QString()}, {settings::SourceFolder, "/srv/web"}}));
        QCOMPARE(settings::read(settings::ServerHost), QString());
        QCOMPARE(settings::readOr(settings::SourceFolder, defaults::NeedSetup), QString("/srv/web"));
        QCOMPARE(SettingsStore::readRaw(keys::GeoCitiesSetup, keys::Host), QString());
    }

    // Pattern lists keep their stored form; the categories are found by key.
    void patternListsOfTheTable()
    {
        const std::optional<PatternListSetting> graphics = settings::category("Graphics");
        QVERIFY(graphics);
        QCOMPARE(graphics->builtIn, QLatin1StringView("*.gif;*.jpg;"));
        QVERIFY(!settings::category("graphics"));
        QCOMPARE(settings::readText(*graphics), QString());
        QCOMPARE(settings::readTextOrBuiltIn(*graphics), QString("*.gif;*.jpg;"));
        QVERIFY(settings::write(*graphics, {"*.png", "*.svg"}));
        QCOMPARE(SettingsStore::readRaw(keys::WizardExtensions, keys::Graphics), QString("*.png;*.svg;"));
        QVERIFY(settings::seed(settings::PackedPatterns));
        QCOMPARE(settings::readText(settings::PackedPatterns), QString("*.zip;*.lha;*.exe;"));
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
        QFile::remove(folder);
        QVERIFY(!written);
        QVERIFY2(written.error().message.contains(SettingsStore::filePath()), qPrintable(written.error().message));
        QVERIFY2(written.error().message.contains("Reason:"), qPrintable(written.error().message));
        // The caller shows it, not the store.
        QCOMPARE(MessageBox::shown().size(), 0);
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
        const bool stored = SettingsStore::contains(keys::UserInfo, keys::Password);
        QFile::remove(folder);
        QVERIFY(!written);
        QVERIFY(!stored);
        QVERIFY(written.error().message.contains("password"));
    }

    // A save of several keys is one write: when its second value cannot be
    // made (the password without a key), the first is not stored either.
    void saveIsAllOrNothing()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Name, "old name"));
        const QByteArray before = vurn::test::readFile(SettingsStore::filePath());
        const QString folder = QFileInfo(passwordprotection::keyFilePath()).absolutePath();
        QDir(folder).removeRecursively();
        QVERIFY(vurn::test::writeFile(folder, "blocking file"));
        const Status saved = SettingsStore::writeAll({
            {keys::UserInfo, keys::Name, "new name"},
            {keys::UserInfo, keys::Password, "secret"},
            {keys::UserInfo, keys::EmailAddress, "me@example.org"},
        });
        QFile::remove(folder);
        QVERIFY(!saved);
        QVERIFY2(saved.error().message.contains("nothing was saved"), qPrintable(saved.error().message));
        QCOMPARE(vurn::test::readFile(SettingsStore::filePath()), before);
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Name), QString("old name"));
        QVERIFY(!SettingsStore::contains(keys::UserInfo, keys::EmailAddress));
    }

    void byteOrderMarkIsAccepted()
    {
        QVERIFY(vurn::test::writeFile(SettingsStore::filePath(), "\xEF\xBB\xBF[Setup]\nAutoRename=\" 1\"\n"));
        QCOMPARE(SettingsStore::read(keys::Setup, keys::AutoRename), QString(" 1"));
        const Status written = SettingsStore::write(keys::Setup, keys::AutoUpLoad, " 1");
        QVERIFY2(written, written ? "" : qPrintable(written.error().message));
        QCOMPARE(SettingsStore::read(keys::Setup, keys::AutoUpLoad), QString(" 1"));
        QCOMPARE(SettingsStore::read(keys::Setup, keys::AutoRename), QString(" 1"));
        QVERIFY(SettingsStore::checkWritable());
    }

    // The first protected form had no padding. It is still opened, and the
    // next save writes the padded form. The fixture seals a password the way
    // that release did: the file key and the machine's identity hashed into
    // the box key.
    void unpaddedFormOfAnEarlierReleaseIsOpened()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "make the key"));
        QVERIFY(sodium_init() >= 0);
        const QByteArray fileKey = vurn::test::readFile(passwordprotection::keyFilePath());
        QCOMPARE(fileKey.size(), 32);
        QByteArray machine = vurn::test::readFile("/etc/machine-id").trimmed();
        if (machine.isEmpty())
            machine = vurn::test::readFile("/var/lib/dbus/machine-id").trimmed();
        const QByteArray context = "vurn password key\n" + machine;
        unsigned char key[crypto_secretbox_KEYBYTES];
        crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char *>(context.constData()),
                           size_t(context.size()), reinterpret_cast<const unsigned char *>(fileKey.constData()),
                           size_t(fileKey.size()));
        const QByteArray plain = "old släpp";
        QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
        auto *nonce = reinterpret_cast<unsigned char *>(box.data());
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char *>(plain.constData()),
                              size_t(plain.size()), nonce, key);
        const QString legacy = QString::fromLatin1(passwordprotection::LegacyPrefix) + QString::fromLatin1(box.toBase64());
        QSettings(SettingsStore::filePath(), QSettings::IniFormat).setValue("UserInfo/Password", legacy);

        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString::fromUtf8(plain));
        QVERIFY(SettingsStore::checkStoredPassword());
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, QString::fromUtf8(plain)));
        QVERIFY(SettingsStore::readRaw(keys::UserInfo, keys::Password)
                    ->startsWith(QLatin1StringView(passwordprotection::Prefix)));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString::fromUtf8(plain));
    }

    void paddingHidesTheLength()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "x"));
        const QString shortForm = *SettingsStore::readRaw(keys::UserInfo, keys::Password);
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, QString(20, u'y')));
        const QString longForm = *SettingsStore::readRaw(keys::UserInfo, keys::Password);
        QVERIFY(shortForm.startsWith(QLatin1StringView(passwordprotection::Prefix)));
        QCOMPARE(shortForm.size(), longForm.size());
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString(20, u'y'));
        // A text of the block's length needs the next block: the padding
        // always adds at least one byte.
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, QString(32, u'z')));
        QVERIFY(SettingsStore::readRaw(keys::UserInfo, keys::Password)->size() > shortForm.size());
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString(32, u'z'));
    }

    void foldersAreMadePrivate()
    {
        const QString settingsFolder = QFileInfo(SettingsStore::filePath()).absolutePath();
        const QString keyFolder = QFileInfo(passwordprotection::keyFilePath()).absolutePath();
        QDir(settingsFolder).removeRecursively();
        QDir(keyFolder).removeRecursively();
        const mode_t previous = ::umask(0);
        const Status written = SettingsStore::write(keys::UserInfo, keys::Password, "secret");
        ::umask(previous);
        QVERIFY(written);
        for (const QString &folder : {settingsFolder, keyFolder}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }

    // A key file that is not a private regular file of the right size is
    // set aside and replaced; the stored password is then lost, and the check
    // start-up runs says so.
    void untrustedKeyIsSetAside_data()
    {
        QTest::addColumn<QString>("damage");
        for (const char *damage : {"empty", "31 bytes", "33 bytes", "a folder", "a link", "readable by others",
                                   "another owner"})
            QTest::newRow(damage) << damage;
    }
    void untrustedKeyIsSetAside()
    {
        QFETCH(QString, damage);
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "secret"));
        QVERIFY(SettingsStore::checkStoredPassword());
        const QString key = passwordprotection::keyFilePath();
        const QByteArray keyName = QFile::encodeName(key);
        const QByteArray good = vurn::test::readFile(key);
        if (damage == "a folder" || damage == "a link" || damage.endsWith("bytes") || damage == "empty")
            QVERIFY(QFile::remove(key));
        if (damage == "empty")
            QVERIFY(vurn::test::writeFile(key, {}));
        else if (damage == "31 bytes")
            QVERIFY(vurn::test::writeFile(key, good.left(31)));
        else if (damage == "33 bytes")
            QVERIFY(vurn::test::writeFile(key, good + 'x'));
        else if (damage == "a folder")
            QVERIFY(QDir().mkpath(key));
        else if (damage == "a link") {
            // Even a link to the very key bytes is not trusted.
            const QString elsewhere = QFileInfo(key).absolutePath() + "/elsewhere";
            QVERIFY(vurn::test::writeFile(elsewhere, good));
            QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner);
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), keyName.constData()), 0);
        } else if (damage == "readable by others")
            QCOMPARE(::chmod(keyName.constData(), 0644), 0);
        else if (damage == "another owner")
            QCOMPARE(::chown(keyName.constData(), 65534, 65534), 0);
        if (!damage.endsWith("owner") && !damage.startsWith("readable"))
            QVERIFY(damage == "a folder" || damage == "a link" || QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));

        const Status check = SettingsStore::checkStoredPassword();
        QVERIFY(!check);
        QVERIFY2(check.error().message.contains("moved to"), qPrintable(check.error().message));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password, "NeedSetup"), QString("NeedSetup"));
        const QStringList aside = QDir(QFileInfo(key).absolutePath()).entryList({"key.untrusted-*"},
                                                                                  QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        struct stat st {};
        QCOMPARE(::lstat(keyName.constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(qint64(st.st_size), qint64(32));
        // The new key protects the password entered again.
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "again"));
        QCOMPARE(SettingsStore::read(keys::UserInfo, keys::Password), QString("again"));
        QVERIFY(SettingsStore::checkStoredPassword());
        for (const QString &name : aside) {
            const QString path = QFileInfo(key).absolutePath() + '/' + name;
            QDir(path).removeRecursively();
            QFile::remove(path);
        }
        QFile::remove(QFileInfo(key).absolutePath() + "/elsewhere");
    }

    void soundKeyThatDoesNotOpenThePassword()
    {
        QVERIFY(SettingsStore::write(keys::UserInfo, keys::Password, "secret"));
        const QString key = passwordprotection::keyFilePath();
        QVERIFY(QFile::remove(key));
        QVERIFY(vurn::test::writeFile(key, QByteArray(32, 'k')));
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
        const Status check = SettingsStore::checkStoredPassword();
        QVERIFY(!check);
        QVERIFY2(check.error().message.contains("does not open"), qPrintable(check.error().message));
        QCOMPARE(vurn::test::readFile(key), QByteArray(32, 'k'));
    }

    void noStoredPasswordNothingToSay()
    {
        QVERIFY(SettingsStore::checkStoredPassword());
        QVERIFY(vurn::test::writeFile(SettingsStore::filePath(), "[UserInfo]\nPassword=plainold\n"));
        QVERIFY(SettingsStore::checkStoredPassword());
    }
};

VURN_TEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
