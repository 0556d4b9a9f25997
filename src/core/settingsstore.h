#pragma once

#include "core/result.h"

#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace vurn {

// The per-user settings: an INI file at $XDG_CONFIG_HOME/vurn/vurn.ini, one
// group a section. Nothing is cached: every read looks at the file as it is on
// disk now, since another copy of the program may have changed it.
//
// An absent key reads as the default; a key holding the empty text reads as
// the empty text. The member password is protected on the way in and opened on
// the way out, so callers only ever see it in the clear.
class SettingsStore
{
public:
    static QString filePath();

    static QString read(QLatin1StringView section, QLatin1StringView key, const QString &defaultValue = {});
    static bool contains(QLatin1StringView section, QLatin1StringView key);

    // A write that cannot be made changes nothing and fails with a message
    // naming the file and the reason.
    static Status write(QLatin1StringView section, QLatin1StringView key, const QString &value);

    // The raw stored text, bypassing the password's protection (tests and
    // the upgrade of a password stored in the clear use it).
    static std::optional<QString> readRaw(QLatin1StringView section, QLatin1StringView key);
};

} // namespace vurn
