// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace vurn {

// What the command line asks of a run without a window: stage, send or
// both, with the stored toggles unless an option overrides one for this run.
struct PublishOptions {
    bool convert = false;
    bool upload = false;
    // The FileSet whose files are staged, as an absolute path; empty for
    // every file of the source folder.
    QString fileSet;
    std::optional<bool> skipUnchanged;
    // Connections in all, 1 to 4.
    std::optional<int> connections;
    std::optional<bool> deleteAfterUpload;
    // Say what would be staged, deleted and sent; touch nothing.
    bool dryRun = false;
    // Errors only on standard error.
    bool quiet = false;
    // One JSON object per event on standard output.
    bool json = false;
    // The SHA-256 fingerprint of a certificate to trust, as typed.
    QString trustFingerprint;
    // Plain FTP with a server that offers no TLS, for this run.
    bool allowPlain = false;
};

// How a run without a window ends, for the script that started it.
namespace exitstatus {
inline constexpr int Done = 0;        // every file staged, sent or skipped unchanged
inline constexpr int NotAll = 1;      // some were not; their names were listed
inline constexpr int Refused = 2;     // the command line, the settings or the server's certificate
inline constexpr int Interrupted = 130; // Ctrl+C: 128 + SIGINT
} // namespace exitstatus

} // namespace vurn
