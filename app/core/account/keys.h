// The device key: an X25519 key pair made by the client; its public half identifies this computer
// to the service.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestro {

struct DeviceKey {
    QString privateKey; // standard Base64 (with padding) of the 32 private bytes
    QString publicKey;  // the same of the derived public key

    bool operator==(const DeviceKey &) const = default;

    // The stored key ("devkey", or the older "wgkey" moved over), or none.
    static std::optional<DeviceKey> stored();
    // The stored key unless fresh is set or none is stored; else a new one (not saved).
    static DeviceKey load(bool fresh = false);
    // A new pair from 32 bytes of the secure random source.
    static DeviceKey generate();
    // The pair whose private key is exactly these bytes; none unless there are 32 of them.
    static std::optional<DeviceKey> fromSeed(const QByteArray &seed);
    // Parses a stored text: its first white-space-separated piece, strict Base64 of 32 bytes.
    static std::optional<DeviceKey> fromText(const QString &text);

    // Writes privateKey to "devkey" (protected). Only after the service accepted this key. Fails
    // with RYError when nothing could be stored (held for this run only counts as stored).
    void save() const;

    // QR sign-in with this key: a new sign-in code, then polls: false while it waits for approval,
    // true once signed in (the sign-in files stored). Both fail with RYError.
    QCoro::Task<QString> newQrCode() const;
    QCoro::Task<bool> enrollByQr(QString code) const;
};

} // namespace kestro
