// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vurn {

// How an upload session ended, as the word at its end tells it: in the
// transfer log's last line, the desktop notification and the command line's
// summary alike.
struct UploadOutcome {
    enum class End { Complete, Stopped, Failed };
    End end = End::Complete;
    int selected = 0;  // files the session was given
    int sent = 0;      // files the server took whole
    int unchanged = 0; // files skipped because the server has them already
    qint64 bytes = 0;  // of the files sent
    qint64 elapsedMs = 0;
    QString failure;   // what failed, in the words the user was shown
};

struct Notification {
    QString summary;
    QString body;
};

// "12 files sent (3.4 MB) in 2.1 s, 997 unchanged"; a stopped or failed
// session says so first and counts what was not sent, and a failure's words
// become the body. secret is masked wherever it appears: a notification
// service may keep what it is shown.
Notification uploadNotification(const UploadOutcome &outcome, const QString &secret = QString());

// "2.1 s", "2 min 5 s", "1 h 2 min".
QString durationText(qint64 ms);

} // namespace vurn
