// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLatin1StringView>

// Who makes vurn and where to find them: the About box and the web commands
// take every name and address from here.
namespace vurn::maker {

inline constexpr QLatin1StringView Author{"the vurn developers"};
inline constexpr QLatin1StringView EmailAddress{"vurn@vurn.example.org"};
inline constexpr QLatin1StringView HomePage{"https://vurn.example.org/"};
inline constexpr QLatin1StringView IndexPage{"https://vurn.example.org/index.html"};
inline constexpr QLatin1StringView VersionPage{"https://vurn.example.org/version.html"};
inline constexpr QLatin1StringView LatestRelease{"https://vurn.example.org/download/vurn-latest.zip"};

} // namespace vurn::maker
