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

    // Whether texts sealed now open in a later run: a key is at hand and "vault.key" holds it.
    // False while the key serves this run only (protection failed or hung) or none can be had.
    static bool keySaved();
    // Whether the key this run has taken serves this run only (no key is taken for asking). The
    // account's files are then held in memory, so the next run finds them on disk exactly as the
    // last run with a saved key left them. Every write of the account seals a protected file first.
    static bool keyForThisRunOnly();

    // Drops the key and the texts held in memory (tests, and a changed data folder).
    static void forget();
    // How long one data-protection child may run (30 s; tests shorten it).
    static int childLimitMs;
};

// Where a protected text went.
enum class Kept {
    OnDisk,     // sealed and written
    ForThisRun, // the key serves this run only: held in memory, the file on disk left as it was
    No,         // no key could be had, or the write failed: nothing stored
};

// Seals and writes a protected file. Never stored in the clear; never fails (see the result).
Kept writeProtected(const QString &name, const QString &text);
// The text this run holds in memory for a data file, if any ("" for one deleted for this run only).
std::optional<QString> heldForRun(const QString &name);
// Whether the data file is deleted for this run only (still on disk for a later run).
bool heldGone(const QString &name);
// Holds a text, or a deletion, for this run only; the file on disk is left as it is.
void holdForRun(const QString &name, const QString &text);
void holdGoneForRun(const QString &name);
// Forgets what this run holds for a data file (its file on disk counts again).
void dropHeld(const QString &name);

} // namespace kestro
