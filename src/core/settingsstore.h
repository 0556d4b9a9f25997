// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QCoreApplication>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <optional>

namespace vurn {

// One key of a save: every key of one save is stored, or none of them.
struct SettingChange {
    QLatin1StringView section;
    QLatin1StringView key;
    QString value;
};

// The per-user settings: an INI file at $XDG_CONFIG_HOME/vurn/vurn.ini, one
// group a section. Nothing is cached: every read looks at the file as it is on
// disk now, since another copy of the program may have changed it.
//
// An absent key reads as the default; a key holding the empty text reads as
// the empty text. The member password is protected on the way in and opened on
// the way out, so callers only ever see it in the clear.
//
// Nothing here shows a message: a write that cannot be made gives the text
// that tells the user which file and why, and the caller shows it.
class SettingsStore
{
    Q_DECLARE_TR_FUNCTIONS(vurn::SettingsStore)
public:
    static QString filePath();

    static QString read(QLatin1StringView section, QLatin1StringView key, const QString &defaultValue = {});
    static bool contains(QLatin1StringView section, QLatin1StringView key);

    static Status write(QLatin1StringView section, QLatin1StringView key, const QString &value);
    // All the changes in one write of the file; on failure the file is as it
    // was before.
    static Status writeAll(const QList<SettingChange> &changes);

    // Whether a write could be made now, without making one: the file is a
    // settings file and its folder and the file itself can be written.
    static Status checkWritable();

    // Fails, with the reason, when a password is stored in the protected form
    // but cannot be opened; a key file that is not to be trusted is first set
    // aside (and the failure says so). Start-up asks for the password again
    // in that case, and tells the user why first.
    static Status checkStoredPassword();

    // The raw stored text, bypassing the password's protection (tests and
    // the upgrade of a password stored in the clear use it).
    static std::optional<QString> readRaw(QLatin1StringView section, QLatin1StringView key);
};

} // namespace vurn
