// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace vurn {

// Hands an address to the desktop's opener (xdg-open), which starts the
// program set up for it. Every address the program opens goes through here.
//
// The opener runs on its own, and the call returns at once. Its exit status
// is watched: when it cannot be started, or ends with a failure (no browser,
// no mail program), `onFailure` is called with a message that names `what`
// could not be opened and gives the address or file, so that the user can
// open it by hand. A program the opener started successfully is left to run,
// also past the end of vurn.
void openUrl(const QUrl &url, const QString &what, std::function<void(const Error &)> onFailure);

// openUrl with the failure shown in a message box over `parent`.
void openOrExplain(QWidget *parent, const QUrl &url, const QString &what);

// While a hook is set, openUrl calls it instead of the desktop; false from the
// hook counts as a failure of the opener. An empty hook hands addresses to the
// desktop again.
void setOpenerForTests(std::function<bool(const QUrl &)> hook);

// How many openers have been started and not yet ended and cleared away.
qsizetype openersRunning();

// The program run as the opener, "xdg-open" unless a test names another.
void setOpenerProgramForTests(const QString &program);

} // namespace vurn
