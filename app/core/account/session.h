// Bringing this computer into an account: e-mail sign-in, QR sign-in, password reset.
#pragma once

#include "core/storage/settings.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace kestro {

class Session {
public:
    // "WIN-" + host name, characters outside [A-Za-z0-9._ -] replaced by "-", at most 40.
    static QString deviceName();
    static QString deviceNameFor(const QString &hostName);

    // E-mail sign-in: completes when signed in; fails with DeviceFull, LoginCredentialError or
    // RYError. unbind names a device the service signs out to make room ("" for none).
    static QCoro::Task<> loginRequest(QString user, QString password,
                                      std::function<void(const QString &)> progress, QString unbind);
};

// Stores the sign-in token (protected). Fails with RYError when it could not be stored at all, as a
// sign-in does: a caller must not report success for a token the next start will not have.
void saveToken(const QString &token);
// Password reset: the mailed code (gives the service's message) and the new password.
QCoro::Task<QString> requestResetCode(QString email);
QCoro::Task<> resetPassword(QString email, QString code, QString password);

} // namespace kestro
