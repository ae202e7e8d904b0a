/*
 * Talks HTTP/1.1 to a control interface on the loopback address, with its own request writer and
 * answer reader and a new connection for each request. The process-wide ports and secret are
 * chosen by prepare() and read through the static getters, which give zeros and an empty text
 * before that; an instance keeps the port and secret it was built with. Every operation goes
 * through request(), which suspends in socketEvent() and feeds what arrives to a ResponseReader.
 * The operations above it turn failures into false or none, while request() itself throws.
 */
#include "core/engine/clash_link.h"

#include "core/storage/settings.h"

#include "bounded_json.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <chrono>
#include <memory>
#include <openssl/rand.h>
#include "core/platform/later.h"

#include <QTimer>
#include <stdexcept>

namespace kestro {

namespace {

// Zero ports and an empty secret mean that nothing is prepared.
struct Prepared {
    int apiPort = 0;
    int mixedPort = 0;
    QString secret;
};

// The single process-wide instance, handed out by reference so that prepare() and forget() can
// replace it in one assignment.
Prepared &prepared()
{
    static Prepared p;
    return p;
}

// 24 random bytes become 48 hexadecimal digits. A failing generator throws, so no connection is
// ever prepared with a predictable secret.
QString newSecret()
{
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no secure random bytes");
    // The size is passed along because the bytes may contain zeros, which would otherwise end the
    // text early.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

// Also encodes the slash, so a group named "a/b" becomes "a%2Fb" and stays one path segment.
QString pathPart(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// Percent-encoding of a query component, blank as "+".
QString queryPart(const QString &value)
{
    // Blanks are left out of the encoding and then turned into plus signs. A real plus is already
    // "%2B" by then, so the two stay distinct: "a b+c" gives "a+b%2Bc".
    QByteArray encoded = QUrl::toPercentEncoding(value, " ");
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

struct Response {
    int status = 0;
    QByteArray body;
};

// Room for chunk-size lines and CR LFs around a capped chunked body.
constexpr qint64 kChunkFraming = 64 * 1024;

// Reads an HTTP/1.1 answer: the head, then a Content-Length body, a chunked body, or everything up
// to the close.
class ResponseReader {
public:
    // True when the answer is complete.
    bool feed(const QByteArray &bytes)
    {
        // Bytes may arrive cut at any point, even inside the blank line after the head, so the
        // search runs over all that is held.
        _buffer += bytes;
        if (!_headDone) {
            // Until the blank line is found everything held counts as head; afterwards only the
            // part before it does, since body bytes may have come in the same read.
            const int end = _buffer.indexOf("\r\n\r\n");
            if (end < 0 ? _buffer.size() > ClashLink::kMaxHeadBytes : end > ClashLink::kMaxHeadBytes)
                throw std::runtime_error("control answer head too long");
            if (end < 0)
                return false;
            parseHead(_buffer.left(end));
            // From here on the buffer holds body bytes only, or chunk framing with its data.
            _buffer.remove(0, end + 4);
            _headDone = true;
        }
        if (_noBody)
            return true;
        // Chunked framing takes precedence over a stated length. A length of 0 is complete at
        // once.
        if (!_chunked && _length >= 0) // already held within the cap
            return _buffer.size() >= _length;
        // What is held of the body (and, chunked, of its framing) stays within the cap.
        if (_body.size() + _buffer.size() > ClashLink::kMaxBodyBytes + (_chunked ? kChunkFraming : 0))
            throw std::runtime_error("control answer body too long");
        if (_chunked)
            return dechunk();
        // With neither a length nor chunks only the close marks the end, so this never reports
        // completion; request() asks closed() instead.
        return false;
    }
    bool headDone() const { return _headDone; }
    // The connection closed: complete only when the body ran to the close.
    bool closed() const { return _headDone && !_chunked && _length < 0; }
    Response response() const
    {
        Response r;
        r.status = _status;
        r.body = _chunked ? _body : (_length >= 0 ? _buffer.left(_length) : _buffer);
        return r;
    }

private:
    // Takes the status and the two headers that decide where the body ends. Lines are split at the
    // line feed and trimmed, which also removes the carriage return; "HTTP/1.1 200 OK" gives 200.
    void parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        bool ok = false;
        _status = first.value(1).toInt(&ok);
        if (first.size() < 2 || !first[0].startsWith("HTTP/1.") || !ok)
            throw std::runtime_error("not an HTTP answer");
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                _length = value.toLongLong(&ok);
                if (!ok || _length < 0)
                    throw std::runtime_error("bad content length");
                // Refused from the header alone, before the body is collected.
                if (_length > ClashLink::kMaxBodyBytes)
                    throw std::runtime_error("control answer body too long");
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                _chunked = true;
            }
        }
        // These statuses carry no body whatever the headers say, so feed() is done right after the
        // head and does not wait for the close.
        _noBody = _status == 204 || _status == 304 || (_status >= 100 && _status < 200);
    }
    // Moves whole chunks from the buffer to the body and leaves a partial one for the next feed().
    // For "5", CR LF, "hello", CR LF the line ends at 1, so 1 + 2 + 5 + 2 = 10 bytes must be there
    // and the data starts at 3.
    bool dechunk()
    {
        for (;;) {
            const int lineEnd = _buffer.indexOf("\r\n");
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is dropped: "1a;x=1" means 26
            // bytes.
            const qint64 size = _buffer.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                throw std::runtime_error("bad chunk");
            // The zero-sized chunk ends the body; trailer lines after it are not read.
            if (size == 0)
                return true;
            // The size is compared alone first, because adding a huge one to the body size could
            // overflow. The sum in the next test relies on this bound too.
            if (size > ClashLink::kMaxBodyBytes || _body.size() + size > ClashLink::kMaxBodyBytes)
                throw std::runtime_error("control answer body too long");
            if (_buffer.size() < lineEnd + 2 + size + 2)
                return false;
            _body += _buffer.mid(lineEnd + 2, size);
            _buffer.remove(0, lineEnd + 2 + size + 2);
        }
    }

    // Bytes not yet taken apart. A body that is not chunked stays here; _body is filled by
    // dechunk() alone.
    QByteArray _buffer;
    QByteArray _body;
    bool _headDone = false;
    bool _chunked = false;
    bool _noBody = false;
    // -1 means that no Content-Length was given.
    qint64 _length = -1;
    int _status = 0;
};

// Resumes on the socket's next event (data, bytes written, connected, closed, error) or after ms.
// False when the time ran out first.
QCoro::Task<bool> socketEvent(QTcpSocket *socket, qint64 ms)
{
    // True says only that something happened, not what, so callers check the socket again in a
    // loop. No event is lost between their check and these connections, as the event loop does not
    // run in between. All connections hang on guard and end with this call, so the next wait on
    // the same socket starts afresh.
    Completion<bool> done;
    QObject guard;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a limit never ends early (coarse timers may by 5 %)
    // Resume from a fresh loop turn, never inside the socket's or the timer's own signal.
    auto later = [done](bool value) { setLater(done, value); };
    QObject::connect(&timer, &QTimer::timeout, &guard, [later] { later(false); });
    auto fire = [later] { later(true); };
    QObject::connect(socket, &QTcpSocket::readyRead, &guard, fire);
    QObject::connect(socket, &QTcpSocket::bytesWritten, &guard, fire);
    QObject::connect(socket, &QTcpSocket::connected, &guard, fire);
    QObject::connect(socket, &QTcpSocket::disconnected, &guard, fire);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &guard, fire);
    // The clamp keeps the value within int, and a negative time fires on the next loop turn.
    timer.start(int(std::clamp<qint64>(ms, 0, 24 * 3600 * 1000)));
    co_return co_await done;
}

} // namespace

ClashLink::ClashLink(int port, QString secret) : _port(port), _secret(std::move(secret)) {}

int ClashLink::apiPort() { return prepared().apiPort; }
int ClashLink::mixedPort() { return prepared().mixedPort; }
QString ClashLink::apiSecret() { return prepared().secret; }

void ClashLink::forget()
{
    prepared() = Prepared{};
}

// The values are stored in the last step, so a throw on the way leaves the earlier ones untouched.
// It never suspends; being a coroutine, it hands its exceptions to whoever awaits it.
QCoro::Task<> ClashLink::prepare()
{
    // Both sockets stay bound until both ports are known, so the two can never be the same.
    QTcpServer first, second;
    // Port 0 lets the system choose a free one.
    if (!first.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port: " + first.errorString().toStdString());
    if (!second.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port: " + second.errorString().toStdString());
    Prepared p;
    p.apiPort = first.serverPort();
    p.mixedPort = second.serverPort();
    p.secret = newSecret();
    // Both ports are released here so that another process can bind them.
    first.close();
    second.close();
    prepared() = p;
    co_return;
}

// The limit starts anew for sending, for the head and for the body. With limitMs at 4000 the
// longest run is about 3 + 4 + 4 + 4 = 15 seconds.
QCoro::Task<ClashLink::Answer> ClashLink::request(QString method, QString path, qint64 limitMs, std::optional<QString> body) const
{
    using namespace std::chrono;
    auto socket = std::make_unique<QTcpSocket>();
    // Declared after the socket and so destroyed before it: every way out, exceptions included,
    // aborts the connection while the pointer is still valid.
    struct Closer {
        QTcpSocket *s;
        ~Closer() { s->abort(); }
    } closer{socket.get()};

    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(_port));
    auto deadline = steady_clock::now() + milliseconds(kConnectMs);
    // A refused connection falls back to the unconnected state, which is reported at once and not
    // only when the time is up.
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            throw std::runtime_error("control interface: connect failed");
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("control interface: connect timed out");
        const bool woke = co_await socketEvent(socket.get(), left);
        if (!woke)
            throw std::runtime_error("control interface: connect timed out");
    }

    QByteArray payload;
    // The path goes in as given; callers encode its variable parts with pathPart() and queryPart()
    // first.
    QByteArray head = method.toLatin1() + ' ' + path.toUtf8() + " HTTP/1.1\r\n";
    head += "Host: 127.0.0.1:" + QByteArray::number(_port) + "\r\n";
    head += "Authorization: Bearer " + _secret.toUtf8() + "\r\n";
    // One request per connection. The close also ends an answer that states no length.
    head += "Connection: close\r\n";
    if (body) {
        // Encoded before the length is taken, because Content-Length counts bytes: "é" is one
        // character but two bytes.
        payload = body->toUtf8();
        head += "Content-Type: application/json\r\n";
        head += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    }
    head += "\r\n";
    socket->write(head + payload);
    deadline = steady_clock::now() + milliseconds(limitMs);
    while (socket->bytesToWrite() > 0) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            throw std::runtime_error("control interface: connection lost while sending");
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("control interface: send timed out");
        const bool woke = co_await socketEvent(socket.get(), left);
        if (!woke)
            throw std::runtime_error("control interface: send timed out");
    }

    // The head within the limit, then the body within the limit again.
    ResponseReader reader;
    bool complete = false;
    bool headSeen = false;
    deadline = steady_clock::now() + milliseconds(limitMs);
    while (!complete) {
        // Waiting data is read before the state is looked at, so an answer that arrives together
        // with the close is still taken in full.
        if (socket->bytesAvailable() > 0) {
            complete = reader.feed(socket->readAll());
            // The deadline moves once, when the head is complete. Moving it on every piece would
            // let a slow answer go on without end.
            if (reader.headDone() && !headSeen) {
                headSeen = true;
                deadline = steady_clock::now() + milliseconds(limitMs);
            }
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // The regular end of a body that runs to the close; any other close before completion
            // is a failure.
            if (reader.closed())
                break;
            throw std::runtime_error("control interface: connection closed early");
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("control interface: answer timed out");
        const bool woke = co_await socketEvent(socket.get(), left.count());
        // Data that came in just as the timer ran out is still read on the next pass.
        if (!woke && socket->bytesAvailable() == 0)
            throw std::runtime_error("control interface: answer timed out");
    }
    const Response r = reader.response();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(r.body);
    if (decoder.hasError())
        throw std::runtime_error("control interface: answer is not UTF-8");
    co_return Answer{r.status, text};
}

QCoro::Task<bool> ClashLink::ready() const
{
    try {
        // Any other status, such as 401 for a wrong secret, counts as not ready.
        const Answer a = co_await request(QStringLiteral("GET"), QStringLiteral("/proxies"), kReadyMs);
        co_return a.status == 200;
    } catch (...) {
        co_return false;
    }
}

namespace {
// The core's answer as JSON, with the nesting bound of every outside document; anything else reads
// as discarded.
Json answerJson(const QString &body)
{
    const std::string bytes = body.toStdString();
    return parseBoundedJson(bytes, ClashLink::kMaxBodyBytes).value_or(Json(Json::value_t::discarded));
}
} // namespace

QCoro::Task<std::optional<QString>> ClashLink::now(QString group) const
{
    try {
        const Answer a = co_await request(QStringLiteral("GET"), QStringLiteral("/proxies/") + pathPart(group), kGroupMs);
        if (a.status != 200)
            co_return std::nullopt;
        const Json j = answerJson(a.body);
        // The order matters: reading a missing key of a constant JSON object is undefined, so
        // contains() has to come first.
        if (!j.is_object() || !j.contains("now") || !j["now"].is_string() || j["now"].get<std::string>().empty())
            co_return std::nullopt;
        co_return QString::fromStdString(j["now"].get<std::string>());
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> ClashLink::current() const
{
    // A failed lookup gives none, which also differs from "auto", so it is returned without a
    // second request.
    const auto proxy = co_await now(QStringLiteral("proxy"));
    if (proxy != QStringLiteral("auto"))
        co_return proxy;
    const auto automatic = co_await now(QStringLiteral("auto"));
    // When the second lookup gives nothing, the answer is the plain name "auto".
    co_return automatic ? automatic : proxy;
}

QCoro::Task<bool> ClashLink::select(QString member) const
{
    try {
        // The body goes through the JSON writer: a member name is never pasted into text.
        const QString body = QString::fromStdString(Json{{"name", member.toStdString()}}.dump());
        const Answer a = co_await request(QStringLiteral("PUT"), QStringLiteral("/proxies/proxy"), kGroupMs, body);
        co_return a.status == 204;
    } catch (...) {
        co_return false;
    }
}

// The probe time is sent along as the core's own timeout, and the request waits kDelayExtraMs
// longer so that the core can report its result first: a probe of 5000 ms gets a limit of 8000 ms.
QCoro::Task<std::optional<int>> ClashLink::delay(QString line, qint64 probeMs, QString url) const
{
    try {
        const QString path = QStringLiteral("/proxies/") + pathPart(line) + QStringLiteral("/delay?url=") + queryPart(url)
            + QStringLiteral("&timeout=") + QString::number(probeMs);
        const Answer a = co_await request(QStringLiteral("GET"), path, probeMs + kDelayExtraMs);
        if (a.status != 200)
            co_return std::nullopt;
        const Json j = answerJson(a.body);
        if (!j.is_object() || !j.contains("delay") || !j["delay"].is_number())
            co_return std::nullopt;
        // Read as a double so that the range is checked before the conversion, which is undefined
        // for values beyond int. A fraction is cut off: 1.9 gives 1.
        const double d = j["delay"].get<double>();
        // whole milliseconds: 0.5 is no working delay, as 0 is not
        if (!(d >= 1) || d > 2147483647.0)
            co_return std::nullopt;
        co_return static_cast<int>(d);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace kestro
