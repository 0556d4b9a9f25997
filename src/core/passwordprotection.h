// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vurn {

// The member password is kept at rest only in a protected form that the same
// user on the same machine can open: libsodium's secretbox under a key made of
// a random per-user key file and the machine's identity.
//
// Stored form: "vurnpw:2:" followed by base64 of nonce and ciphertext; the
// text inside the box is padded to a multiple of 32 bytes, so the stored
// length does not tell the password's length. Form 1 ("vurnpw:1:", no
// padding) is still opened; the next save writes form 2.
namespace passwordprotection {

inline constexpr char Prefix[] = "vurnpw:2:";
inline constexpr char LegacyPrefix[] = "vurnpw:1:";
inline constexpr int PaddingBlock = 32;

QString keyFilePath();

bool isProtected(const QString &stored);

// The protected form, or why no key could be had.
Result<QString> protect(const QString &password);

// A value without a prefix is a password stored in the clear by an earlier
// release and comes back unchanged. A protected value that cannot be opened
// (key lost or damaged, other machine, damaged text) gives the reason.
Result<QString> unprotect(const QString &stored);

// A key file that is not a regular file of the right size, owned by the user
// and readable by the user alone is not trusted: it is renamed out of the way
// and a fresh key takes its place. Gives what was done, in the user's words,
// or the empty text when the key file is absent or sound.
Result<QString> setAsideUntrustedKey();

// A key of 32 bytes for another secret of the same user on the same
// machine, made like the password's from the key file and the machine's
// identity and named by purpose, so that one key tells nothing of another.
// Makes the key file where there is none; a new key file gives new keys.
Result<QByteArray> derivedKey(QByteArrayView purpose);

} // namespace passwordprotection
} // namespace vurn
