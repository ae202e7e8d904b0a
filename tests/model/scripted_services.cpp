/*
 * Answers service calls and diagnosis probes from values a test set beforehand, in virtual time. A
 * service call is logged first, then takes its path's queued reply or else the standing one, waits
 * out the delay and returns the JSON or throws. The probes also log their address before
 * answering, so a test can check what was asked even when the answer is a failure.
 */
#include "scripted_services.h"

#include "core/storage/errors.h"

#include <stdexcept>

namespace kestro::test {

Reply Reply::ok(Json extra, qint64 delayMs)
{
    // The extra fields are laid over "ok", so a caller can replace it as well.
    Json answer = {{"ok", true}};
    for (auto &[k, v] : extra.items())
        answer[k] = v;
    return Reply{answer, {}, delayMs};
}

Reply Reply::fail(const QString &message, qint64 delayMs) { return Reply{std::nullopt, message, delayMs}; }

// A missing form, a missing field and an empty value all give an empty string; keys tells them
// apart.
QString ApiRecord::field(const QString &name) const
{
    if (form) {
        for (const auto &[k, v] : *form) {
            if (k == name)
                return v;
        }
    }
    return {};
}

QStringList ApiRecord::keys() const
{
    QStringList out;
    if (form) {
        for (const auto &[k, v] : *form)
            out << k;
    }
    return out;
}

QCoro::Task<> RecordingOps::openUrl(QString url)
{
    // Noted before the possible throw, so failed attempts are listed too.
    opened << url;
    if (openFails)
        throw RYError(QStringLiteral("no browser"));
    co_return;
}

QList<ApiRecord> ScriptedServices::sent(const QString &path) const
{
    QList<ApiRecord> out;
    for (const ApiRecord &r : requests) {
        if (r.path == path)
            out << r;
    }
    return out;
}

SystemOps &ScriptedServices::opsFor(const QString &netmode)
{
    if (netmode == QLatin1String("proxy"))
        return FakeServices::opsFor(netmode);
    return pages;
}

QCoro::Task<Json> ScriptedServices::apiCall(QString path, bool auth, std::optional<Form> post)
{
    requests.append(ApiRecord{path, auth, post, scheduler().now()});
    Reply reply;
    auto q = queued.find(path);
    if (q != queued.end() && !q->empty()) {
        reply = q->front();
        // Removed before the wait, so a second call made meanwhile takes the next reply.
        q->pop_front();
    } else if (standing.contains(path)) {
        reply = standing.value(path);
    } else {
        // Marks the test as failed even if the caller catches the error thrown next.
        ADD_FAILURE() << "unscripted request " << path.toStdString();
        throw RYError(QStringLiteral("unscripted"));
    }
    co_await pause(reply.delayMs);
    if (!reply.json)
        throw RYError(reply.error);
    co_return *reply.json;
}

QCoro::Task<QPair<int, QString>> ScriptedServices::httpProbe(QString url)
{
    probed << QStringLiteral("GET ") + url;
    // An address without a script has no status and therefore fails like a refused connection.
    const Probe p = http.value(url);
    co_await pause(p.delayMs);
    if (!p.status)
        throw std::runtime_error("connection refused");
    const QPair<int, QString> answer(*p.status, QString());
    co_return answer;
}

QCoro::Task<bool> ScriptedServices::resolveHost(QString host)
{
    probed << QStringLiteral("DNS ") + host;
    const bool resolved = resolves;
    co_return resolved;
}

QCoro::Task<std::optional<QDateTime>> ScriptedServices::headDate(QString url)
{
    probed << QStringLiteral("HEAD ") + url;
    const std::optional<QDateTime> answer = date;
    co_return answer;
}

QCoro::Task<std::optional<double>> ScriptedServices::connectTime(QString host, int port)
{
    const QString key = host + QLatin1Char(':') + QString::number(port);
    connectTried << key;
    co_await pause(100);
    // Read after the wait, so a change made during those 100 ms counts.
    const std::optional<double> time = connects.value(key);
    co_return time;
}

} // namespace kestro::test
