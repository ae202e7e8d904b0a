/*
 * Makes, reads and stores the X25519 device key. Every key is built by fromSeed, which derives the
 * public half from the 32 private bytes, so the two halves always match. load() prefers the stored
 * key and otherwise generates one that exists only in memory until save() is called.
 */
#include "core/account/keys.h"

#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/vault.h"

#include <QRegularExpression>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace kestro {

namespace {

const QString kKeyFile = QStringLiteral("devkey");
const QString kOldKeyFile = QStringLiteral("wgkey");

QByteArray publicFor(const QByteArray &seed)
{
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                 reinterpret_cast<const unsigned char *>(seed.constData()),
                                                 static_cast<size_t>(seed.size()));
    if (!key)
        throw std::runtime_error("X25519 key rejected");
    QByteArray pub(32, '\0');
    // Passed in as the buffer's capacity and set by OpenSSL to the number of bytes written.
    size_t len = static_cast<size_t>(pub.size());
    const int ok = EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(pub.data()), &len);
    // Freed before the result is checked, so the throw below does not leak it.
    EVP_PKEY_free(key);
    if (ok != 1 || len != 32)
        throw std::runtime_error("X25519 public key not derived");
    return pub;
}

} // namespace

std::optional<DeviceKey> DeviceKey::fromSeed(const QByteArray &seed)
{
    if (seed.size() != 32)
        return std::nullopt;
    try {
        return DeviceKey{QString::fromLatin1(seed.toBase64()), QString::fromLatin1(publicFor(seed).toBase64())};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<DeviceKey> DeviceKey::fromText(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QString trimmed = text.trimmed();
    const qsizetype end = trimmed.indexOf(space);
    const QString piece = end < 0 ? trimmed : trimmed.left(end);
    // 32 bytes encode to 44 characters ending in "=". Qt's decoder accepts missing padding, so the
    // length is checked here.
    if (piece.isEmpty() || piece.size() % 4 != 0) // standard Base64 with its padding
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(piece.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return fromSeed(*decoded);
}

std::optional<DeviceKey> DeviceKey::stored()
{
    // The old file is consulted only when "devkey" reads back empty. Its text is used even if the
    // move does not succeed, and the next call then tries the move again.
    QString text = readData(kKeyFile);
    if (text.isEmpty()) {
        text = readData(kOldKeyFile);
        if (!text.isEmpty()) {
            // The old file goes only once the new one reads back: a protected write that could not
            // be encrypted writes nothing, and the key must not be lost with it.
            // Only once "devkey" is on disk: a key held for this run only would be gone with it.
            if (writeData(kKeyFile, text) && readData(kKeyFile) == text)
                deleteData(kOldKeyFile);
        }
    }
    return fromText(text);
}

DeviceKey DeviceKey::generate()
{
    for (;;) {
        QByteArray seed(32, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(seed.data()), 32) != 1)
            throw std::runtime_error("no secure random bytes");
        // fromSeed reports a rejected seed as none, and the loop then draws new bytes.
        if (auto key = fromSeed(seed))
            return *key;
    }
}

DeviceKey DeviceKey::load(bool fresh)
{
    if (!fresh) {
        // A stored text that does not parse counts as no key, so a new one is generated.
        if (auto key = stored())
            return *key;
    }
    return generate();
}

void DeviceKey::save() const
{
    if (writeProtected(kKeyFile, privateKey) == Kept::No)
        throw RYError(QString::fromUtf8(kNotSavedMessage));
}

} // namespace kestro
