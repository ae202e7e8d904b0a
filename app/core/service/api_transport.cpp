/*
 * Runs one request over Qt's network layer and turns its signals into a single awaited result or a
 * thrown failure. exchange() builds the request, then the signal handlers move a shared Watch
 * through its phases: connecting, waiting for the head, reading the body. One timer is rearmed for
 * each phase. Success, failure and time-out all meet in the finish lambda, whose first call
 * settles the outcome. The Client tracks the running replies so that forceClose() can abort them,
 * and each abort then passes through the same ending.
 */
#include "core/service/api_transport.h"

#include "core/platform/scheduler.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

#include <algorithm>
#include <cstring>

namespace kestro::api {

Client::Client() : _manager(new QNetworkAccessManager())
{
    // The service is always reached directly: the system proxy may point at our own tunnel core.
    _manager->setProxy(QNetworkProxy::NoProxy);
    // A 3xx answer is handed back with its own status; its target is not requested.
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    _manager->setStrictTransportSecurityEnabled(false);
}

Client::~Client()
{
    // Requests over this client hold a reference, so nothing is in flight any more: the idle
    // connections close with the manager.
    _manager->deleteLater();
}

// Each aborted request ends in its waiting exchange() as a TransportFailure, because a cancelled
// reply carries no HTTP error code.
void Client::forceClose()
{
    const auto replies = _replies; // abort() finishes the reply at once, which untracks it
    for (QNetworkReply *reply : replies)
        reply->abort();
    _manager->clearConnectionCache();
}

namespace {

QSslConfiguration pinnedTls()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // No authority is trusted: every handshake reaches the pin check.
    tls.setCaCertificates({});
    // Must stay on: without verification no sslErrors signal would come, and the pin would first
    // be checked at the response head, after the authorization header had already been sent.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    return tls;
}

bool isHttpAnswer(QNetworkReply::NetworkError error)
{
    // Errors that stand for an HTTP status of the answer rather than for a broken exchange.
    const int code = static_cast<int>(error);
    // Qt numbers content errors from 201 and server errors from 401. A 404 arrives as
    // ContentNotFoundError, 203, and counts as an answer; a refused connection is error 1 and does
    // not.
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

// A request body that can be read once and never rewound. Given unbuffered to the network layer,
// it stops that layer from sending a POST again on its own when a connection breaks before the
// answer (the service may already have acted on the first one): the exchange fails instead.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // QIODevice may already have pulled bytes into its own buffer, which puts _pos ahead of the
    // reader. Those bytes still count as available here and in atEnd().
    qint64 bytesAvailable() const override { return (_data.size() - _pos) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return _pos >= _data.size() && QIODevice::bytesAvailable() == 0; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, _data.size() - _pos);
        // The end is reported as -1 and an empty request before it as 0. A 10-byte body read 4 at
        // a time gives 4, 4, 2, then -1.
        if (n <= 0)
            return _pos >= _data.size() ? -1 : 0;
        std::memcpy(out, _data.constData() + _pos, static_cast<size_t>(n));
        _pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _pos = 0;
};

// The state of one exchange, shared by its signal handlers. The phase only moves forward and
// closed is never cleared, so a late signal or timer finds closed set and does nothing. The signal
// connections hang on context and end with it.
struct Watch {
    Completion<bool> done;
    std::exception_ptr error;
    Exchange result;
    Timer timer;
    enum Phase { Open, Head, Body } phase = Open;
    bool headSeen = false;
    bool closed = false;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

} // namespace

// The arguments are taken by value because the coroutine suspends and its caller's objects may be
// gone when it resumes.
QCoro::Task<Exchange> exchange(std::shared_ptr<Client> client, QUrl url, QByteArray authorization,
                               std::optional<QByteArray> form, Limits limits,
                               std::function<bool(const QByteArray &der)> pinned)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw TransportFailure("not an https address");

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Cookies, remembered credentials and the cache stay out, so a request carries just what the
    // caller passed and the answer comes from the network.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setSslConfiguration(pinnedTls());
    // Tests for null, not for empty: an empty but non-null value still sends the header.
    if (!authorization.isNull())
        request.setRawHeader("Authorization", authorization);
    OneShotBody *body = nullptr;
    if (form) {
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        // An unbuffered sequential body has no size Qt can ask for, so the length must be given
        // here.
        request.setHeader(QNetworkRequest::ContentLengthHeader, form->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        body = new OneShotBody(*form);
    }

    auto w = std::make_shared<Watch>();
    QNetworkReply *reply = body ? client->manager()->post(request, body) : client->manager()->get(request);
    if (body)
        body->setParent(reply); // read until the reply ends
    w->reply = reply;
    client->track(reply);

    auto finish = [w, client](std::exception_ptr error) {
        if (w->closed)
            return;
        // Set before abort() below, which emits finished at once; that handler then sees closed
        // and leaves, and the first error is kept.
        w->closed = true;
        w->error = error;
        w->timer.cancel();
        QNetworkReply *r = w->reply.data();
        if (r) {
            client->untrack(r);
            if (error && r->isRunning())
                r->abort();
            r->deleteLater();
        }
        // Deleted later because this often runs inside a handler connected to context. Deleting it
        // now would destroy the lambda that is still executing.
        w->context.release()->deleteLater();
        w->done.set(!error);
    };
    auto fail = [finish](auto exception) { finish(std::make_exception_ptr(exception)); };
    std::weak_ptr<Watch> weak = w;
    auto arm = [weak, fail](qint64 ms, const char *what) {
        auto s = weak.lock();
        if (!s)
            return;
        // Cancelled before the check for zero, so entering a phase without a limit also ends the
        // previous phase's timer.
        s->timer.cancel();
        if (ms <= 0)
            return;
        s->timer = Scheduler::instance().after(ms, [weak, fail, what]() {
            auto s2 = weak.lock();
            if (s2 && !s2->closed)
                fail(TransportFailure(what));
        });
    };
    // The peer of this response must match a pin, whether the connection is new or reused.
    auto peerPinned = [w, pinned]() {
        const QSslCertificate peer = w->reply ? w->reply->sslConfiguration().peerCertificate() : QSslCertificate();
        return !peer.isNull() && pinned(peer.toDer());
    };
    auto onHead = [w, fail, arm, peerPinned, limits]() {
        if (w->closed || w->headSeen)
            return false;
        // Marks the head as handled before the checks, as metaDataChanged, readyRead and finished
        // can each lead here. The pin is checked before the status or body is used.
        w->headSeen = true;
        if (!peerPinned()) {
            fail(TransportFailure("certificate not pinned"));
            return false;
        }
        w->result.status = w->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (limits.only200 && w->result.status != 200) {
            fail(DownloadRefused("status"));
            return false;
        }
        w->phase = Watch::Body;
        arm(limits.body, "body time limit");
        return true;
    };
    auto take = [w, fail, limits]() {
        if (w->closed || !w->reply)
            return false;
        w->result.body += w->reply->readAll();
        // Checked after each chunk is added. With a cap of 1000, a body of 1000 bytes passes and
        // 1001 fails.
        if (limits.cap > 0 && w->result.body.size() > limits.cap) {
            if (limits.only200)
                fail(DownloadRefused("too large"));
            else
                fail(BadAnswer("too large"));
            return false;
        }
        return true;
    };

    QObject *ctx = w->context.get();
    QObject::connect(reply, &QNetworkReply::sslErrors, ctx, [w, pinned](const QList<QSslError> &errors) {
        if (w->closed || !w->reply)
            return;
        // The reply may not know the peer yet during the handshake; the first certificate named by
        // an error then stands in. Without ignoreSslErrors() Qt breaks the handshake off.
        QSslCertificate leaf = w->reply->sslConfiguration().peerCertificate();
        if (leaf.isNull()) {
            for (const QSslError &e : errors) {
                if (!e.certificate().isNull()) {
                    leaf = e.certificate();
                    break;
                }
            }
        }
        if (!leaf.isNull() && pinned(leaf.toDer()))
            w->reply->ignoreSslErrors();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, ctx, [w, arm, limits]() {
        // Qt may emit requestSent more than once; the phase check keeps a repeat from restarting
        // the head limit.
        if (w->closed || w->phase != Watch::Open)
            return;
        w->phase = Watch::Head;
        arm(limits.head, "head time limit");
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, ctx, [onHead]() { onHead(); });
    QObject::connect(reply, &QNetworkReply::readyRead, ctx, [w, onHead, take]() {
        if (!w->headSeen && !onHead())
            return;
        take();
    });
    QObject::connect(reply, &QNetworkReply::finished, ctx, [w, onHead, take, fail, finish]() {
        if (w->closed || !w->reply)
            return;
        const auto error = w->reply->error();
        if (!isHttpAnswer(error) || !w->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            fail(TransportFailure(w->reply->errorString().toStdString()));
            return;
        }
        // An answer without a body may finish without readyRead, so the head checks are made up
        // for here, and take() collects what is left.
        if (!w->headSeen && !onHead())
            return;
        if (!take())
            return;
        finish(nullptr);
    });
    arm(limits.open, "connection time limit");

    const bool ok = co_await w->done;
    // The completion carries only success or failure; the exception itself waits in the Watch.
    if (!ok)
        std::rethrow_exception(w->error);
    co_return std::move(w->result);
}

} // namespace kestro::api
