// The stand-in core's control interface: the proxies listing, group state, group selection and
// per-outbound delay tests, with the answer shapes and status codes of the real core.
#pragma once

#include "httpio.h"
#include "script.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace kestro::core {

struct Outbound {
    QString tag;
    QString type;
    QString server;
    int port = 0;
    QStringList members; // groups only
    QString now;         // selector: the chosen member
    int lastDelay = -1;  // last measured delay, 0 after a failure, -1 never measured
};

class ControlServer : public QObject {
    Q_OBJECT
public:
    ControlServer(const Json &config, const Script &script, QObject *parent = nullptr);
    bool listen(quint16 port);
    QString error() const { return _server.errorString(); }
    void close() { _server.close(); }

private:
    void onConnection();
    void handle(QPointer<QTcpSocket> socket, const HttpRequest &request);
    void delay(QPointer<QTcpSocket> socket, const QString &name, const HttpRequest &request);
    void measure(const QString &tag, const QString &url, int timeoutMs, std::function<void(int status, QByteArray body)> done);
    QString groupNow(const Outbound &group) const;
    QByteArray proxyJson(const Outbound &out) const;
    Json proxyObject(const Outbound &out) const;

    QTcpServer _server;
    Script _script;
    QString _secret;
    QList<QString> _order;
    QHash<QString, Outbound> _outbounds;
};

} // namespace kestro::core
