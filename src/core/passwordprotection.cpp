// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/passwordprotection.h"

#include "core/privatefolder.h"
#include "core/programfolders.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vurn::passwordprotection {

namespace {

constexpr qsizetype KeyBytes = crypto_secretbox_KEYBYTES;

QString tr(const char *text)
{
    return QCoreApplication::translate("vurn::passwordprotection", text);
}

bool sodiumReady()
{
    // Run once, at the first call. sodium_init gives 0 on success and 1 when the library was set
    // up already, so only a negative result means failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray machineIdentity()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray id = f.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

// The default argument is evaluated where the function is called, so it takes errno as it stands
// at that moment.
QString errnoText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Why a key file is not to be trusted, or the empty text when it is. Links
// are not followed: a link could put someone else's file in the key's place.
QString untrustedBecause(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return tr("it is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return tr("it is not a regular file");
    if (st.st_uid != ::geteuid())
        return tr("it belongs to another user");
    // A single group or other bit is enough to refuse the file: mode 0600 passes, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return tr("other users may read or change it");
    if (st.st_size != KeyBytes)
        return tr("it holds %1 bytes instead of %2").arg(st.st_size).arg(KeyBytes);
    return {};
}

enum class KeyFile { Absent, Sound, Untrusted };

// Looks at the path itself with lstat, so a link is seen as a link. The reason in `why` is set for
// Untrusted; for Sound it is empty, and for Absent it is left untouched.
KeyFile inspect(const QString &path, QString *why)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // A missing folder, or a file where the folder should be, leaves
        // nothing to set aside; making the key then says what is wrong.
        if (errno == ENOENT || errno == ENOTDIR)
            return KeyFile::Absent;
        *why = errnoText();
        return KeyFile::Untrusted;
    }
    *why = untrustedBecause(st);
    return why->isEmpty() ? KeyFile::Sound : KeyFile::Untrusted;
}

Result<QByteArray> readKeyFile(const QString &path)
{
    // O_NOFOLLOW makes the open fail if the last part of the path is a link. O_NONBLOCK keeps it
    // from hanging on a named pipe, which the check on the descriptor then turns down.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(tr("the key file %1 cannot be read: %2").arg(native(path), errnoText()));
    // Checked again on what was opened, in case the file changed in between.
    struct stat st {};
    const QString why = ::fstat(fd, &st) != 0 ? errnoText() : untrustedBecause(st);
    if (!why.isEmpty()) {
        ::close(fd);
        return failure(tr("the key file %1 cannot be used: %2").arg(native(path), why));
    }
    QByteArray key(KeyBytes, Qt::Uninitialized);
    const ssize_t got = ::read(fd, key.data(), size_t(KeyBytes));
    ::close(fd);
    if (got != KeyBytes)
        return failure(tr("the key file %1 cannot be read").arg(native(path)));
    return key;
}

// Returns the new path. The first name tried ends in .untrusted- and the time; if that is taken,
// as by a file set aside in the same second, -1, -2 and so on up to -999 are added.
Result<QString> setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 0; n < 1000; ++n) {
        const QString aside = n == 0 ? QStringLiteral("%1.untrusted-%2").arg(path, stamp)
                                     : QStringLiteral("%1.untrusted-%2-%3").arg(path, stamp).arg(n);
        // link-and-unlink would not move a folder; rename does, and
        // renameat2's no-replace keeps an earlier set-aside file.
        if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                        QFile::encodeName(aside).constData(), RENAME_NOREPLACE)
            == 0)
            return aside;
        // Only a name already taken is worth another try; a different error would meet the next
        // name too.
        if (errno != EEXIST)
            return failure(tr("the untrusted key file %1 cannot be moved aside: %2").arg(native(path), errnoText()));
    }
    return failure(tr("the untrusted key file %1 cannot be moved aside").arg(native(path)));
}

// Makes the key file if there is none. The new key is written to a private
// temporary file and linked into place, so a reader never sees half a key and
// two processes starting together end up with the same one.
Result<QByteArray> createKeyFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (const Status made = makePrivateFolder(folder); !made)
        return tl::unexpected(made.error());
    // mkstemp fills in the X's in this very buffer, which then names the file for link and unlink.
    // It lies in the key's own folder because a hard link cannot cross file systems.
    QByteArray tmpl = QFile::encodeName(folder + QStringLiteral("/.key-XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return failure(QStringLiteral("%1: %2").arg(native(folder), errnoText()));
    QByteArray key(KeyBytes, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    // The steps run in this order and stop at the first that fails. Mode 0600 satisfies
    // untrustedBecause(), and fsync puts the bytes on disk before the link gives them their final
    // name.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
              && ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size() && ::fsync(fd) == 0;
    QString reason = ok ? QString() : errnoText();
    ::close(fd);
    // link never replaces an existing file. EEXIST means another process got there first, which
    // counts as success: the key made here is dropped and the other one is read below.
    if (ok && ::link(tmpl.constData(), QFile::encodeName(path).constData()) != 0 && errno != EEXIST) {
        ok = false;
        reason = errnoText();
    }
    ::unlink(tmpl.constData());
    sodium_memzero(key.data(), size_t(key.size()));
    if (!ok)
        return failure(QStringLiteral("%1: %2").arg(native(path), reason));
    // Whoever linked first won; everybody uses that key.
    return readKeyFile(path);
}

Result<QByteArray> fileKey(bool create)
{
    const QString path = keyFilePath();
    QString why;
    switch (inspect(path, &why)) {
    case KeyFile::Sound:
        return readKeyFile(path);
    case KeyFile::Untrusted:
        // The old file has to be out of the way first, or createKeyFile() would meet EEXIST and
        // try to read it back.
        if (const auto aside = setAside(path); !aside)
            return tl::unexpected(aside.error());
        return createKeyFile(path);
    case KeyFile::Absent:
        break;
    }
    // protect() may make a missing key, unprotect() may not: a fresh key could not open a password
    // sealed with the lost one.
    if (!create)
        return failure(tr("the key file %1 is missing").arg(native(path)));
    return createKeyFile(path);
}

// A key for one use, named by purpose: a key made for one use tells nothing
// of the key for another.
Result<QByteArray> keyFor(QByteArrayView purpose, bool create)
{
    if (!sodiumReady())
        return failure(tr("the cryptography library could not start"));
    const auto key = fileKey(create);
    if (!key)
        return key;
    // The machine's identity goes into the key, so a home folder copied to
    // another machine cannot open the password.
    const QByteArray context = purpose.toByteArray() + '\n' + machineIdentity();
    QByteArray secret(KeyBytes, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(secret.data()), static_cast<size_t>(secret.size()),
                       reinterpret_cast<const unsigned char *>(context.constData()),
                       static_cast<unsigned long long>(context.size()),
                       reinterpret_cast<const unsigned char *>(key->constData()), static_cast<size_t>(key->size()));
    return secret;
}

Result<QByteArray> secretKey(bool create)
{
    return keyFor("vurn password key", create);
}

} // namespace

Result<QByteArray> derivedKey(QByteArrayView purpose)
{
    return keyFor(purpose, true);
}

QString keyFilePath()
{
    return keyFolder() + QStringLiteral("/key");
}

bool isProtected(const QString &stored)
{
    return stored.startsWith(QLatin1StringView(Prefix)) || stored.startsWith(QLatin1StringView(LegacyPrefix));
}

Result<QString> setAsideUntrustedKey()
{
    const QString path = keyFilePath();
    QString why;
    // An absent or sound key needs nothing done here, and the empty text tells the caller so.
    if (inspect(path, &why) != KeyFile::Untrusted)
        return QString();
    const auto aside = setAside(path);
    if (!aside)
        return aside;
    if (const auto made = createKeyFile(path); !made)
        return tl::unexpected(made.error());
    return tr("the key file %1 could not be trusted (%2); it was moved to %3 and a new key was made")
        .arg(native(path), why, native(*aside));
}

Result<QString> protect(const QString &password)
{
    const auto key = secretKey(true);
    if (!key)
        return tl::unexpected(key.error());
    const QByteArray text = password.toUtf8();
    // ISO/IEC 7816-4 padding always adds at least one byte, so the padded
    // length is the next multiple of the block above the text's length.
    QByteArray plain(text.size() + PaddingBlock, Qt::Uninitialized);
    std::memcpy(plain.data(), text.constData(), size_t(text.size()));
    size_t paddedSize = 0;
    // A text of exactly PaddingBlock bytes is padded to twice that, which just fills the buffer;
    // an empty one takes a single block.
    if (sodium_pad(&paddedSize, reinterpret_cast<unsigned char *>(plain.data()), size_t(text.size()),
                   PaddingBlock, size_t(plain.size()))
        != 0)
        return failure(tr("the password could not be padded"));
    plain.truncate(qsizetype(paddedSize));

    // The box is laid out as nonce, MAC, ciphertext. crypto_secretbox_easy writes the last two
    // together, and the nonce is stored in clear because unprotect() needs the same one to open
    // the box.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    // A fresh nonce for each call, as one must not be used twice with the same key. Protecting the
    // same password again therefore gives a different text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key->constData()));
    sodium_memzero(plain.data(), size_t(plain.size()));
    return QLatin1StringView(Prefix) + QString::fromLatin1(box.toBase64());
}

Result<QString> unprotect(const QString &stored)
{
    // Text with neither prefix counts as stored unprotected and comes back unchanged.
    if (!isProtected(stored))
        return stored;
    // Boxes under Prefix carry padding; under LegacyPrefix the opened bytes are the text itself.
    const bool padded = stored.startsWith(QLatin1StringView(Prefix));
    // Prefixes of equal length let one offset cut off either; the 1 taken off below is the
    // terminating zero.
    static_assert(sizeof(Prefix) == sizeof(LegacyPrefix));
    const QString damaged = tr("the stored password is damaged");
    const QByteArray encoded = stored.mid(qsizetype(sizeof(Prefix) - 1)).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return failure(damaged);
    const QByteArray &box = *decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Without this check a short box would give the plain text a negative size. A box of just the
    // overhead passes, as it is an empty text under the legacy prefix.
    if (box.size() < overhead)
        return failure(damaged);
    const auto key = secretKey(false);
    if (!key)
        return tl::unexpected(key.error());
    QByteArray plain(box.size() - overhead, Qt::Uninitialized);
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    // The MAC is verified before the text is given out, so a wrong key and an altered box both end
    // here.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   reinterpret_cast<const unsigned char *>(key->constData()))
        != 0)
        return failure(tr("the key file %1 does not open the stored password (the key was replaced, or the "
                          "settings come from another machine)")
                           .arg(native(keyFilePath())));
    if (padded) {
        size_t textSize = 0;
        if (sodium_unpad(&textSize, reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()),
                         PaddingBlock)
            != 0)
            return failure(damaged);
        plain.truncate(qsizetype(textSize));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(plain);
    // Done before the error check, so that the bytes are wiped on both ways out.
    sodium_memzero(plain.data(), size_t(plain.size()));
    if (utf8.hasError())
        return failure(damaged);
    return text;
}

} // namespace vurn::passwordprotection
