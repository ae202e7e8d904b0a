// The "is this computer online" checks of both ways of working: the check pages come from the remote
// configuration, each page is tried in order, and only the expected status counts.
#include "core/ops_win.h"
#include "core/proxymode.h"
#include "core/remote.h"
#include "support/fixtures.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace kestro;
using namespace kestro::test;

namespace {

// A loopback HTTP server (also usable as a plain HTTP proxy) that answers each request with the
// status its table gives for the request target, and records the request lines.
class StatusServer {
public:
    StatusServer()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    int port() const { return _server.serverPort(); }

    // target (path, or the absolute URL a proxy sees) -> status; anything else gets 404.
    QMap<QString, int> statuses;
    QStringList seen;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QString target = QString::fromLatin1(buffer.left(buffer.indexOf("\r\n"))).section(' ', 1, 1);
        _buffers.remove(socket);
        seen << target;
        const int status = statuses.value(target, 404);
        socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").arg(status).toLatin1());
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
};

class OnlineCheckTest : public DataDirTest {};

TEST_F(OnlineCheckTest, TunnelModeTriesTheRemotePagesInOrderAndWantsNoContent)
{
    StatusServer server;
    server.statuses = {{"/ok", 204}, {"/page", 200}, {"/broken", 500}};
    struct Case {
        const char *name;
        QStringList paths;
        bool online;
        QStringList seen;
    };
    const QList<Case> cases = {
        {"first page answers", {"/ok", "/broken"}, true, {"/ok"}},
        {"a failing page moves on", {"/broken", "/ok"}, true, {"/broken", "/ok"}},
        {"200 is not the check page's answer", {"/page", "/missing"}, false, {"/page", "/missing"}},
    };
    for (const Case &c : cases) {
        server.seen.clear();
        Json online = Json::array();
        for (const QString &p : c.paths)
            online.push_back(server.url(p).toStdString());
        Remote::replace(Json{{"probes", {{"online", online}}}});
        WinOps ops;
        EXPECT_EQ(run(ops.checkOnline()), c.online) << c.name;
        EXPECT_EQ(server.seen, c.seen) << c.name;
    }
}

TEST_F(OnlineCheckTest, ProxyModeAsksThroughTheLocalProxyForTheFirstRemotePage)
{
    StatusServer proxy;
    // Reached only through the proxy: the address is not resolved by the client.
    const QString first = QStringLiteral("http://check.invalid/generate_204");
    const QString second = QStringLiteral("http://other.invalid/generate_204");
    Remote::replace(Json{{"probes", {{"online", {first.toStdString(), second.toStdString()}}}}});

    for (const auto &[status, online] : std::vector<std::pair<int, bool>>{{204, true}, {302, true}, {404, false}, {503, false}}) {
        proxy.seen.clear();
        proxy.statuses = {{first, status}, {second, 204}};
        EXPECT_EQ(run(ProxyOps::checkOnlineViaProxy(proxy.port())), online) << status;
        EXPECT_EQ(proxy.seen, QStringList{first}) << "only the first page, through the proxy";
    }
}

} // namespace
