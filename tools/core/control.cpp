#include "control.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace kestro::core {

namespace {

QByteArray message(const char *text)
{
    return QByteArray(R"({"message":")") + text + "\"}";
}

QString typeName(const QString &type)
{
    if (type == "selector")
        return QStringLiteral("Selector");
    if (type == "urltest")
        return QStringLiteral("URLTest");
    if (type == "direct")
        return QStringLiteral("Direct");
    if (type == "block")
        return QStringLiteral("Reject");
    QString t = type;
    if (!t.isEmpty())
        t[0] = t[0].toUpper();
    return t;
}

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

} // namespace

ControlServer::ControlServer(const Json &config, const Script &script, QObject *parent)
    : QObject(parent), _script(script)
{
    if (config.contains("experimental") && config["experimental"].contains("clash_api")) {
        const Json &api = config["experimental"]["clash_api"];
        if (api.contains("secret") && api["secret"].is_string())
            _secret = QString::fromStdString(api["secret"].get<std::string>());
    }
    for (const Json &o : config.value("outbounds", Json::array())) {
        Outbound out;
        out.tag = QString::fromStdString(o.value("tag", ""));
        out.type = QString::fromStdString(o.value("type", ""));
        out.server = QString::fromStdString(o.value("server", ""));
        out.port = o.contains("server_port") && o["server_port"].is_number_integer() ? o["server_port"].get<int>() : 0;
        if (o.contains("outbounds") && o["outbounds"].is_array())
            for (const Json &m : o["outbounds"])
                if (m.is_string())
                    out.members << QString::fromStdString(m.get<std::string>());
        if (out.type == "selector")
            out.now = o.contains("default") && o["default"].is_string() ? QString::fromStdString(o["default"].get<std::string>())
                                                                       : out.members.value(0);
        _order << out.tag;
        _outbounds.insert(out.tag, out);
    }
    connect(&_server, &QTcpServer::newConnection, this, &ControlServer::onConnection);
}

bool ControlServer::listen(quint16 port)
{
    return _server.listen(QHostAddress::LocalHost, port);
}

void ControlServer::onConnection()
{
    while (QTcpSocket *raw = _server.nextPendingConnection()) {
        QPointer<QTcpSocket> socket(raw);
        auto buffer = std::make_shared<QByteArray>();
        connect(raw, &QTcpSocket::disconnected, raw, &QObject::deleteLater);
        connect(raw, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
            if (!socket)
                return;
            buffer->append(socket->readAll());
            HttpRequest request;
            switch (parseRequest(*buffer, request)) {
            case Parse::NeedMore:
                return;
            case Parse::Bad:
                socket->write(httpAnswer(400, message("Body invalid")));
                socket->disconnectFromHost();
                return;
            case Parse::Done:
                disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                handle(socket, request);
                return;
            }
        });
    }
}

QString ControlServer::groupNow(const Outbound &group) const
{
    if (group.type == "selector")
        return group.now;
    if (auto scripted = _script.now(group.tag))
        return *scripted;
    // The automatic choice: the member with the smallest delay measured so far, else the first.
    QString best = group.members.value(0);
    int bestDelay = 0;
    for (const QString &m : group.members) {
        const int d = _outbounds.value(m).lastDelay;
        if (d > 0 && (bestDelay == 0 || d < bestDelay)) {
            best = m;
            bestDelay = d;
        }
    }
    return best;
}

Json ControlServer::proxyObject(const Outbound &out) const
{
    Json j = Json::object();
    j["type"] = typeName(out.type).toStdString();
    j["name"] = out.tag.toStdString();
    j["udp"] = true;
    Json history = Json::array();
    if (out.lastDelay >= 0)
        history.push_back(Json{{"time", "2026-01-01T00:00:00Z"}, {"delay", out.lastDelay}});
    j["history"] = history;
    if (!out.members.isEmpty()) {
        j["now"] = groupNow(out).toStdString();
        Json all = Json::array();
        for (const QString &m : out.members)
            all.push_back(m.toStdString());
        j["all"] = all;
    }
    return j;
}

QByteArray ControlServer::proxyJson(const Outbound &out) const
{
    return QByteArray::fromStdString(proxyObject(out).dump());
}

void ControlServer::handle(QPointer<QTcpSocket> socket, const HttpRequest &request)
{
    auto answer = [socket](int status, const QByteArray &body) {
        if (!socket)
            return;
        socket->write(httpAnswer(status, body));
        socket->disconnectFromHost();
    };
    if (!_secret.isEmpty() && request.headers.value("authorization") != "Bearer " + _secret.toUtf8()) {
        answer(401, message("Unauthorized"));
        return;
    }
    const QList<QByteArray> parts = request.path.split('/');
    // "", "proxies", name, "delay"
    if (request.path == "/" && request.method == "GET") {
        answer(200, R"({"hello":"clash"})");
        return;
    }
    if (parts.size() < 2 || !parts[0].isEmpty() || parts[1] != "proxies" || parts.size() > 4) {
        answer(404, message("Resource not found"));
        return;
    }
    if (parts.size() == 2 || (parts.size() == 3 && parts[2].isEmpty())) {
        if (request.method != "GET") {
            answer(405, message("Method not allowed"));
            return;
        }
        Json all = Json::object();
        for (const QString &tag : _order)
            all[tag.toStdString()] = proxyObject(_outbounds.value(tag));
        answer(200, QByteArray::fromStdString(Json{{"proxies", all}}.dump()));
        return;
    }
    const QString name = QUrl::fromPercentEncoding(parts[2]);
    if (!_outbounds.contains(name)) {
        answer(404, message("Resource not found"));
        return;
    }
    if (parts.size() == 4) {
        if (parts[3] != "delay" || request.method != "GET") {
            answer(404, message("Resource not found"));
            return;
        }
        delay(socket, name, request);
        return;
    }
    if (request.method == "GET") {
        answer(200, proxyJson(_outbounds.value(name)));
        return;
    }
    if (request.method == "PUT") {
        Json body = Json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
            answer(400, message("Body invalid"));
            return;
        }
        Outbound &group = _outbounds[name];
        if (group.type != "selector") {
            answer(400, message("Must be a Selector"));
            return;
        }
        const QString member = QString::fromStdString(body["name"].get<std::string>());
        if (!group.members.contains(member)) {
            answer(400, message("Selector update error: not found"));
            return;
        }
        group.now = member;
        answer(204, {});
        return;
    }
    answer(405, message("Method not allowed"));
}

void ControlServer::delay(QPointer<QTcpSocket> socket, const QString &name, const HttpRequest &request)
{
    auto answer = [socket](int status, const QByteArray &body) {
        if (!socket)
            return;
        socket->write(httpAnswer(status, body));
        socket->disconnectFromHost();
    };
    bool hasUrl = false, hasTimeout = false;
    const QByteArray url = queryValue(request.query, "url", &hasUrl);
    const QByteArray timeoutText = queryValue(request.query, "timeout", &hasTimeout);
    bool ok = false;
    // The real core reads the limit as a 16-bit number.
    const int timeout = timeoutText.toShort(&ok);
    if (!hasUrl || url.isEmpty() || !hasTimeout || !ok || timeout <= 0) {
        answer(400, message("Body invalid"));
        return;
    }
    QString target = name;
    const Outbound &out = _outbounds.value(name);
    if (!out.members.isEmpty())
        target = groupNow(out);
    measure(target, QString::fromUtf8(url), timeout, [this, answer, target](int status, QByteArray body) {
        if (_outbounds.contains(target)) {
            Json j = Json::parse(body.toStdString(), nullptr, false);
            _outbounds[target].lastDelay = status == 200 && j.is_object() && j.contains("delay") && j["delay"].is_number()
                ? j["delay"].get<int>() : 0;
        }
        answer(status, body);
    });
}

void ControlServer::measure(const QString &tag, const QString &url, int timeoutMs,
    std::function<void(int, QByteArray)> done)
{
    auto later = [this](qint64 ms, std::function<void()> fn) { QTimer::singleShot(std::max<qint64>(ms, 0), this, std::move(fn)); };
    if (auto entry = _script.line(tag)) {
        const Json &e = *entry;
        const qint64 latency = e.contains("latency_ms") && e["latency_ms"].is_number_integer() ? e["latency_ms"].get<qint64>() : -1;
        if (e.contains("status") && e["status"].is_number_integer()) {
            const int status = e["status"];
            const QByteArray body = QByteArray::fromStdString(e.value("body", ""));
            later(std::max<qint64>(latency, 0), [done, status, body] { done(status, body); });
        } else if (e.value("fail", false)) {
            later(std::max<qint64>(latency, 0), [done] { done(503, message("An error occurred in the delay test")); });
        } else if (e.value("timeout", false)) {
            later(timeoutMs, [done] { done(504, message("Timeout")); });
        } else if (e.contains("delay") && e["delay"].is_number_integer()) {
            const int d = e["delay"];
            const qint64 wait = latency >= 0 ? latency : d;
            if (wait > timeoutMs)
                later(timeoutMs, [done] { done(504, message("Timeout")); });
            else
                later(wait, [done, d] { done(200, QByteArray::fromStdString(Json{{"delay", d}}.dump())); });
        } else {
            later(0, [done] { done(503, message("An error occurred in the delay test")); });
        }
        return;
    }
    // Measured for real: a TCP connect to the outbound's server, or for "direct" to the check URL's
    // host. Only loopback targets are ever contacted.
    const Outbound out = _outbounds.value(tag);
    QString host = out.server;
    int port = out.port;
    if (out.type == "direct") {
        const QUrl u(url);
        host = u.host();
        port = u.port(u.scheme() == "https" ? 443 : 80);
    }
    if (host.isEmpty() || port <= 0 || !isLoopbackHost(host)) {
        later(0, [done] { done(503, message("An error occurred in the delay test")); });
        return;
    }
    auto *socket = new QTcpSocket(this);
    auto clock = std::make_shared<QElapsedTimer>();
    auto finished = std::make_shared<bool>(false);
    auto *limit = new QTimer(socket);
    limit->setSingleShot(true);
    auto finish = [socket, finished, done](int status, QByteArray body) {
        if (*finished)
            return;
        *finished = true;
        socket->abort();
        socket->deleteLater();
        done(status, body);
    };
    connect(limit, &QTimer::timeout, socket, [finish] { finish(504, message("Timeout")); });
    connect(socket, &QTcpSocket::connected, socket, [finish, clock] {
        const int ms = std::max<qint64>(1, clock->elapsed());
        finish(200, QByteArray::fromStdString(Json{{"delay", ms}}.dump()));
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(503, message("An error occurred in the delay test")); });
    clock->start();
    limit->start(timeoutMs);
    socket->connectToHost(host == "localhost" ? QStringLiteral("127.0.0.1") : host, static_cast<quint16>(port));
}

} // namespace kestro::core
