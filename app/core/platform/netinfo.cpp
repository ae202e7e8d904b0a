/*
 * Lists the system's network interfaces behind an instance that setInstance() can replace.
 */
#include "core/platform/netinfo.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace kestro {

namespace {
NetInfo *g_netinfo = nullptr;
}

NetInfo &NetInfo::instance()
{
    // The replacement is not owned here: it must stay alive until another one or nullptr is set.
    if (g_netinfo)
        return *g_netinfo;
    static SystemNetInfo real;
    return real;
}

void NetInfo::setInstance(NetInfo *info)
{
    g_netinfo = info;
}

QList<NetInterface> SystemNetInfo::interfaces() const
{
    QList<NetInterface> result;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        NetInterface n;
#ifdef Q_OS_WIN
        n.name = iface.humanReadableName();
#else
        n.name = iface.name();
#endif
        n.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        n.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Other address families are skipped; an interface without IPv4 stays in the result
            // with an empty list.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                n.ipv4 << ip.toString();
        }
        result << n;
    }
    return result;
}

} // namespace kestro
