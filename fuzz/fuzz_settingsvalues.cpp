// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the readers of stored setting values: the toggle text, the pattern
// list and the protected password form.
//
// Input: byte 0 picks the reader, the rest is the stored text (UTF-8), or for
// the damaged password a list of (place, new byte) pairs applied to a
// protected form made at start.

#include "core/passwordprotection.h"
#include "core/valueforms.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vurn;

namespace {

const QString knownPassword = QStringLiteral("s3cr\u00e9t \U0001F511");
QString knownProtected;
QByteArray knownBox;
QByteArray dataHome;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void removeDataHome()
{
    QDir(QString::fromLocal8Bit(dataHome)).removeRecursively();
}

void checkToggle(const QString &text)
{
    // On exactly when the leading number, blanks and one sign skipped, has a
    // digit other than 0 before anything that ends a number.
    static const QRegularExpression on(
        QStringLiteral("^[ \\t\\r\\n]*(?:[-+][ \\t\\r\\n]*)?0*(?:\\.0*)?[1-9]"));
    require(decodeToggle(text) == on.match(text).hasMatch(), "toggle reading disagrees");
    require(decodeToggle(encodeToggle(decodeToggle(text))) == decodeToggle(text), "toggle does not round-trip");
}

void checkPatternList(const QString &text)
{
    const QStringList patterns = splitPatternList(text);
    const QString joined = joinPatternList(patterns);
    require(joined == text.left(text.lastIndexOf(u';') + 1), "joined list is not the text up to its last \";\"");
    require(patterns.size() == text.count(u';'), "one pattern per \";\" expected");
    for (const QString &p : patterns)
        require(!p.contains(u';'), "\";\" inside a pattern");
    require(splitPatternList(joined) == patterns, "split list does not round-trip");
}

void checkUnprotect(const QString &text)
{
    const auto opened = passwordprotection::unprotect(text);
    if (!passwordprotection::isProtected(text)) {
        require(opened == text, "a clear value did not come back unchanged");
        return;
    }
    if (opened) {
        // Only the real box can open; any other text that opens must decode to it.
        const auto decoded = QByteArray::fromBase64Encoding(
            text.mid(qsizetype(sizeof(passwordprotection::Prefix) - 1)).toLatin1(),
            QByteArray::AbortOnBase64DecodingErrors);
        require(decoded && *decoded == knownBox, "a box that was never made opened");
        require(*opened == knownPassword, "the box opened to another password");
    }
}

void checkDamaged(const uint8_t *data, size_t size)
{
    QString damaged = knownProtected;
    const qsizetype prefix = qsizetype(sizeof(passwordprotection::Prefix) - 1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const qsizetype at = prefix + qsizetype(data[i]) % (damaged.size() - prefix + 1);
        const QChar c = QChar(char16_t(data[i + 1]));
        if (at == damaged.size())
            damaged.append(c);
        else if (data[i + 1] == 0)
            damaged.remove(at, 1);
        else
            damaged[at] = c;
    }
    checkUnprotect(damaged);
}

void checkRoundTrip(const QString &password)
{
    const auto stored = passwordprotection::protect(password);
    require(stored.has_value(), "no protected form could be made");
    require(passwordprotection::isProtected(*stored), "protected form lacks its prefix");
    require(passwordprotection::unprotect(*stored) == password, "protected password does not open again");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The key file is made in a folder of this run's own, never the user's.
    char folder[] = "/tmp/vurn-fuzz-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    dataHome = folder;
    ::setenv("XDG_DATA_HOME", folder, 1);
    std::atexit(removeDataHome);
    const auto stored = passwordprotection::protect(knownPassword);
    require(stored.has_value(), "no protected form could be made");
    knownProtected = *stored;
    knownBox = QByteArray::fromBase64(
        knownProtected.mid(qsizetype(sizeof(passwordprotection::Prefix) - 1)).toLatin1());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0:
        checkToggle(text);
        break;
    case 1:
        checkPatternList(text);
        break;
    case 2:
        checkUnprotect(text);
        checkUnprotect(QLatin1StringView(passwordprotection::Prefix) + text);
        break;
    case 3:
        checkDamaged(data + 1, size - 1);
        break;
    case 4:
        if (size < 256)
            checkRoundTrip(text);
        break;
    }
    return 0;
}
