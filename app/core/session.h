// Bringing this computer into an account: e-mail sign-in, QR sign-in, password reset.
#pragma once

#include <QString>

namespace kestro {

class Session {
public:
    // "WIN-" + host name, characters outside [A-Za-z0-9._ -] replaced by "-", at most 40.
    static QString deviceName();
    static QString deviceNameFor(const QString &hostName);
};

} // namespace kestro
