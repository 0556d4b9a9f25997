// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include "core/settingsstore.h"
#include "core/valueforms.h"

#include <QDir>

namespace vurn::settings {

std::optional<PatternListSetting> category(const QString &key)
{
    for (const PatternListSetting &setting : Categories) {
        if (key == setting.key)
            return setting;
    }
    return std::nullopt;
}

bool read(const ToggleSetting &setting)
{
    return decodeToggle(SettingsStore::read(setting.section, setting.key, encodeToggle(setting.onWhenAbsent)));
}

Status write(const ToggleSetting &setting, bool on)
{
    return SettingsStore::write(setting.section, setting.key, encodeToggle(on));
}

int read(const CountSetting &setting)
{
    const int count =
        decodeCount(SettingsStore::read(setting.section, setting.key, encodeCount(setting.whenAbsent)), setting.whenAbsent);
    return qMin(count, setting.most);
}

Status write(const CountSetting &setting, int count)
{
    return SettingsStore::write(setting.section, setting.key, encodeCount(qBound(0, count, setting.most)));
}

QString read(const TextSetting &setting)
{
    if (setting.currentFolderWhenAbsent)
        return SettingsStore::read(setting.section, setting.key, QDir::currentPath());
    return SettingsStore::read(setting.section, setting.key, setting.whenAbsent);
}

QString readOr(const TextSetting &setting, QLatin1StringView whenAbsent)
{
    return SettingsStore::read(setting.section, setting.key, whenAbsent);
}

Status write(const TextSetting &setting, const QString &value)
{
    return SettingsStore::write(setting.section, setting.key, value);
}

QString readText(const PatternListSetting &setting)
{
    return SettingsStore::read(setting.section, setting.key);
}

QString readTextOrBuiltIn(const PatternListSetting &setting)
{
    return SettingsStore::read(setting.section, setting.key, setting.builtIn);
}

Status write(const PatternListSetting &setting, const QStringList &patterns)
{
    return SettingsStore::write(setting.section, setting.key, joinPatternList(patterns));
}

Status seed(const PatternListSetting &setting)
{
    return SettingsStore::write(setting.section, setting.key, setting.builtIn);
}

Status writeAll(const QList<TextChange> &changes)
{
    QList<SettingChange> stored;
    stored.reserve(changes.size());
    for (const TextChange &change : changes)
        stored.append({change.setting.section, change.setting.key, change.value});
    return SettingsStore::writeAll(stored);
}

} // namespace vurn::settings
