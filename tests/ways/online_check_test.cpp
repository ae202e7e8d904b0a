// The "is this computer online" checks of both ways of working: the check pages come from the remote
// configuration, each page is tried in order, and only the expected status counts.
#include "core/ways/ops_win.h"
#include "core/ways/proxymode.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"
#include "support/fixtures.h"

#include <QPointer>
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
    // Answers the requests held so far.
    void answer(int status)
    {
        for (QTcpSocket *socket : std::exchange(_held, {}))
            if (socket)
                reply(socket, status);
    }
    bool holding() const { return !_held.isEmpty(); }

    // target (path, or the absolute URL a proxy sees) -> status, 0 holding the request until
    // answer(); anything else gets 404.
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
        if (status == 0)
            _held << socket;
        else
            reply(socket, status);
    }
    static void reply(QTcpSocket *socket, int status)
    {
        socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").arg(status).toLatin1());
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<QPointer<QTcpSocket>> _held;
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

QCoro::Task<> collect(QCoro::Task<bool> check, std::optional<bool> &out)
{
    const bool online = co_await std::move(check);
    out = online;
}

// Connecting and sending have one limit; the answer then has its own, counted from the moment the
// request went out.
TEST_F(OnlineCheckTest, ConnectingAndAnsweringHaveTheirOwnLimits)
{
    struct Case {
        const char *name;
        bool viaProxy;
        qint64 beforeSent; // time that passes before the request goes out
        qint64 afterSent;  // time that passes after it, before the answer
        bool online;
    };
    const Case cases[] = {
        {"tunnel: slow to connect, slow to answer", false, 5000, 5000, true},
        {"tunnel: connecting takes 6 s", false, 6000, 0, false},
        {"tunnel: the answer takes 6 s", false, 0, 6000, false},
        {"proxy: slow to connect, slow to answer", true, 7900, 9900, true},
        {"proxy: connecting takes 8 s", true, 8000, 0, false},
        {"proxy: the answer takes 10 s", true, 0, 10000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler clock;
        ScopedScheduler use(clock);
        StatusServer server;
        const QString page = c.viaProxy ? QStringLiteral("http://check.invalid/generate_204") : server.url("/check");
        server.statuses = {{c.viaProxy ? page : QStringLiteral("/check"), 0}};
        Remote::replace(Json{{"probes", {{"online", {page.toStdString()}}}}});

        WinOps ops;
        std::optional<bool> online;
        QCoro::Task<> running = collect(c.viaProxy ? ProxyOps::checkOnlineViaProxy(server.port()) : ops.checkOnline(), online);
        clock.advance(c.beforeSent);
        ASSERT_TRUE(pumpUntil([&] { return online.has_value() || server.holding(); }, 10000));
        if (!online) {
            // the client has taken note that its request went out: the answer's limit is set
            ASSERT_TRUE(pumpUntil([&] { return clock.scheduled() == 2; }, 10000));
            clock.advance(c.afterSent);
            server.answer(204);
            ASSERT_TRUE(pumpUntil([&] { return online.has_value(); }, 10000));
        }
        EXPECT_EQ(*online, c.online);
        run(std::move(running));
    }
    Remote::replace(Json::object());
}

} // namespace
