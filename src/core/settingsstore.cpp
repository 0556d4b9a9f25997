// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settingsstore.h"

#include "core/passwordprotection.h"
#include "core/privatefolder.h"
#include "core/programfolders.h"
#include "core/settingskeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// The file holds the member's name and e-mail address: create it readable by
// its owner alone before QSettings first writes it (QSaveFile then keeps the
// permissions of the file it replaces).
void createPrivateFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// QSettings only says that it could not write. Find the reason by trying what
// it tried: make the folder, then write a file of the same size beside it.
QString diagnose(const QString &path)
{
    if (const Status made = makePrivateFolder(folderOf(path)); !made)
        return made.error().message;
    QFile existing(path);
    if (existing.exists() && !QFileInfo(path).isWritable())
        return SettingsStore::tr("the file is not writable");
    QTemporaryFile probe(folderOf(path) + QStringLiteral("/.vurn-probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    const QByteArray filler(qMax<qint64>(existing.size(), 0) + 4096, 'x');
    errno = 0;
    if (probe.write(filler) != filler.size() || !probe.flush() || ::fsync(probe.handle()) != 0)
        return errno ? QString::fromLocal8Bit(std::strerror(errno)) : probe.errorString();
    return SettingsStore::tr("the file could not be written");
}

// A byte-order mark is how some editors start a UTF-8 file; QSettings reads
// past it, and so does this check.
QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(withoutByteOrderMark(bytes));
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

QString cannotSave(const QString &path, const QString &reason, qsizetype keys)
{
    QString text = SettingsStore::tr("vurn could not save its settings to %1.\nReason: %2")
                       .arg(QDir::toNativeSeparators(path), reason);
    if (keys > 1)
        text += u'\n' + SettingsStore::tr("None of the settings of this change was saved.");
    return text;
}

} // namespace

QString SettingsStore::filePath()
{
    return settingsFolder() + QStringLiteral("/vurn.ini");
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
        // says why (checkStoredPassword) and asks for it again.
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
    return writeAll({{section, key, value}});
}

Status SettingsStore::writeAll(const QList<SettingChange> &changes)
{
    const QString path = filePath();
    // Every value is ready before the file is touched, so a password that
    // cannot be protected leaves every other key of the save unwritten too.
    QList<QString> stored;
    for (const SettingChange &change : changes) {
        if (!isPassword(change.section, change.key)) {
            stored.append(change.value);
            continue;
        }
        const auto protectedForm = passwordprotection::protect(change.value);
        if (!protectedForm) {
            return failure(tr("vurn could not protect the password, so nothing was saved.\nReason: %1")
                               .arg(protectedForm.error().message));
        }
        stored.append(*protectedForm);
    }

    if (const Status made = makePrivateFolder(folderOf(path)); !made)
        return failure(cannotSave(path, made.error().message, changes.size()));
    // QSettings would write what little it understood over a file it cannot
    // parse, and whatever the user kept there would be gone.
    if (!isSettingsFile(path))
        return failure(cannotSave(path, tr("the file is not a settings file; it was left as it is"), changes.size()));
    createPrivateFile(path);

    QSettings settings(path, QSettings::IniFormat);
    settings.sync();
    struct Previous {
        QString entry;
        bool had;
        QVariant value;
    };
    QList<Previous> previous;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const QString entry = keyPath(changes[i].section, changes[i].key);
        previous.append({entry, settings.contains(entry), settings.value(entry)});
        settings.setValue(entry, stored[i]);
    }
    // One sync writes the whole file at once (QSaveFile), so either every
    // change of this save is in the file or none is.
    settings.sync();
    if (settings.status() == QSettings::AccessError) {
        // QSettings keeps a change it could not write and writes it with the
        // next access of any kind once the file can be written: the value the
        // user was told was not saved would be saved after all.
        for (auto it = previous.crbegin(); it != previous.crend(); ++it) {
            if (it->had)
                settings.setValue(it->entry, it->value);
            else
                settings.remove(it->entry);
        }
        return failure(cannotSave(path, diagnose(path), changes.size()));
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return {};
}

Status SettingsStore::checkWritable()
{
    const QString path = filePath();
    if (!isSettingsFile(path))
        return failure(cannotSave(path, tr("the file is not a settings file; it was left as it is"), 1));
    if (const Status made = makePrivateFolder(folderOf(path)); !made)
        return failure(cannotSave(path, made.error().message, 1));
    // A probe beside the file tells whether the folder takes the new file
    // that every save writes and renames into place.
    QTemporaryFile probe(folderOf(path) + QStringLiteral("/.vurn-probe-XXXXXX"));
    if (!probe.open())
        return failure(cannotSave(path, probe.errorString(), 1));
    if (QFileInfo::exists(path) && !QFileInfo(path).isWritable())
        return failure(cannotSave(path, tr("the file is not writable"), 1));
    return {};
}

Status SettingsStore::checkStoredPassword()
{
    auto setAside = passwordprotection::setAsideUntrustedKey();
    const QString done = setAside ? *setAside : setAside.error().message;
    const auto stored = readRaw(keys::UserInfo, keys::Password);
    // Without a protected password there is nothing to lose; a key that
    // cannot be replaced shows when the next save tries to protect one.
    if (!stored || !passwordprotection::isProtected(*stored))
        return {};
    const auto opened = passwordprotection::unprotect(*stored);
    if (opened)
        return {};
    QString reason = opened.error().message;
    if (!done.isEmpty())
        reason = done;
    return failure(reason);
}

} // namespace vurn
