// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"
#include "core/settingskeys.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <climits>
#include <optional>

namespace vurn {

// Each setting the program keeps, with its section, key, form and what it
// reads as when nothing is stored, in one table; callers read and write
// through it and never spell a key or a default of their own. The stored
// forms are the store's (" 1"/" 0" for a toggle, "*.gif;*.jpg;" for a
// pattern list), kept exactly as older versions wrote them.

// An option toggle, stored as " 1" or " 0".
struct ToggleSetting {
    QLatin1StringView section;
    QLatin1StringView key;
    bool onWhenAbsent = false;
};

// A text stored as typed (a stored empty text is a value, not an absence).
struct TextSetting {
    QLatin1StringView section;
    QLatin1StringView key;
    // What it reads as when nothing is stored; the current folder where the
    // table says so.
    QLatin1StringView whenAbsent = {};
    bool currentFolderWhenAbsent = false;
};

// A count, stored as " 5".
struct CountSetting {
    QLatin1StringView section;
    QLatin1StringView key;
    int whenAbsent = 0;
    // Larger stored values read as this.
    int most = INT_MAX;
};

// A list of wildcard patterns, stored as "*.gif;*.jpg;"; the built-in list
// seeds it.
struct PatternListSetting {
    QLatin1StringView section;
    QLatin1StringView key;
    QLatin1StringView builtIn;
};

namespace settings {

inline constexpr ToggleSetting DeleteBeforeConvert{keys::Setup, keys::Deleteb4Convert};
inline constexpr ToggleSetting DeleteAfterUpload{keys::Setup, keys::DeleteAfterUpload};
inline constexpr ToggleSetting AutoRename{keys::Setup, keys::AutoRename};
inline constexpr ToggleSetting AutoUpload{keys::Setup, keys::AutoUpLoad};
inline constexpr ToggleSetting SkipUnchanged{keys::Setup, keys::SkipUnchanged};
inline constexpr ToggleSetting SeveralConnections{keys::Setup, keys::SeveralConnections, true};

// How often an upload tries again by itself after a failure a new try can
// cure; 0 tries nothing again.
inline constexpr CountSetting Retries{keys::Setup, keys::Retries, 5, 100};

inline constexpr TextSetting MemberName{keys::UserInfo, keys::Name};
// Protected by the store on the way in, opened on the way out.
inline constexpr TextSetting MemberPassword{keys::UserInfo, keys::Password};
inline constexpr TextSetting EmailAddress{keys::UserInfo, keys::EmailAddress};

inline constexpr TextSetting SourceFolder{keys::Dirs, keys::Source};
inline constexpr TextSetting DestinationFolder{keys::Dirs, keys::Destination};
inline constexpr TextSetting FileSetStorage{keys::Dirs, keys::FileSetStorage, {}, true};

inline constexpr TextSetting ServerHost{keys::GeoCitiesSetup, keys::Host, defaults::Host};
inline constexpr TextSetting ServerDirectory{keys::GeoCitiesSetup, keys::Dir, defaults::Dir};

inline constexpr PatternListSetting GraphicsPatterns{keys::WizardExtensions, keys::Graphics,
                                                     defaults::GraphicsPatterns};
inline constexpr PatternListSetting DocumentsPatterns{keys::WizardExtensions, keys::Documents,
                                                      defaults::DocumentsPatterns};
inline constexpr PatternListSetting PackedPatterns{keys::WizardExtensions, keys::Packed, defaults::PackedPatterns};
inline constexpr PatternListSetting Categories[] = {GraphicsPatterns, DocumentsPatterns, PackedPatterns};

// The category whose key is given ("Graphics", "Documents", "Packed");
// nothing for another key.
std::optional<PatternListSetting> category(const QString &key);

bool read(const ToggleSetting &setting);
Status write(const ToggleSetting &setting, bool on);

// The stored count; `whenAbsent` also where the stored text is no number.
int read(const CountSetting &setting);
Status write(const CountSetting &setting, int count);

QString read(const TextSetting &setting);
// The stored text, or `whenAbsent` where nothing is stored: for start-up,
// which tells an absent key by a text no user types.
QString readOr(const TextSetting &setting, QLatin1StringView whenAbsent);
Status write(const TextSetting &setting, const QString &value);

// The stored list as text, exactly ("" where nothing is stored).
QString readText(const PatternListSetting &setting);
// The stored list as text, or the built-in one where nothing is stored.
QString readTextOrBuiltIn(const PatternListSetting &setting);
Status write(const PatternListSetting &setting, const QStringList &patterns);
// Stores the built-in list.
Status seed(const PatternListSetting &setting);

// Several texts in one write of the file: every one is stored, or none.
struct TextChange {
    TextSetting setting;
    QString value;
};
Status writeAll(const QList<TextChange> &changes);

} // namespace settings

} // namespace vurn
