// The vault: AES-256-GCM texts ("KSE1:" + Base64 of nonce, ciphertext, tag) under one machine key,
// the key kept in "vault.key" protected by the system's data-protection service.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestro {

class Vault {
public:
    // Throws when no key can be had.
    static QString encrypt(const QString &name, const QString &plain);
    // nullopt on any failure (bad Base64, short data, wrong tag, other name, no key).
    static std::optional<QString> decrypt(const QString &name, const QString &sealed);
    static bool isSealed(const QString &text);

    // The 32-byte key: from memory, from "vault.key", or newly drawn and saved.
    static QByteArray key();

    enum class KeyFile { Missing, Key, Unusable, Unreadable };
    struct ReadResult {
        KeyFile state = KeyFile::Missing;
        QByteArray key; // 32 bytes when state == Key
    };
    // Reads a key file. Unreadable: the data-protection program could not run or timed out, so the
    // file must be kept for a later run; Unusable: anything else that gives no 32-byte key.
    static ReadResult readKey(const QString &path);
    // Protects and saves the key. Returns false (and writes nothing) when protection is unavailable.
    static bool saveKey(const QString &path, const QByteArray &key);

    struct Protected {
        bool ok = false;
        QString text; // "dpapi:" + Base64 of the protected key
    };
    static Protected protect(const QByteArray &key);
    enum class Unprotect { Ok, Refused, Unavailable };
    static Unprotect unprotect(const QString &text, QByteArray *out);

    // Drops the key held in memory (tests, and a changed data folder).
    static void forget();
    // How long one data-protection child may run (30 s; tests shorten it).
    static int childLimitMs;
};

// Encrypts and writes a protected file. Nothing is written when encryption fails; write failures
// are ignored.
void writeProtected(const QString &name, const QString &text);

} // namespace kestro
