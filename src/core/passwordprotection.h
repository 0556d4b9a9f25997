#pragma once

#include <QString>

#include <optional>

namespace vurn {

// The member password is kept at rest only in a protected form that the same
// user on the same machine can open: libsodium's secretbox under a key made of
// a random per-user key file and the machine's identity.
//
// Stored form: "vurnpw:1:" followed by base64 of nonce and ciphertext.
namespace passwordprotection {

inline constexpr char Prefix[] = "vurnpw:1:";

QString keyFilePath();

bool isProtected(const QString &stored);

// The protected form, or nothing when no key can be had (the reason is put in
// *error when given).
std::optional<QString> protect(const QString &password, QString *error = nullptr);

// A value without the prefix is a password stored in the clear by an earlier
// release and comes back unchanged. A protected value that cannot be opened
// (key lost, other machine, damaged text) gives nothing.
std::optional<QString> unprotect(const QString &stored);

} // namespace passwordprotection
} // namespace vurn
