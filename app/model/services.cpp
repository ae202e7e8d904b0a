/*
 * Passes the model's calls on to the code that does the work: service requests, the node catalog,
 * tunnel configuration, line checks, sign-in and sign-up, and the host channel. Most methods are
 * thin forwards, while choosing the system backend and the connectivity request have logic of
 * their own. The asynchronous ones are coroutines that take their arguments by value, so the data
 * lives in the coroutine frame while it is suspended. Nothing is caught here, so an exception from
 * awaited work reaches whoever awaits the returned task.
 */
#include "model/services.h"

#include "core/account/configrev.h"
#include "core/account/deviceinfo.h"
#include "core/account/session.h"
#include "core/engine/clash_link.h"
#include "core/engine/config.h"
#include "core/engine/probe.h"
#include "core/platform/async.h"
#include "core/platform/scheduler.h"
#include "core/ways/ops_win.h"
#include "core/ways/proxymode.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

namespace kestro {

namespace {
// The after-connect check: a public address that answers 204.
constexpr const char *kConnectivityUrl = "https://connectivitycheck.gstatic.com/generate_204";
// In milliseconds. It bounds a stalled transfer, and twice this value bounds the whole request.
constexpr int kConnectivityLimitMs = 6000;
} // namespace

// The shared object is built on the first call, with initialisation that is thread-safe by the
// language rules, and later calls return the same one.
ModelServices &ModelServices::real()
{
    static ModelServices services;
    return services;
}

Scheduler &ModelServices::scheduler() { return Scheduler::instance(); }

// Separates a variable that is not set from one that is set to an empty value.
std::optional<QString> ModelServices::env(const QString &name)
{
    // Must stay a named local: constData() points into it, and a temporary would be gone before
    // the second lookup.
    const QByteArray key = name.toUtf8();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

// The match is exact and case-sensitive; any other mode, an empty one included, gets SystemOps.
SystemOps &ModelServices::opsFor(const QString &netmode)
{
    if (netmode == QLatin1String("proxy"))
        return ProxyOps::instance();
    return SystemOps::instance();
}

QCoro::Task<bool> ModelServices::tunnelCoreRunning()
{
    // The pointer form of dynamic_cast yields null for another backend instead of throwing. WinOps
    // is asked through its own coreRunning(), other backends through the general isRunning().
    auto *win = dynamic_cast<WinOps *>(&SystemOps::instance());
    if (!win) {
        const bool running = co_await SystemOps::instance().isRunning();
        co_return running;
    }
    const bool running = co_await win->coreRunning();
    co_return running;
}

// The parameters are values and not references because a caller's temporaries may be gone by the
// time a suspended call resumes.
QCoro::Task<Json> ModelServices::apiCall(QString path, bool auth, std::optional<Form> post)
{
    Json answer = co_await Api::call(std::move(path), auth, std::move(post));
    co_return answer;
}

QCoro::Task<Json> ModelServices::apiRaw(QString path, ApiRequest request)
{
    Json answer = co_await Api::raw(std::move(path), std::move(request));
    co_return answer;
}

void ModelServices::closeClient() { Api::closeClient(); }

QList<Node> ModelServices::catalogNodes() { return Catalog::nodes(); }
QList<Tag> ModelServices::catalogTags() { return Catalog::tags(); }

QCoro::Task<> ModelServices::refreshCatalog(bool force)
{
    co_await Catalog::refresh(force);
}

QCoro::Task<> ModelServices::refreshSignals()
{
    co_await Catalog::refreshSignals();
}

QCoro::Task<> ModelServices::loginRequest(QString user, QString password,
                                          std::function<void(const QString &)> progress, QString unbind)
{
    co_await Session::loginRequest(std::move(user), std::move(password), std::move(progress), std::move(unbind));
}

QCoro::Task<> ModelServices::fetchTemplate(QString node)
{
    // The kestro:: prefix is required. Inside this method the bare name finds the member itself,
    // which would call itself without end. The same holds for the other forwards to free functions
    // of the same name.
    co_await kestro::fetchTemplate(std::move(node));
}

bool ModelServices::hasTemplate() { return TunnelConfig::hasTemplate(); }
bool ModelServices::hasApi() { return TunnelConfig::hasApi(); }
QString ModelServices::buildConfig() { return TunnelConfig::build(); }

QCoro::Task<> ModelServices::prepareLink()
{
    co_await ClashLink::prepare();
}

int ModelServices::apiPort() { return ClashLink::apiPort(); }
QString ModelServices::apiSecret() { return ClashLink::apiSecret(); }

// Port and secret come from the caller, not from apiPort() and apiSecret(). The link is shared and
// const, so several running checks can hold it, and it lives until the last holder lets go.
Link ModelServices::makeLink(int port, QString secret)
{
    return std::make_shared<const ClashLink>(port, std::move(secret));
}

QCoro::Task<std::optional<QString>> ModelServices::currentLine(Link link)
{
    // Without a link there is nothing to ask, so the result is the same empty value a caller must
    // already handle. Otherwise the by-value link keeps the object alive while current() is
    // suspended.
    if (!link)
        co_return std::nullopt;
    const auto line = co_await link->current();
    co_return line;
}

// Everything, including the share in the link and the mark callback, is moved into Smart::check,
// so the parameters must not be used after the call.
QCoro::Task<Verdict> ModelServices::check(Link link, QStringList lines, QSet<QString> fallbacks,
    QMap<QString, QString> transports, std::optional<QString> remembered,
    std::function<void(const QString &)> mark)
{
    Verdict v = co_await Smart::check(std::move(link), std::move(lines), std::move(fallbacks), std::move(transports),
                                      std::move(remembered), std::move(mark));
    co_return v;
}

QCoro::Task<bool> ModelServices::healthy(Link link)
{
    const bool ok = co_await Smart::healthy(std::move(link));
    co_return ok;
}

QCoro::Task<bool> ModelServices::primaryBack(Link link, QStringList lines, QSet<QString> fallbacks)
{
    const bool back = co_await Smart::primaryBack(std::move(link), std::move(lines), std::move(fallbacks));
    co_return back;
}

QCoro::Task<bool> ModelServices::restoreAuto(Link link, QSet<QString> fallbacks)
{
    const bool done = co_await Smart::restoreAuto(std::move(link), std::move(fallbacks));
    co_return done;
}

QString ModelServices::scene() { return Smart::scene(); }

std::optional<QPair<QString, QString>> ModelServices::recall(const QString &scene) { return Smart::recall(scene); }

void ModelServices::remember(const QString &scene, const QString &line, const QString &node)
{
    Smart::remember(scene, line, node);
}

QStringList ModelServices::rankNodes(const QList<Node> &nodes, const QSet<QString> &excluded)
{
    return Smart::rankNodes(nodes, excluded);
}

QStringList ModelServices::pickBackups(const QList<Node> &nodes, const QString &start, const QSet<QString> &excluded)
{
    return Smart::pickBackups(nodes, start, excluded);
}

QCoro::Task<> ModelServices::measure(QString runPath)
{
    co_await ClientProbe::measure(std::move(runPath));
}

// isIdle is handed over as a function, so ClientProbe can ask for the state while it runs;
// tunnelRunning is fixed at the moment of the call.
QCoro::Task<> ModelServices::report(std::function<bool()> isIdle, bool tunnelRunning)
{
    co_await ClientProbe::report(std::move(isIdle), tunnelRunning);
}

QCoro::Task<> ModelServices::connectivityCheck()
{
    // Platform trust, short limits, body drained; the outcome is not used.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(QString::fromLatin1(kConnectivityUrl))};
    // Qt applies this limit to a period without any transferred bytes, so a slow trickle could
    // keep the request going well past 6 seconds. The timer below covers that case.
    request.setTransferTimeout(kConnectivityLimitMs);
    // A redirect is taken as the final answer and not followed, so no second address is contacted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Becomes null by itself if the reply is destroyed, which is what the checks in the timer and
    // after the wait rely on.
    QPointer<QNetworkReply> reply = manager.get(request);
    // Hard stop after 2 * 6000 = 12000 ms. The abort makes the reply emit finished, and that
    // resumes the wait below.
    Timer limit = Scheduler::instance().after(2 * kConnectivityLimitMs, [reply] {
        if (reply)
            reply->abort();
    });
    QNetworkReply *r = reply.data();
    auto finished = qCoro(r);
    // A negative time means no limit for the wait itself; the transfer timeout and the timer are
    // what end it.
    const std::chrono::milliseconds noLimit{-1};
    co_await finished.waitForFinished(noLimit);
    // Once the wait is over the timer has no more work, so it is cancelled before the reply is
    // released.
    limit.cancel();
    if (reply) {
        reply->readAll();
        reply->deleteLater();
    }
}

void ModelServices::listen(NativeChannel::Handler handler) { NativeChannel::listen(std::move(handler)); }

// Does not wait for the host: the task is detached, and neither its result nor its completion is
// reported to the caller.
void ModelServices::tellHost(QString method, channel::Value argument)
{
    detach(invokeHost(std::move(method), std::move(argument)), QStringLiteral("host"));
}

QCoro::Task<> ModelServices::fetchRemoteConfig()
{
    co_await kestro::fetchRemoteConfig();
}

QCoro::Task<std::optional<double>> ModelServices::tcpLatency(QString host)
{
    const std::optional<double> ms = co_await Catalog::tcpLatency(std::move(host));
    co_return ms;
}

bool ModelServices::updateRequired() { return Remote::updateRequired(); }
UpdateInfo ModelServices::update() { return Remote::update(); }
bool ModelServices::flag(const QString &name, bool def) { return Remote::flag(name, def); }
Json ModelServices::remoteFlags() { return Remote::flags(); }

QCoro::Task<QString> ModelServices::deviceModel()
{
    const QString model = co_await DeviceInfo::model();
    co_return model;
}

void ModelServices::saveToken(QString token) { kestro::saveToken(token); }

// Calls DeviceKey::load() each time; no copy is cached here.
DeviceKey ModelServices::deviceKey() { return DeviceKey::load(); }

// The key is taken by value because newQrCode() is a member call: this copy stays in the coroutine
// frame, so the object is still there while its task is suspended. enrollByQr() depends on the
// same arrangement.
QCoro::Task<QString> ModelServices::newQrCode(DeviceKey key)
{
    auto task = key.newQrCode();
    QString code = co_await std::move(task);
    co_return code;
}

QCoro::Task<bool> ModelServices::enrollByQr(DeviceKey key, QString code)
{
    auto task = key.enrollByQr(std::move(code));
    const bool done = co_await std::move(task);
    co_return done;
}

QCoro::Task<QString> ModelServices::requestResetCode(QString email)
{
    auto task = kestro::requestResetCode(std::move(email));
    QString message = co_await std::move(task);
    co_return message;
}

QCoro::Task<> ModelServices::resetPassword(QString email, QString code, QString password)
{
    auto task = kestro::resetPassword(std::move(email), std::move(code), std::move(password));
    co_await std::move(task);
}

// The cancel flag is only passed along; this method does not test it before or after the request.
QCoro::Task<QString> ModelServices::requestSignupCode(QString email, SignupCancel::Flag cancel)
{
    auto task = Signup::requestCode(std::move(email), std::move(cancel));
    QString message = co_await std::move(task);
    co_return message;
}

QCoro::Task<int> ModelServices::registerAccount(QString email, QString code, QString password, QString invite)
{
    auto task = Signup::registerAccount(std::move(email), std::move(code), std::move(password), std::move(invite));
    const int minutes = co_await std::move(task);
    co_return minutes;
}

// An empty result is passed through unchanged, so callers must handle the case of no offer.
QCoro::Task<std::optional<SignupOffer>> ModelServices::signupOffer()
{
    auto task = Signup::offer();
    std::optional<SignupOffer> offer = co_await std::move(task);
    co_return offer;
}

} // namespace kestro
