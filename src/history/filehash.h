// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vurn {

// Which digest of a file's content the upload record holds for it. The
// record only tells whether a file the user staged is the one sent before,
// which needs no defence against someone forging a file to match: a fast
// non-cryptographic digest does, as file synchronisers use one for the same
// job. The numbers are those the record stores.
enum class ContentDigest {
    // BLAKE2b of 32 bytes, which records of the earlier form hold. About
    // 0.8 GB/s: slower than a transfer on loopback.
    Blake2b256 = 1,
    // XXH3 of 128 bits, at the speed of memory.
    Xxh3_128 = 2,
};

// What the record writes for every file it records.
inline constexpr ContentDigest CurrentDigest = ContentDigest::Xxh3_128;

// The digest that a stored number names; none for a number of a form this
// program does not know, whose rows then count as changed.
std::optional<ContentDigest> contentDigestFrom(int stored);
// How many bytes a digest of the kind has.
int digestBytes(ContentDigest digest);

// Of everything from the start of the open file, whatever its offset.
Result<QByteArray> hashOpenFile(int fd, const QString &pathForMessages, ContentDigest digest = CurrentDigest);
// Of the regular file at path, opened as a file to be sent is: never
// blocking, and never through a link out of its folder.
Result<QByteArray> hashFile(const QString &path, ContentDigest digest = CurrentDigest);

} // namespace vurn
