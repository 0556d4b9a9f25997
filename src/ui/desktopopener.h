#pragma once

#include <functional>

class QUrl;

namespace vurn {

// Hands an address to the desktop, which opens it with the program set up for
// it (xdg-open and the user's browser or mail program). Every address the
// program opens goes through here, so that a test can see what would have been
// opened without a browser starting.
//
// Returns false when nothing could be started for the address. A program that
// starts and then fails on its own reports that itself.
bool openUrl(const QUrl &url);

// While a hook is set, openUrl calls it instead of the desktop and returns its
// result; an empty hook hands addresses to the desktop again.
void setOpenerForTests(std::function<bool(const QUrl &)> hook);

} // namespace vurn
