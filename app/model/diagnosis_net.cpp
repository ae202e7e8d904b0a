// The network side of the diagnosis behind the model's seam: plain HTTP probes with the platform's
// certificate trust, name resolution, the date of a HEAD answer and TCP connect times.
#include "core/account/configrev.h"
#include "core/engine/probe.h"
#include "core/platform/async.h"
#include "core/platform/scheduler.h"
#include "core/service/remote.h"
#include "model/diagnosis.h"
#include "model/services.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <stdexcept>

namespace kestro {

namespace {

// One limit serves both phases of a GET: up to 10 s for the head, then up to 10 s more for the
// rest, so httpProbe waits about 20 s at most. headDate pairs it with the shorter head limit,
// about 15 s in all.
constexpr qint64 kProbePhaseMs = 10'000;
constexpr qint64 kHeadConnectMs = 5'000;
constexpr int kBodyChars = 80;

QNetworkRequest probeRequest(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    // Redirects are not followed, so a probe reports the status of the address it asked, such as
    // 302, and not that of the redirect's target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// Aborts the reply unless it reaches its head within headMs and finishes headMs + bodyMs later.
struct PhaseLimits {
    Timer head;
    Timer body;
    PhaseLimits(QPointer<QNetworkReply> reply, qint64 headMs, qint64 bodyMs)
    {
        head = Scheduler::instance().after(headMs, [reply] {
            if (reply)
                reply->abort();
        });
        // The signal can come more than once, so the body timer starts at the first one only. The
        // lambda holds this, which is why callers keep the object on the heap at a fixed address.
        QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [this, reply, bodyMs] {
            head.cancel();
            if (!body.active()) {
                body = Scheduler::instance().after(bodyMs, [reply] {
                    if (reply)
                        reply->abort();
                });
            }
        });
    }
};

} // namespace

QCoro::Task<QPair<int, QString>> ModelServices::httpProbe(QString url)
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = manager->get(probeRequest(url));
    auto limits = std::make_unique<PhaseLimits>(reply, kProbePhaseMs, kProbePhaseMs);
    QNetworkReply *r = reply.data();
    auto finished = qCoro(r);
    const std::chrono::milliseconds noLimit{-1};
    // The wait itself has no timeout. PhaseLimits ends a stuck request by aborting the reply,
    // which makes it finish and resumes this coroutine.
    co_await finished.waitForFinished(noLimit);
    limits.reset();
    if (!reply)
        throw std::runtime_error("probe reply lost");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    // A status of any kind is an answer; only a reply without one is a failure.
    if (status == 0)
        throw std::runtime_error(std::string("probe failed: ") + std::to_string(int(error)));
    QString body = QString::fromUtf8(bytes); // malformed sequences replaced
    // An answer of up to 80 characters loses its surrounding white space, such as a final line
    // break. A longer one is cut to its first 80 and not trimmed.
    body = body.size() <= kBodyChars ? body.trimmed() : body.left(kBodyChars);
    const QPair<int, QString> result(status, body);
    co_return result;
}

// A failed lookup carries no addresses, so it gives false and does not throw.
QCoro::Task<bool> ModelServices::resolveHost(QString host)
{
    Completion<bool> done;
    QHostInfo::lookupHost(host, QCoreApplication::instance(),
                          [done](const QHostInfo &info) mutable { done.set(!info.addresses().isEmpty()); });
    const bool resolved = co_await done;
    co_return resolved;
}

QCoro::Task<std::optional<QDateTime>> ModelServices::headDate(QString url)
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = manager->head(probeRequest(url));
    auto limits = std::make_unique<PhaseLimits>(reply, kHeadConnectMs, kProbePhaseMs);
    QNetworkReply *r = reply.data();
    auto finished = qCoro(r);
    const std::chrono::milliseconds noLimit{-1};
    co_await finished.waitForFinished(noLimit);
    limits.reset();
    if (!reply)
        co_return std::nullopt;
    reply->readAll();
    // The header name is matched without regard to case. A failed request or an absent header
    // gives empty bytes, which go to parseHttpDate like any other text.
    const QByteArray date = reply->rawHeader("date");
    reply->deleteLater();
    const std::optional<QDateTime> parsed = parseHttpDate(date);
    co_return parsed;
}

QCoro::Task<std::optional<double>> ModelServices::connectTime(QString host, int port)
{
    const std::optional<double> ms = co_await ClientProbe::connectTime(std::move(host), port);
    co_return ms;
}

// The namespace prefix is needed: without it the name would find this method and call itself
// forever.
QString ModelServices::storedTemplate() { return kestro::storedTemplate(); }

Json ModelServices::remoteProbes() { return Remote::probes(); }

} // namespace kestro
