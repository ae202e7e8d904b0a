/*
 * Builds the device name that sign-in requests send.
 */
#include "core/account/session.h"

#include <QSysInfo>

namespace kestro {

QString Session::deviceNameFor(const QString &hostName)
{
    QString name = QStringLiteral("WIN-") + hostName;
    // Replaces one UTF-16 unit at a time, keeping the length: "Bü#1" gives "WIN-B--1". The cut to
    // 40 includes the prefix.
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == ' ' || u == '-';
        if (!allowed)
            c = QLatin1Char('-');
    }
    return name.left(40);
}

QString Session::deviceName()
{
    return deviceNameFor(QSysInfo::machineHostName());
}

} // namespace kestro
