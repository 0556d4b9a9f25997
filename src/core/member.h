// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// The member values the program works with: name and password make the staged
// names and the delete pattern, the e-mail address is the upload's log-in
// password. The main window reads them at start-up and takes them over from
// the member-information dialog when it saves.
struct Member {
    QString name;
    QString password;
    QString emailAddress;
};

} // namespace vurn
