/*
 * Times direct TCP connects to a node's server and hands the results to the service later. The
 * path runs from measure through target and sample to connectTime, and the outcome is merged into
 * the pending file; report reads that file, drops old entries, posts the others and deletes the
 * file once the post succeeds. The two halves share only that file, so results outlast a restart.
 * Both swallow every exception, so a caller can't tell a failed run from a skipped one.
 */
#include "core/engine/probe.h"

#include "core/platform/later.h"
#include "core/engine/config.h"
#include "core/account/configrev.h"
#include "core/service/api.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

namespace kestro {

namespace {

// Sends the report through the service client (with token, its 20-second limit).
QCoro::Task<bool> postToService(QString path, QList<QPair<QString, QString>> fields)
{
    Form form;
    for (const auto &f : fields)
        form.emplace_back(f.first, f.second);
    // The answer's content is not looked at: returning without an exception counts as success, and
    // a throw travels on to the catch in report.
    const Json answer = co_await Api::call(path, true, form);
    (void)answer;
    co_return true;
}

// Stays empty until setPoster is called; report then falls back to postToService.
ClientProbe::Poster &poster()
{
    static ClientProbe::Poster p;
    return p;
}

// The list and counter are shared pointers because each of the three detached connects keeps its
// own hold on them. A failed connect adds no time but still counts down, so the last one to finish
// always releases sample.
QCoro::Task<> oneConnect(QString host, int port, std::shared_ptr<QList<double>> times, std::shared_ptr<int> left, Completion<bool> done)
{
    const std::optional<double> t = co_await ClientProbe::connectTime(host, port);
    if (t)
        times->append(*t);
    if (--*left == 0)
        done.set(true);
}

} // namespace

void ClientProbe::setPoster(Poster p)
{
    poster() = std::move(p);
}

// Prefers the outbound tagged "p1" wherever it stands, otherwise takes the first with a text
// server and a whole-number port. The port's range is left to connectTime.
std::optional<QPair<QString, int>> ClientProbe::target(const QString &configText)
{
    const Json j = parseLocalJson(configText);
    if (!j.is_object() || !j.contains("outbounds") || !j["outbounds"].is_array())
        return std::nullopt;
    std::optional<QPair<QString, int>> first;
    for (const Json &o : j["outbounds"]) {
        if (!o.is_object() || !o.contains("server") || !o["server"].is_string() || !o.contains("server_port")
            || !o["server_port"].is_number_integer())
            continue;
        const QPair<QString, int> t{QString::fromStdString(o["server"].get<std::string>()), o["server_port"].get<int>()};
        if (o.contains("tag") && o["tag"] == "p1")
            return t;
        if (!first)
            first = t;
    }
    return first;
}

QCoro::Task<std::optional<double>> ClientProbe::connectTime(QString host, int port)
{
    // Without this check the cast to quint16 below would wrap, turning 65537 into port 1.
    if (port <= 0 || port > 65535)
        co_return std::nullopt;
    auto socket = std::make_shared<QTcpSocket>();
    Completion<bool> done;
    QElapsedTimer clock;
    QTimer limit;
    limit.setSingleShot(true);
    // Resume from a fresh loop turn, never inside the socket's own signal.
    auto finish = [done](bool ok) { setLater(done, ok); };
    // Context object for the three handlers. It is declared after the socket and the timer, so it
    // is destroyed first and cuts the connections before either of them goes away.
    QObject guard;
    QObject::connect(socket.get(), &QTcpSocket::connected, &guard, [finish] { finish(true); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, &guard, [finish] { finish(false); });
    QObject::connect(&limit, &QTimer::timeout, &guard, [finish] { finish(false); });
    // Clock and limit start before the connect, so looking up a host name counts towards both.
    clock.start();
    limit.start(int(kConnectLimitMs));
    socket->connectToHost(host, quint16(port));
    const bool ok = co_await done;
    const double ms = clock.nsecsElapsed() / 1e6;
    socket->abort();
    if (!ok)
        co_return std::nullopt;
    // Cuts to whole microseconds: 12.345678 ms becomes 12.345.
    co_return std::floor(ms * 1000.0) / 1000.0;
}

Json ClientProbe::rttOf(QList<double> times)
{
    if (times.isEmpty())
        return Json();
    std::sort(times.begin(), times.end());
    // The middle of the sorted times; with an even count it is the upper one, so 10 and 30 give
    // 30. The clamp below then lifts a time that rounds to 0 up to 1.
    const double t = times[times.size() / 2];
    return std::clamp<qint64>(qint64(std::llround(t)), 1, 20000);
}

// Starts all three connects without waiting for one another, so the whole sample takes about as
// long as the slowest. With no answer, "answered" is 0 and "rtt_ms" is null.
QCoro::Task<Json> ClientProbe::sample(QString host, int port)
{
    auto times = std::make_shared<QList<double>>();
    auto left = std::make_shared<int>(3);
    Completion<bool> done;
    for (int i = 0; i < 3; ++i)
        detach(oneConnect(host, port, times, left, done), QStringLiteral("probe"));
    co_await done;
    co_return Json{{"tries", 3}, {"answered", times->size()}, {"rtt_ms", rttOf(*times)}};
}

Json ClientProbe::pending()
{
    const Json j = parseLocalJson(readData(QString::fromLatin1(kProbeFile)));
    Json out = Json::array();
    if (j.is_array())
        for (const Json &e : j)
            if (e.is_object())
                out.push_back(e);
    return out;
}

QCoro::Task<> ClientProbe::measure(QString runPath)
{
    try {
        if (!TunnelConfig::hasTemplate() || !Remote::flag(QStringLiteral("client_probe"), true))
            co_return;
        const QString node = readData(QString::fromLatin1(kTemplateNodeFile));
        const auto text = readTextFile(runPath);
        const auto where = text ? target(*text) : std::nullopt;
        // A node id may have at most 64 characters.
        if (node.isEmpty() || node.size() >= 65 || !where)
            co_return;
        const Json s = co_await sample(where->first, where->second);
        Json list = Json::array();
        // The file is read after the sample, not before the wait. Dropping the node's old entry
        // and appending the new one keeps one entry per node, with the latest measurement last.
        for (const Json &e : pending())
            if (!(e.contains("node_id") && e["node_id"] == node.toStdString()))
                list.push_back(e);
        list.push_back(Json{{"node_id", node.toStdString()}, {"tries", s["tries"]}, {"answered", s["answered"]},
            {"rtt_ms", s["rtt_ms"]}, {"at", Scheduler::instance().wallNow()}});
        // The front holds the oldest measurement, so a 21st node pushes that one out.
        while (list.size() > std::size_t(kMaxEntries))
            list.erase(list.begin());
        writeData(QString::fromLatin1(kProbeFile), QString::fromStdString(list.dump()));
    } catch (...) {
        // Best effort: a failed measurement changes nothing.
    }
}

QCoro::Task<> ClientProbe::report(std::function<bool()> isIdle, bool tunnelRunning)
{
    try {
        if (tunnelRunning || !TunnelConfig::hasTemplate() || !Remote::flag(QStringLiteral("client_probe"), true))
            co_return;
        const qint64 cutoff = Scheduler::instance().wallNow() - kKeepMs;
        Json results = Json::array();
        for (const Json &e : pending()) {
            // An entry without a usable time counts as 0 and so falls out as expired.
            const qint64 at = e.contains("at") ? jsonWhole(e["at"]).value_or(0) : 0;
            if (at < cutoff)
                continue;
            // Copies just these four keys, with null for a missing one; the local time "at" is not
            // sent.
            Json r = Json::object();
            for (const char *k : {"node_id", "tries", "answered", "rtt_ms"})
                r[k] = e.contains(k) ? e[k] : Json();
            results.push_back(r);
        }
        if (results.empty()) {
            deleteData(QString::fromLatin1(kProbeFile));
            co_return;
        }
        // Asked after the expiry step, so a file with only expired entries is removed even while
        // busy. A missing isIdle counts as busy.
        if (!isIdle || !isIdle())
            co_return;
        Poster post = poster();
        if (!post)
            post = postToService;
        QList<QPair<QString, QString>> form{{QStringLiteral("results"), QString::fromStdString(results.dump())},
            {QStringLiteral("channel"), QStringLiteral("direct")}};
        const bool sent = co_await post(QStringLiteral("/api/v1/probe/report"), form);
        // A false result or an exception leaves the file in place, so the same entries are tried
        // again.
        if (sent)
            deleteData(QString::fromLatin1(kProbeFile));
    } catch (...) {
        // Offline or refused: the file stays for the next report.
    }
}

} // namespace kestro
