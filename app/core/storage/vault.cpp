/*
 * Seals and opens texts with AES-256-GCM under one 32-byte key, and keeps a protected text in
 * memory instead of on disk when that key cannot be saved. The key is taken on first need: from
 * memory, else from "vault.key" by way of a PowerShell child that calls the Windows data
 * protection, else newly drawn. Taking it also settles g_runOnly, which decides between disk and
 * memory, so writeProtected() asks for the key before it looks at that flag. What is held for the
 * run is tracked by file name, apart from the files on disk, until it is dropped or the vault
 * forgets it.
 */
#include "core/storage/vault.h"
#include "core/storage/write_gate.h"

#include "core/storage/datafiles.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace kestro {

namespace {

// A sealed text grows by 28 bytes before Base64: a 5-byte text becomes 12 + 5 + 16 = 33 bytes,
// which is 44 characters after the prefix.
constexpr int kNonce = 12;
constexpr int kTag = 16;
constexpr int kKey = 32;
// Both the mark isSealed() looks for and the part decrypt() cuts off; with another value, texts
// already on disk no longer count as sealed.
const QString kPrefix = QStringLiteral("KSE1:");
const QString kDpapi = QStringLiteral("dpapi:");

// LocalMachine ties the result to this computer rather than to one user account. The $null is the
// optional entropy, which has to be the same in both scripts.
const char *kProtectScript =
    "Add-Type -AssemblyName System.Security;[Convert]::ToBase64String([Security.Cryptography.ProtectedData]::"
    "Protect([Convert]::FromBase64String($env:KS_IN),$null,'LocalMachine'))";
const char *kUnprotectScript =
    "Add-Type -AssemblyName System.Security;[Convert]::ToBase64String([Security.Cryptography.ProtectedData]::"
    "Unprotect([Convert]::FromBase64String($env:KS_IN),$null,'LocalMachine'))";

// Empty until key() succeeds; a size of kKey is the test for a key being at hand.
QByteArray g_key; // kept for the run once read or made
bool g_runOnly = false; // g_key is not in "vault.key": texts sealed under it die with the run
// Protected texts written while the key serves this run only. They never reach the disk, so the
// files there stay readable by a later run that has the saved key again.
QHash<QString, QString> g_held;
// Data files deleted for this run only: on disk they stay for a later run.
QSet<QString> g_gone;

// Frees the context on every way out, the throw in encrypt() and the early returns in decrypt()
// included. A failed allocation leaves ctx null, which the users test first.
struct CipherCtx {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Without the abort flag Qt skips characters that are not Base64 and decodes the rest. Empty text
// decodes to an empty array, not to nullopt, so callers check the size themselves.
std::optional<QByteArray> strictBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

ProcessResult runPowershell(const char *script, const QString &input)
{
    ProcessOptions options;
    options.timeoutMs = Vault::childLimitMs;
    addEnv(options, QStringLiteral("KS_IN"), input);
    return runProcessSync(systemProgram(QStringLiteral("powershell")),
                          {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
                           QString::fromLatin1(script)},
                          options);
}

} // namespace

int Vault::childLimitMs = 30000;

bool Vault::isSealed(const QString &text)
{
    return text.startsWith(kPrefix);
}

// The name goes in as authenticated data and is not stored: a text sealed as "a" does not open as
// "b", so a renamed data file no longer opens. The nonce is drawn anew for each call, since GCM
// must not use one twice under the same key.
QString Vault::encrypt(const QString &name, const QString &plain)
{
    const QByteArray k = key();
    const QByteArray data = plain.toUtf8();
    const QByteArray aad = name.toUtf8();
    QByteArray nonce(kNonce, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonce) != 1)
        throw std::runtime_error("no random source");
    QByteArray out(data.size(), Qt::Uninitialized);
    QByteArray tag(kTag, Qt::Uninitialized);
    CipherCtx c;
    int len = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    // The order matters: cipher, nonce length, then key and nonce, then the name (null output, so
    // it is only authenticated), then the text. The tag exists only after the final step.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1
        || EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(k.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData()))
               != 1
        || EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()),
                             static_cast<int>(aad.size()))
               != 1
        || EVP_EncryptUpdate(c.ctx, o, &len, reinterpret_cast<const unsigned char *>(data.constData()),
                             static_cast<int>(data.size()))
               != 1
        || EVP_EncryptFinal_ex(c.ctx, o + len, &len) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag.data()) != 1)
        throw std::runtime_error("encryption failed");
    return kPrefix + QString::fromLatin1((nonce + out + tag).toBase64());
}

std::optional<QString> Vault::decrypt(const QString &name, const QString &sealed)
{
    try {
        if (!isSealed(sealed))
            return std::nullopt;
        const auto raw = strictBase64(sealed.mid(kPrefix.size()).trimmed());
        // 28 bytes is the shortest valid input, an empty text with its nonce and tag; 27 bytes are
        // refused.
        if (!raw || raw->size() < kNonce + kTag)
            return std::nullopt;
        const QByteArray k = key();
        const QByteArray nonce = raw->left(kNonce);
        QByteArray tag = raw->right(kTag);
        const QByteArray cipher = raw->mid(kNonce, raw->size() - kNonce - kTag);
        const QByteArray aad = name.toUtf8();
        QByteArray out(cipher.size(), Qt::Uninitialized);
        CipherCtx c;
        int len = 0;
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        // The tag is set before the final step, which does the comparison. Until that returns 1,
        // out holds unverified bytes and must not be used.
        if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
            || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1
            || EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(k.constData()),
                                  reinterpret_cast<const unsigned char *>(nonce.constData()))
                   != 1
            || EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(aad.constData()),
                                 static_cast<int>(aad.size()))
                   != 1
            || EVP_DecryptUpdate(c.ctx, o, &len, reinterpret_cast<const unsigned char *>(cipher.constData()),
                                 static_cast<int>(cipher.size()))
                   != 1
            || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1
            || EVP_DecryptFinal_ex(c.ctx, o + len, &len) != 1)
            return std::nullopt;
        // Stateless makes a sequence cut off at the end count as an error. decode() works lazily,
        // so the conversion to QString has to come before hasError().
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(out);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray Vault::key()
{
    // Once taken, the key stays until forget(): a key for this run only is not exchanged even if
    // data protection works again later.
    if (g_key.size() == kKey)
        return g_key;
    const QString path = dataPath(QStringLiteral("vault.key"));
    const ReadResult read = readKey(path);
    if (read.state == KeyFile::Key) {
        g_key = read.key;
        g_runOnly = false;
        return g_key;
    }
    QByteArray fresh(kKey, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(fresh.data()), kKey) != 1)
        throw std::runtime_error("no random source");
    if (read.state == KeyFile::Unreadable) {
        // The protected key may still be good: keep its file and use a key for this run only.
        g_key = fresh;
        g_runOnly = true;
        return g_key;
    }
    if (!QDir().mkpath(dataDir()))
        throw std::runtime_error("data folder not writable");
    // No data protection: the key is never written in the clear; it serves this run only.
    g_runOnly = !saveKey(path, fresh);
    // Set after saveKey() has returned: if the write throws, no key is taken and the next call
    // starts over.
    g_key = fresh;
    return g_key;
}

Vault::ReadResult Vault::readKey(const QString &path)
{
    ReadResult result;
    const auto text = readTextFile(path);
    if (!text) {
        result.state = QFile::exists(path) ? KeyFile::Unusable : KeyFile::Missing;
        return result;
    }
    const QString trimmed = text->trimmed();
    if (trimmed.startsWith(kDpapi)) {
        QByteArray out;
        // Only Unavailable becomes Unreadable, the state in which key() leaves the file alone;
        // after Refused it draws a new key and saves it in the file's place.
        switch (unprotect(trimmed.mid(kDpapi.size()), &out)) {
        case Unprotect::Ok:
            result.state = KeyFile::Key;
            result.key = out;
            break;
        case Unprotect::Unavailable:
            result.state = KeyFile::Unreadable;
            break;
        case Unprotect::Refused:
            result.state = KeyFile::Unusable;
            break;
        }
        return result;
    }
    // A plain key written by an older build.
    const auto raw = strictBase64(trimmed);
    if (raw && raw->size() == kKey) {
        result.state = KeyFile::Key;
        result.key = *raw;
    } else {
        result.state = KeyFile::Unusable;
    }
    return result;
}

// key() tells the two failures apart: false gives a key for this run only, an exception gives no
// key at all.
bool Vault::saveKey(const QString &path, const QByteArray &key)
{
    const Protected p = protect(key);
    if (!p.ok)
        return false;
    writeAtomic(path, p.text); // failures reach the caller
    return true;
}

Vault::Protected Vault::protect(const QByteArray &key)
{
    const ProcessResult r = runPowershell(kProtectScript, QString::fromLatin1(key.toBase64()));
    Protected p;
    const QString out = decodeOutput(r.out).trimmed();
    // Empty output passes the Base64 check, hence the separate test for it.
    if (r.exitCode != 0 || r.timedOut || !strictBase64(out) || strictBase64(out)->isEmpty())
        return p;
    // Only a protected key that opens again is worth its file: anything else would lose every
    // sealed text at the next start.
    QByteArray back;
    if (unprotect(out, &back) != Unprotect::Ok || back != key)
        return p;
    p.ok = true;
    p.text = kDpapi + out;
    return p;
}

// Writes to out only on Ok. A script that ends with code 1 gives Refused, while one stopped at the
// time limit gives Unavailable.
Vault::Unprotect Vault::unprotect(const QString &text, QByteArray *out)
{
    const ProcessResult r = runPowershell(kUnprotectScript, text);
    // Not run, cut off or crashed (-1): the program said nothing about the key, which may still open.
    if (!r.started || r.timedOut || r.exitCode == -1)
        return Unprotect::Unavailable;
    if (r.exitCode != 0)
        return Unprotect::Refused;
    const auto raw = strictBase64(decodeOutput(r.out).trimmed());
    if (!raw || raw->size() != kKey)
        return Unprotect::Refused;
    *out = *raw;
    return Unprotect::Ok;
}

// Takes the key if none is at hand, so the call may start child processes and write "vault.key".
bool Vault::keySaved()
{
    try {
        key();
    } catch (...) {
        return false;
    }
    return !g_runOnly;
}

bool Vault::keyForThisRunOnly()
{
    return g_key.size() == kKey && g_runOnly;
}

void Vault::forget()
{
    g_key.clear();
    g_runOnly = false;
    g_held.clear();
    g_gone.clear();
}

// nullopt sends the caller to the file on disk. An empty string can be a deletion or a held empty
// text; heldGone() tells which.
std::optional<QString> heldForRun(const QString &name)
{
    if (g_gone.contains(name))
        return QString();
    const auto it = g_held.constFind(name);
    if (it == g_held.constEnd())
        return std::nullopt;
    return *it;
}

bool heldGone(const QString &name)
{
    return g_gone.contains(name);
}

void dropHeld(const QString &name)
{
    g_held.remove(name);
    g_gone.remove(name);
}

// Here and in holdGoneForRun() the name leaves the other container, so it is never both held and
// gone.
void holdForRun(const QString &name, const QString &text)
{
    g_gone.remove(name);
    g_held.insert(name, text);
}

void holdGoneForRun(const QString &name)
{
    g_held.remove(name);
    g_gone.insert(name);
}

Kept writeProtected(const QString &name, const QString &text)
{
    try {
        Vault::key();
    } catch (...) {
        return Kept::No; // never stored in the clear
    }
    if (g_runOnly) {
        holdForRun(name, text);
        return Kept::ForThisRun;
    }
    // If sealing or writing throws, whatever was held for the name stays as it was.
    try {
        writeAtomic(dataPath(name), Vault::encrypt(name, text));
    } catch (...) {
        return Kept::No;
    }
    // Anything still held would hide the newly written file from heldForRun() callers.
    dropHeld(name);
    return Kept::OnDisk;
}

} // namespace kestro
