// The mixed inbound of proxy mode: one loopback port that speaks both HTTP proxy (CONNECT and
// absolute-URI requests) and SOCKS5 (CONNECT). As a stand-in it only reaches loopback destinations.
#pragma once

#include <QObject>
#include <QTcpServer>

namespace kestro::core {

class MixedProxy : public QObject {
    Q_OBJECT
public:
    explicit MixedProxy(QObject *parent = nullptr);
    bool listen(const QString &address, quint16 port);
    QString error() const { return _server.errorString(); }
    void close() { _server.close(); }

private:
    QTcpServer _server;
};

} // namespace kestro::core
