#include "core/settingsstore.h"

#include "core/passwordprotection.h"
#include "core/settingskeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringTokenizer>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vurn {

namespace {

bool isPassword(QLatin1StringView section, QLatin1StringView key)
{
    return section == keys::UserInfo && key == keys::Password;
}

QString keyPath(QLatin1StringView section, QLatin1StringView key)
{
    return section + u'/' + key;
}

// The file holds the member's name and e-mail address: create it readable by
// its owner alone before QSettings first writes it (QSaveFile then keeps the
// permissions of the file it replaces).
void createPrivateFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// QSettings only says that it could not write. Find the reason by trying what
// it tried: make the folder, then write a file of the same size beside it.
QString diagnose(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 cannot be created").arg(folder);
    QFile existing(path);
    if (existing.exists() && !QFileInfo(path).isWritable())
        return QStringLiteral("the file is not writable");
    QTemporaryFile probe(folder + QStringLiteral("/.vurn-probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    const QByteArray filler(qMax<qint64>(existing.size(), 0) + 4096, 'x');
    if (probe.write(filler) != filler.size() || !probe.flush() || ::fsync(probe.handle()) != 0)
        return errno ? QString::fromLocal8Bit(std::strerror(errno)) : probe.errorString();
    return QStringLiteral("the file could not be written");
}

// QSettings takes almost any bytes for an INI file and would write the little
// it made of them over the file, so the file is looked at first: text in
// UTF-8 without control characters, each line a section, a key with its
// value, a comment, blank, or the continuation of a line ending in "\".
bool isSettingsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // absent, or the write itself will say what is wrong
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    bool continued = false;
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        for (const QChar c : line) {
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\r')
                return false;
        }
        const QStringView trimmed = line.trimmed();
        const bool fits = continued || trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#')
                          || (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) || trimmed.contains(u'=');
        if (!fits)
            return false;
        continued = trimmed.endsWith(u'\\');
    }
    return true;
}

QString textOf(const QVariant &value)
{
    // A hand-edited line with unquoted commas comes back as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

} // namespace

QString SettingsStore::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/vurn/vurn.ini");
}

std::optional<QString> SettingsStore::readRaw(QLatin1StringView section, QLatin1StringView key)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.sync(); // picks up changes that another process made meanwhile
    const QString path = keyPath(section, key);
    if (!settings.contains(path))
        return std::nullopt;
    return textOf(settings.value(path));
}

QString SettingsStore::read(QLatin1StringView section, QLatin1StringView key, const QString &defaultValue)
{
    const auto stored = readRaw(section, key);
    if (!stored)
        return defaultValue;
    if (isPassword(section, key)) {
        // A password that cannot be opened is as good as none: start-up then
        // asks for the member information again.
        const auto plain = passwordprotection::unprotect(*stored);
        return plain ? *plain : defaultValue;
    }
    return *stored;
}

bool SettingsStore::contains(QLatin1StringView section, QLatin1StringView key)
{
    return readRaw(section, key).has_value();
}

Status SettingsStore::write(QLatin1StringView section, QLatin1StringView key, const QString &value)
{
    const QString path = filePath();
    QString stored = value;
    if (isPassword(section, key)) {
        QString why;
        const auto protectedForm = passwordprotection::protect(value, &why);
        if (!protectedForm) {
            return failure(QStringLiteral("vurn could not protect the password, so it was not saved.\n"
                                          "Reason: %1")
                               .arg(why));
        }
        stored = *protectedForm;
    }

    createPrivateFile(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.sync();
    const auto refuse = [&](const QString &reason) {
        return failure(QStringLiteral("vurn could not save its settings to %1.\nReason: %2")
                           .arg(QDir::toNativeSeparators(path), reason));
    };
    // QSettings would write what little it understood over a file it cannot
    // parse, and whatever the user kept there would be gone.
    if (!isSettingsFile(path))
        return refuse(QStringLiteral("the file is not a settings file; it was left as it is"));
    const QString entry = keyPath(section, key);
    const bool had = settings.contains(entry);
    const QVariant previous = settings.value(entry);
    settings.setValue(entry, stored);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // QSettings keeps a change it could not write and writes it with the
        // next access of any kind once the file can be written: the value the
        // user was told was not saved would be saved after all.
        if (had)
            settings.setValue(entry, previous);
        else
            settings.remove(entry);
        return refuse(diagnose(path));
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return {};
}

} // namespace vurn
