// The computer's network interfaces with their IPv4 addresses.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestro {

struct NetInterface {
    QString name;          // the adapter's name as the user sees it ("Kestro" for the tunnel)
    QStringList ipv4;      // dotted IPv4 addresses
    bool up = true;
    bool loopback = false;
};

class NetInfo {
public:
    virtual ~NetInfo() = default;
    virtual QList<NetInterface> interfaces() const = 0;

    static NetInfo &instance();
    static void setInstance(NetInfo *info); // nullptr restores the real one
};

// The system's interfaces.
class SystemNetInfo : public NetInfo {
public:
    QList<NetInterface> interfaces() const override;
};

// A fixed list (tests).
class FakeNetInfo : public NetInfo {
public:
    QList<NetInterface> list;
    QList<NetInterface> interfaces() const override { return list; }
};

} // namespace kestro
