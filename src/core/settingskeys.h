// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLatin1StringView>

// Every section and key of the settings file, spelled once. QSettings keys are
// case-sensitive on Linux, so a typo here would quietly start a new key.
namespace vurn::keys {

inline constexpr QLatin1StringView Setup{"Setup"};
inline constexpr QLatin1StringView Deleteb4Convert{"Deleteb4Convert"};
inline constexpr QLatin1StringView DeleteAfterUpload{"DeleteAfterUpload"};
inline constexpr QLatin1StringView AutoRename{"AutoRename"};
inline constexpr QLatin1StringView AutoUpLoad{"AutoUpLoad"};
inline constexpr QLatin1StringView SkipUnchanged{"SkipUnchanged"};
inline constexpr QLatin1StringView SeveralConnections{"SeveralConnections"};
inline constexpr QLatin1StringView Retries{"Retries"};

inline constexpr QLatin1StringView UserInfo{"UserInfo"};
inline constexpr QLatin1StringView Name{"Name"};
inline constexpr QLatin1StringView Password{"Password"};
inline constexpr QLatin1StringView EmailAddress{"EmailAddress"};

inline constexpr QLatin1StringView Dirs{"Dirs"};
inline constexpr QLatin1StringView Source{"Source"};
inline constexpr QLatin1StringView Destination{"Destination"};
inline constexpr QLatin1StringView FileSetStorage{"FileSetStorage"};

inline constexpr QLatin1StringView GeoCitiesSetup{"GeoCitiesSetup"};
inline constexpr QLatin1StringView Host{"Host"};
inline constexpr QLatin1StringView Dir{"Dir"};

inline constexpr QLatin1StringView WizardExtensions{"WizardExtensions"};
inline constexpr QLatin1StringView Graphics{"Graphics"};
inline constexpr QLatin1StringView Documents{"Documents"};
inline constexpr QLatin1StringView Packed{"Packed"};

// One key per host and port ("ftp.example.com:21"), whose value is the SHA-256
// fingerprint of the certificate the user chose to trust there.
inline constexpr QLatin1StringView TrustedCertificates{"TrustedCertificates"};

// One key per host and port, as above, whose value says what a host box
// without a scheme has learnt of the server: "TLS" (it spoke TLS before) or
// "Plain" (the user allows plain FTP with it).
inline constexpr QLatin1StringView ServerTls{"ServerTls"};

} // namespace vurn::keys

namespace vurn::defaults {

// Start-up passes these as defaults so that it can tell an absent key; a stored
// value equal to one of them is taken as absent.
inline constexpr QLatin1StringView NeedSetup{"NeedSetup"};
inline constexpr QLatin1StringView NeedSetupDirs{"NeedSetupDirs"};

inline constexpr QLatin1StringView Host{"ftp.geocities.com"};
inline constexpr QLatin1StringView Dir{"/pub/homestead"};

inline constexpr QLatin1StringView GraphicsPatterns{"*.gif;*.jpg;"};
inline constexpr QLatin1StringView DocumentsPatterns{"*.htm;*.html;"};
inline constexpr QLatin1StringView PackedPatterns{"*.zip;*.lha;*.exe;"};

} // namespace vurn::defaults
