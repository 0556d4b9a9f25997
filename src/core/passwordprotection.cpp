#include "core/passwordprotection.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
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

bool sodiumReady()
{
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

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::optional<QByteArray> readKeyFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray key = f.read(KeyBytes + 1);
    if (key.size() != KeyBytes)
        return std::nullopt;
    return key;
}

// Makes the key file if there is none. The new key is written to a private
// temporary file and linked into place, so a reader never sees half a key and
// two processes starting together end up with the same one.
std::optional<QByteArray> loadOrCreateKeyFile(bool create, QString *error)
{
    const QString path = keyFilePath();
    if (auto key = readKeyFile(path))
        return key;
    if (!create)
        return std::nullopt;

    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("the folder %1 cannot be created").arg(folder);
        return std::nullopt;
    }
    QByteArray tmpl = QFile::encodeName(folder + QStringLiteral("/.key-XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(folder, errnoText());
        return std::nullopt;
    }
    QByteArray key(KeyBytes, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
              && ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size()
              && ::fsync(fd) == 0;
    QString failure = ok ? QString() : errnoText();
    ::close(fd);
    if (ok && ::link(tmpl.constData(), QFile::encodeName(path).constData()) != 0) {
        if (errno != EEXIST) {
            ok = false;
            failure = errnoText();
        }
    }
    ::unlink(tmpl.constData());
    if (!ok) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, failure);
        return std::nullopt;
    }
    // Whoever linked first won; everybody uses that key.
    auto stored = readKeyFile(path);
    if (!stored && error)
        *error = QStringLiteral("%1 cannot be read").arg(path);
    return stored;
}

std::optional<QByteArray> secretKey(bool create, QString *error)
{
    if (!sodiumReady()) {
        if (error)
            *error = QStringLiteral("the cryptography library could not start");
        return std::nullopt;
    }
    const auto fileKey = loadOrCreateKeyFile(create, error);
    if (!fileKey)
        return std::nullopt;
    // The machine's identity goes into the key, so a home folder copied to
    // another machine cannot open the password.
    const QByteArray context = QByteArrayLiteral("vurn password key\n") + machineIdentity();
    QByteArray key(KeyBytes, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(key.data()), static_cast<size_t>(key.size()),
                       reinterpret_cast<const unsigned char *>(context.constData()),
                       static_cast<unsigned long long>(context.size()),
                       reinterpret_cast<const unsigned char *>(fileKey->constData()),
                       static_cast<size_t>(fileKey->size()));
    return key;
}

} // namespace

QString keyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/vurn/key");
}

bool isProtected(const QString &stored)
{
    return stored.startsWith(QLatin1StringView(Prefix));
}

std::optional<QString> protect(const QString &password, QString *error)
{
    const auto key = secretKey(true, error);
    if (!key)
        return std::nullopt;
    const QByteArray plain = password.toUtf8();
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                   Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key->constData()));
    return QLatin1StringView(Prefix) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> unprotect(const QString &stored)
{
    if (!isProtected(stored))
        return stored;
    const QByteArray encoded = stored.mid(qsizetype(sizeof(Prefix) - 1)).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &box = *decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (box.size() < overhead)
        return std::nullopt;
    const auto key = secretKey(false, nullptr);
    if (!key)
        return std::nullopt;
    QByteArray plain(box.size() - overhead, Qt::Uninitialized);
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES),
                                   nonce, reinterpret_cast<const unsigned char *>(key->constData()))
        != 0)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(plain);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

} // namespace vurn::passwordprotection
