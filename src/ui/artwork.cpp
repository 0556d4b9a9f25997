// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/artwork.h"

#include <QString>

#include <array>

// The resources live in a static library: nothing would pull their object
// file into the program unless something refers to it.
static void initArtwork()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(vurn);
        return true;
    }();
    Q_UNUSED(once);
}

namespace vurn {

namespace {

constexpr std::array<const char *, ToolbarImageCount> toolbarFiles{
    "open",
    "save",
    "save-as",
    "save-wizard",
    "convert",
    "upload",
    "delete-before-convert",
    "delete-after-upload",
    "auto-rename",
    "auto-upload",
    "user-info",
    "directories",
    "server",
    "help",
    "exit",
};

QIcon resourceIcon(const QString &path)
{
    initArtwork();
    return QIcon(QStringLiteral(":/vurn/") + path);
}

} // namespace

QIcon toolbarImage(int index)
{
    if (index < 1 || index > ToolbarImageCount)
        return {};
    return resourceIcon(QStringLiteral("icons/%1.svg").arg(QLatin1StringView(toolbarFiles[size_t(index - 1)])));
}

QIcon programIcon()
{
    return resourceIcon(QStringLiteral("icons/vurn.svg"));
}

QIcon splashArtwork()
{
    return resourceIcon(QStringLiteral("splash.svg"));
}

} // namespace vurn
