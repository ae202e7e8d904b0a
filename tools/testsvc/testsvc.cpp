/*
 * Answers HTTP/1.x requests on a loopback TLS port from tables of handlers, parsing them by hand.
 * Bytes arrive in onData, which cuts whole requests out of a connection's buffer and passes each
 * to serve; serve logs it, picks a handler (overrides before routes) and hands the resulting
 * Answer to send, which writes it or acts out a hang, drop or stall. The hung and refused flags of
 * a connection decide whether onData goes on parsing. Handlers share one JSON state, and once
 * keepState has named a file, the kept part of it is saved after a handler has run.
 */
#include "testsvc.h"

#include "endpoints/endpoints.h"

#include "bounded_json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cstdio>

#ifndef KS_TESTSVC_CERTS
#define KS_TESTSVC_CERTS ""
#endif

namespace kestro::testsvc {

QString certDir()
{
    return QString::fromUtf8(KS_TESTSVC_CERTS);
}

// ---- Request ----

QString Request::key() const
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// Stored names are already in lower case (onData does that), so only the wanted name is lowered.
// The first of repeated headers wins, and an absent header looks the same as an empty one.
QByteArray Request::header(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &[n, v] : headers) {
        if (n == lower)
            return v;
    }
    return {};
}

// The scheme is matched with its exact case and its blank. "Bearer " with nothing after it counts
// as present while bearer() is empty, which is how a caller tells the two cases apart.
bool Request::hasBearer() const
{
    return header("authorization").startsWith("Bearer ");
}

QString Request::bearer() const
{
    const QByteArray h = header("authorization");
    return h.startsWith("Bearer ") ? QString::fromUtf8(h.mid(7)) : QString();
}

QList<QPair<QString, QString>> Request::form() const
{
    QList<QPair<QString, QString>> out;
    // Splitting an empty array gives one empty part, which would show up as a field without a
    // name.
    if (body.isEmpty())
        return out;
    // Split first, decode afterwards: an encoded "&" or "=" stays inside its value, so "a=1%262"
    // is the one field a = "1&2".
    for (const QByteArray &part : body.split('&')) {
        const auto eq = part.indexOf('=');
        const QByteArray k = eq < 0 ? part : part.left(eq);
        const QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(k)), QString::fromUtf8(QByteArray::fromPercentEncoding(v))});
    }
    return out;
}

// Parses the body again on each call. The first of repeated fields wins; a missing field and an
// empty one both give an empty string.
QString Request::field(const QString &name) const
{
    for (const auto &[k, v] : form()) {
        if (k == name)
            return v;
    }
    return {};
}

QString Request::queryItem(const QString &name) const
{
    // "+" is a blank only as sent; an encoded "%2B" stays a plus sign.
    QString sent = query;
    // Has to come before decoding: "a+b%2Bc" becomes "a%20b%2Bc" here and "a b+c" below.
    sent.replace(QLatin1Char('+'), QStringLiteral("%20"));
    QUrlQuery q(sent);
    return q.queryItemValue(name, QUrl::FullyDecoded);
}

Json Request::toJson() const
{
    Json headerList = Json::array();
    for (const auto &[n, v] : headers)
        headerList.push_back(Json::array({n.toStdString(), v.toStdString()}));
    // The body goes through QString so that bytes which are not UTF-8 turn into replacement
    // characters; dump() throws on invalid UTF-8.
    return Json{{"connection", connection},
                {"method", method.toStdString()},
                {"path", path.toStdString()},
                {"query", query.toStdString()},
                {"headers", headerList},
                {"body", QString::fromUtf8(body).toStdString()}};
}

// Works on a copy. serve keeps the request as it came in the in-memory log and uses this form for
// the log file.
Request Request::redacted() const
{
    static const QByteArray hidden = "[redacted]";
    Request r = *this;
    for (auto &[name, value] : r.headers) {
        if (name == "authorization" || name == "proxy-authorization") {
            // The scheme stays readable: "Bearer abc" becomes "Bearer [redacted]". A value without
            // a blank is replaced whole.
            const qsizetype blank = value.indexOf(' ');
            value = (blank > 0 ? value.left(blank + 1) : QByteArray()) + hidden;
        }
    }
    // Form fields: every password (sign-in, sign-up, account deletion, and a change's "current" and
    // "new" one) is blanked.
    const bool passwordChange = key() == QLatin1String("POST /api/v1/password");
    // Expects a name in lower case. "password" may stand anywhere in it, as in "new_password"; the
    // plain names "current" and "new" count only for the password change, since elsewhere they may
    // be ordinary fields.
    const auto secret = [passwordChange](const QByteArray &name) {
        return name.contains("password") || (passwordChange && (name == "current" || name == "new"));
    };
    // The first byte decides how the body is read, not its content type: "{" or "[" means JSON,
    // all else is taken as a form.
    if (!body.isEmpty() && !body.startsWith('{') && !body.startsWith('[')) {
        QList<QByteArray> parts = body.split('&');
        bool changed = false;
        for (QByteArray &part : parts) {
            const qsizetype eq = part.indexOf('=');
            // The name is decoded for the comparison only, so "pass%77ord=x" is caught too and is
            // logged with its name as sent.
            const QByteArray name = QByteArray::fromPercentEncoding(eq < 0 ? part : part.left(eq)).toLower();
            if (eq >= 0 && secret(name)) {
                part = part.left(eq + 1) + hidden;
                changed = true;
            }
        }
        if (changed)
            r.body = parts.join('&');
    } else if (!body.isEmpty()) {
        Json value = parseBoundedJson(body.toStdString()).value_or(Json());
        if (value.is_object()) {
            bool changed = false;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (secret(QByteArray::fromStdString(it.key()).toLower())) {
                    it.value() = hidden.toStdString();
                    changed = true;
                }
            }
            // Written back only after a change, because dump() would replace the client's own
            // spacing.
            if (changed)
                r.body = QByteArray::fromStdString(value.dump());
        }
    }
    return r;
}

// ---- Answer ----

Answer Answer::json(const Json &value, int status)
{
    Answer a;
    a.status = status;
    a.body = QByteArray::fromStdString(value.dump());
    return a;
}

Answer Answer::ok(const Json &extra)
{
    Json value = Json{{"ok", true}};
    // The members of extra go in after "ok", which keeps its place at the front. An "ok" in extra
    // replaces the value true.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        value[it.key()] = it.value();
    return json(value);
}

// The status is 200 unless the caller gives another, so a client has to look at "ok" and not only
// at the status.
Answer Answer::refuse(const QString &message, int status)
{
    return json(Json{{"ok", false}, {"error", message.toStdString()}}, status);
}

Answer Answer::text(const QByteArray &body, int status, const QByteArray &type)
{
    Answer a;
    a.status = status;
    a.body = body;
    a.contentType = type;
    return a;
}

Answer Answer::hang()
{
    // Only the kind matters to send here, but a delayMs set on the answer is still waited out by
    // serve first.
    Answer a;
    a.kind = Kind::Hang;
    return a;
}

Answer Answer::drop()
{
    Answer a;
    a.kind = Kind::Drop;
    return a;
}

Answer Answer::stalled() const
{
    Answer a = *this;
    a.kind = Kind::Stall;
    return a;
}

// Every check comes before the answer is built, so the typed reads further down cannot meet a
// wrong type. why is written only on refusal.
std::optional<Answer> Answer::fromJson(const Json &entry, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<Answer> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!entry.is_object())
        return refuse(QStringLiteral("an entry is not an object"));
    // Unknown members are refused so that a misspelt one is reported instead of silently having no
    // effect.
    static const QStringList known = {QStringLiteral("status"), QStringLiteral("json"), QStringLiteral("body"),
                                      QStringLiteral("type"),   QStringLiteral("hang"), QStringLiteral("drop"),
                                      QStringLiteral("stall"),  QStringLiteral("delay_ms")};
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (!known.contains(QString::fromStdString(it.key())))
            return refuse(QStringLiteral("unknown member \"%1\"").arg(QString::fromStdString(it.key())));
    }
    for (const char *flag : {"hang", "drop", "stall"}) {
        if (entry.contains(flag) && !entry[flag].is_boolean())
            return refuse(QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(flag)));
    }
    for (const char *text : {"body", "type"}) {
        if (entry.contains(text) && !entry[text].is_string())
            return refuse(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(text)));
    }
    // An absent key passes and leaves the default. A number written as 200.0 is a float and is
    // refused; the upper limits also keep the later reads as int from overflowing.
    const auto integerIn = [&](const char *key, qint64 low, qint64 high) {
        if (!entry.contains(key))
            return true;
        const Json &v = entry[key];
        return v.is_number_integer() && v.get<qint64>() >= low && v.get<qint64>() <= high;
    };
    if (!integerIn("status", 100, 599))
        return refuse(QStringLiteral("\"status\" is not a status code"));
    if (!integerIn("delay_ms", 0, 3'600'000))
        return refuse(QStringLiteral("\"delay_ms\" is not a number of milliseconds up to an hour"));

    // The order matters: json() and text() make a whole new Answer, so status, type and delay must
    // be set after them. "json" wins over "body", and {"body": "x"} alone gives status 200 with
    // text/plain.
    Answer a;
    if (entry.contains("json"))
        a = json(entry["json"]);
    else if (entry.contains("body"))
        a = text(QByteArray::fromStdString(entry["body"].get<std::string>()));
    if (entry.contains("status"))
        a.status = entry["status"].get<int>();
    if (entry.contains("type"))
        a.contentType = QByteArray::fromStdString(entry["type"].get<std::string>());
    if (entry.contains("delay_ms"))
        a.delayMs = entry["delay_ms"].get<int>();
    // With several flags true, hang wins over drop and drop over stall. A flag that is false is
    // the same as none.
    if (entry.value("hang", false))
        a.kind = Kind::Hang;
    else if (entry.value("drop", false))
        a.kind = Kind::Drop;
    else if (entry.value("stall", false))
        a.kind = Kind::Stall;
    return a;
}

// ---- TestService ----

struct TestService::Conn {
    int id = 0;
    // Turns null when the socket is deleted, so it is checked before each use.
    QPointer<QSslSocket> socket;
    // Bytes received but not yet consumed: part of a request, or several requests in a row.
    QByteArray buffer;
    // While set, no further request is parsed. A delay clears it when its timer fires; after a
    // hang or a stall it stays set.
    bool hung = false;
    bool refused = false; // a bad request was answered 400; the rest is not read
};

TestService::TestService(QObject *parent) : QObject(parent) {}

TestService::~TestService()
{
    // Done while the members still exist, since aborting the sockets runs slots that use _conns.
    stop();
}

bool TestService::start()
{
    return start(Options{});
}

// May be called again: the running server is stopped first. Routes, overrides, state, log and
// counters carry over to the next run.
bool TestService::start(const Options &options)
{
    stop();
    const QString stem = options.identity == Identity::Service ? QStringLiteral("service") : QStringLiteral("stranger");
    QFile certFile(certDir() + QLatin1Char('/') + stem + QStringLiteral("-test-only.pem"));
    QFile keyFile(certDir() + QLatin1Char('/') + stem + QStringLiteral("-test-only.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    _cert = QSslCertificate(&certFile, QSsl::Pem);
    // The key is read as an elliptic-curve key; one of another type comes out null and the start
    // fails.
    _key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    if (_cert.isNull() || _key.isNull())
        return false;

    if (options.stateDir.isEmpty()) {
        // Each start makes a new folder; replacing _tmp removes the earlier one with its contents.
        _tmp = std::make_unique<QTemporaryDir>();
        _stateDir = _tmp->path();
    } else {
        _stateDir = options.stateDir;
    }
    // Only an empty table is filled, so a restart does not register the endpoints twice. A route
    // registered before the first start therefore also keeps the default ones out.
    if (options.defaultEndpoints && _routes.isEmpty())
        addDefaultEndpoints(*this);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(_cert);
    tls.setPrivateKey(_key);
    // Clients are not asked for a certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server = new QSslServer(this);
    _server->setSslConfiguration(tls);
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &TestService::accept);
    // With port 0 the system picks a free one, which port() reads back. On failure the server is
    // removed, so port() gives 0.
    if (!_server->listen(QHostAddress::LocalHost, options.port)) {
        delete _server;
        _server = nullptr;
        return false;
    }
    return true;
}

void TestService::stop()
{
    // Aborting a socket reports its disconnection at once, which takes it off _conns: walk a copy.
    const QList<std::shared_ptr<Conn>> conns = std::exchange(_conns, {});
    for (const auto &conn : conns) {
        if (conn->socket) {
            conn->socket->abort();
            conn->socket->deleteLater();
        }
    }
    // The sockets are children of the server and would be deleted with it, so they are aborted
    // before this. Deleting at once, not later, frees the port before stop returns.
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
}

const QStringList &TestService::keptKeys()
{
    static const QStringList keys = {QStringLiteral("accounts"), QStringLiteral("tokens"), QStringLiteral("orders"),
                                     QStringLiteral("next_ticket")};
    return keys;
}

Json TestService::keptState() const
{
    Json kept = Json::object();
    for (const QString &key : keptKeys()) {
        // A key the state does not have is left out, not written as null.
        if (const auto it = _state.find(key.toStdString()); it != _state.end())
            kept[key.toStdString()] = *it;
    }
    return kept;
}

// The file is checked as a whole before _state is touched, and _keptFile is set last, so a refused
// file is neither taken over in part nor overwritten later.
bool TestService::keepState(const QString &file, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    QFile f(file);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            return refuse(file + QStringLiteral(": ") + f.errorString());
        std::string unreadable;
        const Json saved = parseBoundedJson(f.readAll().toStdString(), kJsonMaxBytes, &unreadable).value_or(Json());
        if (!unreadable.empty())
            return refuse(file + QStringLiteral(": ") + QString::fromStdString(unreadable));
        if (!saved.is_object())
            return refuse(file + QStringLiteral(": not a JSON object"));
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            if (!keptKeys().contains(QString::fromStdString(it.key())))
                return refuse(file + QStringLiteral(": unknown entry \"%1\"").arg(QString::fromStdString(it.key())));
        }
        // Each entry replaces the one in the state as a whole. Keys that the file lacks keep their
        // present value.
        for (auto it = saved.begin(); it != saved.end(); ++it)
            _state[it.key()] = it.value();
    }
    _keptFile = file;
    // No dump is ever empty, so clearing this makes saveKept write now, which creates a file that
    // did not exist.
    _keptSaved.clear();
    saveKept();
    return true;
}

void TestService::saveKept()
{
    if (_keptFile.isEmpty())
        return;
    std::string now = keptState().dump(1);
    // Called after every handled request, so an unchanged state must not cost a write.
    if (now == _keptSaved)
        return;
    // Writes to a temporary file that commit() puts in place of the old one, so an interrupted
    // write leaves the old content whole.
    QSaveFile f(_keptFile);
    if (f.open(QIODevice::WriteOnly) && f.write(QByteArray::fromStdString(now)) == qint64(now.size()) && f.commit())
        _keptSaved = std::move(now);
    else
        std::fprintf(stderr, "kestro-testsvc: cannot write %s\n", qPrintable(_keptFile));
}

quint16 TestService::port() const
{
    return _server ? _server->serverPort() : 0;
}

QString TestService::base() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QString TestService::pin() const
{
    // Same form as kServicePin and kStrangerPin, 64 upper-case hex digits, so the values compare
    // directly. The certificate is the one start has read.
    return QString::fromLatin1(QCryptographicHash::hash(_cert.toDer(), QCryptographicHash::Sha256).toHex().toUpper());
}

QString TestService::stateDir() const
{
    return _stateDir;
}

void TestService::route(const QString &key, Handler handler)
{
    _routes.insert(key, std::move(handler));
}

void TestService::answer(const QString &key, Answer fixed)
{
    // The answer is held by value, so every matching request gets its own copy until the override
    // is replaced or cleared.
    _overrides.insert(key, [fixed](const Request &, TestService &) { return fixed; });
}

void TestService::answer(const QString &key, Handler handler)
{
    _overrides.insert(key, std::move(handler));
}

void TestService::clearAnswer(const QString &key)
{
    _overrides.remove(key);
}

bool TestService::loadAnswers(const QString &file, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(f.errorString());
    std::string unreadable;
    const Json all = parseBoundedJson(f.readAll().toStdString(), kJsonMaxBytes, &unreadable).value_or(Json());
    if (!unreadable.empty())
        return refuse(QString::fromStdString(unreadable));
    if (!all.is_object())
        return refuse(QStringLiteral("not a JSON object"));
    // Collected first and registered after the loop, so one bad entry leaves the overrides as they
    // were. Overrides the file does not name stay in force.
    QList<QPair<QString, Answer>> loaded;
    for (auto it = all.begin(); it != all.end(); ++it) {
        QString reason;
        const std::optional<Answer> a = Answer::fromJson(it.value(), &reason);
        if (!a)
            return refuse(QString::fromStdString(it.key()) + QStringLiteral(": ") + reason);
        loaded.append({QString::fromStdString(it.key()), *a});
    }
    for (const auto &[key, a] : loaded)
        answer(key, a);
    return true;
}

// Returns copies. The key is compared exactly; a "*" at its end has no special meaning here.
QList<Request> TestService::requests(const QString &key) const
{
    if (key.isEmpty())
        return _log;
    QList<Request> out;
    for (const Request &r : _log) {
        if (r.key() == key)
            out << r;
    }
    return out;
}

Handler *TestService::lookup(QHash<QString, Handler> &table, const QString &key)
{
    auto exact = table.find(key);
    if (exact != table.end())
        return &exact.value();
    Handler *best = nullptr;
    qsizetype bestLength = -1;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString &k = it.key();
        // No tie can arise: two "*" keys of equal length that both match the same request would be
        // the same key.
        if (k.endsWith(QLatin1Char('*')) && key.startsWith(k.chopped(1)) && k.size() > bestLength) {
            best = &it.value();
            bestLength = k.size();
        }
    }
    return best;
}

void TestService::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (_server && _server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(_server->nextPendingConnection());
        if (!socket)
            continue;
        auto conn = std::make_shared<Conn>();
        conn->id = ++_connectionCount;
        conn->socket = socket;
        _conns << conn;
        // The slots hold only a weak pointer, so _conns decides how long a Conn lives, and a late
        // signal for a removed one does nothing.
        std::weak_ptr<Conn> weak = conn;
        connect(socket, &QSslSocket::readyRead, this, [this, weak]() {
            if (auto c = weak.lock())
                onData(c);
        });
        connect(socket, &QSslSocket::disconnected, this, [this, weak]() {
            if (auto c = weak.lock()) {
                _conns.removeAll(c);
                if (c->socket)
                    c->socket->deleteLater();
            }
        });
        // Data that came before readyRead was connected gives no signal of its own, so it is read
        // now.
        if (socket->bytesAvailable() > 0)
            onData(conn);
    }
}

void TestService::onData(const std::shared_ptr<Conn> &conn)
{
    if (!conn->socket)
        return;
    if (conn->refused) {
        conn->socket->readAll(); // the connection is closing; what else comes is dropped
        return;
    }
    conn->buffer += conn->socket->readAll();
    // More than one whole request can hold while an earlier one waits: the client is flooding.
    if (conn->buffer.size() > kMaxHeadBytes + 4 + kMaxBodyBytes) {
        conn->socket->abort();
        return;
    }
    // One read may bring several requests. Those behind a delayed answer stay in the buffer until
    // the timer calls onData again.
    while (!conn->hung && !conn->refused) {
        const auto end = conn->buffer.indexOf("\r\n\r\n");
        // Without an end of head, all bytes so far count as head; with one, only those before it
        // do, so a long body never trips this limit.
        if (end < 0 ? conn->buffer.size() > kMaxHeadBytes : end > kMaxHeadBytes) {
            refuseRequest(conn, QStringLiteral("request head too long"));
            return;
        }
        if (end < 0)
            return;
        const QList<QByteArray> lines = conn->buffer.left(end).split('\n');
        Request request;
        request.connection = conn->id;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        // Exactly three parts with single blanks between them: a doubled blank gives a fourth,
        // empty part and is refused. The target must begin with "/", so a full URL is refused too.
        if (first.size() != 3 || first[0].isEmpty() || !first[1].startsWith('/') || !first[2].startsWith("HTTP/1.")) {
            refuseRequest(conn, QStringLiteral("bad request line"));
            return;
        }
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        const auto q = target.indexOf('?');
        // The path is not percent-decoded, so table keys are compared with it as sent.
        request.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        request.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const auto colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            QByteArray value = line.mid(colon + 1);
            while (value.startsWith(' ') || value.startsWith('\t'))
                value.remove(0, 1); // trailing blanks are kept: tests look at the value as sent
            request.headers.append({name, value});
            if (name == "content-length") {
                // digits only, within the limit, and the same when repeated
                const QByteArray digits = value.trimmed();
                // At most 12 digits always fit a qint64, and signs or inner blanks fail the digit
                // test. A body of 16777216 bytes is still accepted, 16777217 is not.
                bool ok = !digits.isEmpty() && digits.size() <= 12 &&
                          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
                const qint64 n = ok ? digits.toLongLong(&ok) : -1;
                if (!ok || n > kMaxBodyBytes || (length && *length != n)) {
                    refuseRequest(conn, QStringLiteral("bad content length"));
                    return;
                }
                length = n;
            } else if (name == "transfer-encoding") {
                // Chunks are not parsed here; left in the buffer, they would be taken for the next
                // request.
                refuseRequest(conn, QStringLiteral("bodies are sent with a length"));
                return;
            }
        }
        const qint64 bodyLength = length.value_or(0);
        // Nothing has been removed from the buffer yet, so the head is simply parsed again when
        // more data arrives.
        if (conn->buffer.size() < end + 4 + bodyLength)
            return; // the body is still coming
        request.body = conn->buffer.mid(end + 4, bodyLength);
        // Taken off before serving, so that the next pass begins at the next request. With the
        // head ending at 50 and a body of 10 bytes, 64 bytes go: 50, the 4 of the blank line and
        // 10.
        conn->buffer.remove(0, end + 4 + bodyLength);
        serve(conn, std::move(request));
    }
}

// Setting refused ends the loop in onData, and the "Connection: close" header makes send close the
// socket after writing. Such a request reaches neither the log nor a handler.
void TestService::refuseRequest(const std::shared_ptr<Conn> &conn, const QString &why)
{
    conn->refused = true;
    conn->buffer.clear();
    Answer a = Answer::refuse(why, 400);
    a.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    send(conn, a);
}

void TestService::serve(const std::shared_ptr<Conn> &conn, Request request)
{
    // Logged before the handler is chosen, so unexpected requests are in the log and a handler
    // that looks at it finds its own request there.
    _log << request;
    if (!_logFile.isEmpty()) {
        QFile f(_logFile);
        if (f.open(QIODevice::Append))
            f.write(QByteArray::fromStdString(request.redacted().toJson().dump()) + '\n');
    }
    const QString key = request.key();
    Handler *handler = lookup(_overrides, key);
    // An override counts as a declaration in itself. An allow() key only permits the request,
    // which the endpoint table then answers.
    bool expected = handler != nullptr;
    if (!expected) {
        for (const QString &a : std::as_const(_allowed)) {
            if (a == key || (a.endsWith(QLatin1Char('*')) && key.startsWith(a.chopped(1))))
                expected = true;
        }
    }
    if (!handler)
        handler = lookup(_routes, key);
    Answer answer;
    // In strict mode an undeclared request does not run its handler even when the table has one,
    // so it cannot change the state.
    if (_strict && !expected) {
        _unexpected << key;
        if (_onUnexpected)
            _onUnexpected(key);
        answer = Answer::refuse(QStringLiteral("unexpected request ") + key, 500);
    } else if (handler) {
        answer = (*handler)(request, *this);
        // Saved before the answer is sent, so the file is written by the time the client sees the
        // result.
        saveKept();
    } else {
        answer = Answer::refuse(QStringLiteral("no such endpoint"), 404);
    }
    if (answer.delayMs > 0) {
        // The client may be gone when the timer fires; the weak pointer then fails to lock and the
        // answer is discarded.
        std::weak_ptr<Conn> weak = conn;
        conn->hung = true; // later requests on this connection wait behind this one
        QTimer::singleShot(answer.delayMs, this, [this, weak, answer]() {
            if (auto c = weak.lock()) {
                // Cleared before sending, because send sets it again for a hang or a stall. The
                // onData call then takes up requests that were buffered meanwhile, as no new
                // signal need come for them.
                c->hung = false;
                send(c, answer);
                onData(c);
            }
        });
        return;
    }
    send(conn, answer);
}

void TestService::send(const std::shared_ptr<Conn> &conn, const Answer &answer)
{
    if (!conn->socket)
        return;
    switch (answer.kind) {
    case Answer::Kind::Hang:
        conn->hung = true;
        // Counts up only; a client that gives up does not lower it.
        ++_hanging;
        return;
    case Answer::Kind::Drop:
        conn->socket->abort();
        return;
    case Answer::Kind::Normal:
    case Answer::Kind::Stall:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    // Gives the full size for a stall too, which is what keeps the client waiting for the missing
    // half.
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    bool close = false;
    bool connectionHeader = false;
    for (const auto &[name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        // A Connection header in the answer takes the place of the default keep-alive; only the
        // value "close" ends the connection.
        if (name.toLower() == "connection") {
            connectionHeader = true;
            close = value.trimmed().toLower() == "close";
        }
    }
    if (!connectionHeader)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    conn->socket->write(head);
    if (answer.kind == Answer::Kind::Stall) {
        // The half is rounded down: of 5 bytes 2 are sent, and of a single byte none.
        conn->socket->write(answer.body.left(answer.body.size() / 2));
        conn->hung = true;
        ++_hanging;
        return;
    }
    conn->socket->write(answer.body);
    if (close)
        conn->socket->disconnectFromHost(); // after what was written has gone out
}

} // namespace kestro::testsvc
