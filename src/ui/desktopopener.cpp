#include "ui/desktopopener.h"

#include <QDesktopServices>
#include <QUrl>

namespace vurn {

namespace {

std::function<bool(const QUrl &)> &testHook()
{
    static std::function<bool(const QUrl &)> hook;
    return hook;
}

} // namespace

bool openUrl(const QUrl &url)
{
    if (testHook())
        return testHook()(url);
    return QDesktopServices::openUrl(url);
}

void setOpenerForTests(std::function<bool(const QUrl &)> hook)
{
    testHook() = std::move(hook);
}

} // namespace vurn
