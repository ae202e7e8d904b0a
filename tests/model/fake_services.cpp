/*
 * Scripts the system operations and core services the model calls, so a test decides both the
 * answers and the virtual time they take. Most slow calls record themselves first, wait in pause()
 * for a scripted number of milliseconds, then return a scripted value or run a callback that may
 * throw. API requests meet in serve(), which finds a route by method and path; apiCall() then
 * turns a refused answer into an error, while apiRaw() returns it untouched. Since waits end as
 * the scheduler advances, a script changed during a wait can still shape the answer, unless the
 * method copied it beforehand.
 */
#include "fake_services.h"

#include "core/storage/errors.h"

#include <stdexcept>

namespace kestro::test {

QCoro::Task<> pause(qint64 ms)
{
    if (ms > 0) {
        // Waits run on the global instance, while recorded times come from the scheduler given to
        // FakeServices, so the two must be the same object for a test's times to agree.
        Scheduler &s = Scheduler::instance();
        co_await s.sleep(ms);
    }
}

QCoro::Task<bool> FakeOps::start(QString configPath, bool check)
{
    calls << QStringLiteral("start");
    // Catches a check already waiting when the start begins; isRunning() catches the opposite
    // order.
    overlapped = overlapped || _checking > 0;
    ++_changing;
    co_await pause(startMs);
    // Lowered before the script runs: if onStart throws, the counter must not stay raised, or
    // later checks would count as overlapping. A throw also leaves running as it was.
    --_changing;
    const bool up = onStart ? onStart(configPath, check) : true;
    running = up;
    co_return up;
}

QCoro::Task<> FakeOps::stop()
{
    calls << QStringLiteral("stop");
    overlapped = overlapped || _checking > 0;
    ++_changing;
    co_await pause(stopMs);
    --_changing;
    // A throwing onStop skips the assignment below, so the core still counts as running after a
    // failed stop.
    if (onStop)
        onStop();
    running = false;
}

QCoro::Task<bool> FakeOps::isRunning()
{
    calls << QStringLiteral("isRunning");
    overlapped = overlapped || _changing > 0;
    ++_checking;
    // Taken before the wait. With answersAtStart, a core stopped during the wait is still reported
    // as running.
    const bool seen = running;
    const int changes = int(calls.count(QStringLiteral("start")) + calls.count(QStringLiteral("stop")));
    co_await pause(checkMs);
    --_checking;
    // A start or stop that began and ended while this check waited ran beside it too.
    overlapped = overlapped || int(calls.count(QStringLiteral("start")) + calls.count(QStringLiteral("stop"))) != changes;
    co_return answersAtStart ? seen : running;
}

QCoro::Task<std::optional<AdapterStats>> FakeOps::stats()
{
    calls << QStringLiteral("stats");
    co_await pause(statsMs);
    // Read after the wait, so counters set meanwhile are what the caller gets; the copy keeps the
    // script for the next call.
    std::optional<AdapterStats> value = counters;
    co_return value;
}

QCoro::Task<> FakeOps::setAutoStart(bool on)
{
    calls << QStringLiteral("setAutoStart");
    if (onAutoStart)
        onAutoStart(on);
    co_return;
}

QCoro::Task<> FakeOps::openUrl(QString url)
{
    calls << QStringLiteral("openUrl");
    // If onOpen throws, the page is missing from opened although calls holds the attempt.
    if (onOpen)
        onOpen(url);
    opened << url;
    co_return;
}

QCoro::Task<> FakeOps::cleanup()
{
    calls << QStringLiteral("cleanup");
    co_return;
}

QStringList FakeServices::rankNodes(const QList<Node> &list, const QSet<QString> &excluded)
{
    QStringList good, bad;
    for (const Node &n : list)
        (excluded.contains(n.id) ? bad : good) << n.id;
    // Both groups keep list order: A, B, C with A excluded gives B, C, A.
    return good + bad;
}

QStringList FakeServices::pickBackups(const QList<Node> &list, const QString &start, const QSet<QString> &excluded)
{
    QStringList out;
    for (const Node &n : list) {
        // The scan starts at the top of the list and stops taking nodes at two: A, B, C, D with
        // start B gives A, C.
        if (n.id != start && !excluded.contains(n.id) && out.size() < 2)
            out << n.id;
    }
    return out;
}

int FakeServices::tunnelStateCalls() const
{
    int n = 0;
    for (const auto &[method, value] : toHost)
        n += method == QLatin1String("setTunnelState");
    return n;
}

std::optional<bool> FakeServices::lastTunnelState() const
{
    // Searched from the end, so the latest value wins; nullopt means the host was not told at all.
    for (auto it = toHost.crbegin(); it != toHost.crend(); ++it) {
        if (it->first == QLatin1String("setTunnelState"))
            return it->second.toBool();
    }
    return std::nullopt;
}

std::optional<QString> FakeServices::env(const QString &name)
{
    const auto it = environment.constFind(name);
    // A variable set to an empty string is still returned, distinct from one that is not set.
    if (it == environment.constEnd())
        return std::nullopt;
    return *it;
}

SystemOps &FakeServices::opsFor(const QString &netmode)
{
    // Any mode other than "proxy", an empty one included, gets the tunnel.
    return netmode == QLatin1String("proxy") ? static_cast<SystemOps &>(proxy) : tunnel;
}

QCoro::Task<bool> FakeServices::tunnelCoreRunning()
{
    const bool up = co_await tunnel.isRunning();
    co_return up;
}

QString FakeServices::ApiCall::field(const QString &name) const
{
    if (post) {
        for (const auto &[k, v] : *post) {
            // The first match wins when a name repeats. A missing field and a missing form both
            // read as an empty string.
            if (k == name)
                return v;
        }
    }
    return {};
}

QStringList FakeServices::ApiCall::names() const
{
    QStringList out;
    if (post) {
        for (const auto &[k, v] : *post)
            out << k;
    }
    return out;
}

void FakeServices::answer(const QString &key, const Json &value, qint64 ms)
{
    routes[key] = ApiRoute{[value](const ApiCall &) { return value; }, ms};
}

void FakeServices::refuse(const QString &key, const QString &error, qint64 ms)
{
    answer(key, Json{{"ok", false}, {"error", error.toStdString()}}, ms);
}

void FakeServices::offline(const QString &key, qint64 ms)
{
    // The throw happens when the route is asked for its answer, after the wait, so the failure
    // arrives ms later rather than at once.
    routes[key] = ApiRoute{[](const ApiCall &) -> Json { throw RYError(QString::fromUtf8(kOfflineMessage)); }, ms};
}

void FakeServices::answerStartRequests()
{
    answer(QStringLiteral("GET /api/v1/membership"), Json{{"ok", true}});
    answer(QStringLiteral("POST /api/v1/device/info"), Json{{"ok", true}});
    answer(QStringLiteral("POST /api/v1/diag/report"), Json{{"ok", true}});
}

QList<FakeServices::ApiCall> FakeServices::callsTo(const QString &key) const
{
    QList<ApiCall> out;
    for (const ApiCall &c : apiCalls) {
        if (c.key == key)
            out << c;
    }
    return out;
}

QCoro::Task<Json> FakeServices::serve(QString key, bool auth, std::optional<Form> post, qint64 limitMs)
{
    ApiCall call{key, auth, post, limitMs, _scheduler.now()};
    // Recorded before the route lookup, so a request without a route also shows up in apiCalls.
    apiCalls << call;
    const auto route = routes.constFind(key);
    if (route == routes.constEnd())
        throw std::runtime_error("unexpected service call " + key.toStdString());
    // A copy, because the test may replace or remove the route during the wait, which would leave
    // the iterator dangling.
    const ApiRoute r = *route;
    co_await pause(r.ms);
    co_return r.answer(call);
}

QCoro::Task<Json> FakeServices::apiCall(QString path, bool auth, std::optional<Form> post)
{
    // The presence of a form decides the method, so an empty form still makes a POST.
    const QString key = (post ? QStringLiteral("POST ") : QStringLiteral("GET ")) + path;
    const qint64 noLimit = 0;
    Json answer = co_await serve(key, auth, post, noLimit);
    if (!jsonTrue(answer, "ok"))
        throw RYError(answerError(answer, QString::fromUtf8(kRequestFailed)));
    co_return answer;
}

QCoro::Task<Json> FakeServices::apiRaw(QString path, ApiRequest request)
{
    const QString key = (request.post ? QStringLiteral("POST ") : QStringLiteral("GET ")) + path;
    Json answer = co_await serve(key, request.auth, request.post, request.timeoutMs);
    co_return answer;
}

QCoro::Task<> FakeServices::refreshCatalog(bool)
{
    catalogFetches << _scheduler.now();
    co_await pause(catalogMs);
    bool ok = true;
    // Taken from the queue after the wait, one per fetch: {false, true} fails the first and lets
    // the second and later ones succeed. A failure leaves nodes unchanged.
    if (!catalogOutcomes.empty()) {
        ok = catalogOutcomes.front();
        catalogOutcomes.pop_front();
    }
    if (!ok)
        throw RYError(QString::fromUtf8(kOfflineMessage));
    if (arriving)
        nodes = *arriving;
}

QCoro::Task<> FakeServices::refreshSignals()
{
    ++signalRefreshes;
    co_return;
}

QCoro::Task<> FakeServices::fetchRemoteConfig()
{
    ++remoteFetches;
    co_await pause(remoteMs);
}

QCoro::Task<> FakeServices::loginRequest(QString user, QString password, std::function<void(const QString &)> progress,
                                         QString unbind)
{
    logins << user + QLatin1Char('|') + password + QLatin1Char('|') + unbind;
    if (progress)
        progress(QStringLiteral("正在登陆..."));
    co_await pause(loginMs);
    if (onLogin)
        onLogin(user, password, unbind);
}

QCoro::Task<std::optional<double>> FakeServices::tcpLatency(QString host)
{
    probedHosts << host;
    // value() gives a default pair for an unknown host, meaning no wait and no answer.
    const auto scripted = latencies.value(host);
    ++probesInFlight;
    // Keeps the peak, so a test can check a limit on parallel probes after they have all ended.
    mostProbesInFlight = std::max(mostProbesInFlight, probesInFlight);
    co_await pause(scripted.first);
    --probesInFlight;
    std::optional<double> answer = scripted.second;
    co_return answer;
}

QCoro::Task<QPair<int, QString>> FakeServices::httpProbe(QString)
{
    co_await pause(diagnosisMs);
    throw std::runtime_error("probe failed: no network");
}

QCoro::Task<bool> FakeServices::resolveHost(QString)
{
    co_await pause(diagnosisMs);
    co_return false;
}

QCoro::Task<std::optional<QDateTime>> FakeServices::headDate(QString)
{
    co_await pause(diagnosisMs);
    co_return std::nullopt;
}

QCoro::Task<std::optional<double>> FakeServices::connectTime(QString, int)
{
    co_await pause(diagnosisMs);
    co_return std::nullopt;
}

QCoro::Task<> FakeServices::fetchTemplate(QString node)
{
    fetched << node;
    co_await pause(fetchMs);
    if (onFetch)
        onFetch(node);
}

QString FakeServices::buildConfig()
{
    return onBuild ? onBuild() : QStringLiteral("/fake/kestro-run.json");
}

QCoro::Task<> FakeServices::prepareLink()
{
    ++prepared;
    co_await pause(prepareMs);
}

QCoro::Task<Verdict> FakeServices::check(Link, QStringList, QSet<QString>, QMap<QString, QString>,
    std::optional<QString>, std::function<void(const QString &)> mark)
{
    // Chosen before the wait, so a template fetched during the check does not change which node
    // the verdict is about. It is empty when nothing was fetched.
    const QString node = fetched.isEmpty() ? QString() : fetched.last();
    checked << node;
    if (mark)
        mark(QStringLiteral("ready"));
    co_await pause(checkMs);
    co_return onCheck ? onCheck(node) : okVerdict();
}

QCoro::Task<std::optional<QString>> FakeServices::currentLine(Link)
{
    // A copy: the task's return moves from what it is given.
    std::optional<QString> line = carrying;
    co_return line;
}

QCoro::Task<bool> FakeServices::healthy(Link)
{
    co_await pause(healthMs);
    // Once the queued answers are used up the link is healthy again, so {false} fails exactly one
    // test.
    if (health.empty())
        co_return true;
    const bool ok = health.front();
    health.pop_front();
    co_return ok;
}

QCoro::Task<bool> FakeServices::restoreAuto(Link, QSet<QString>)
{
    ++restored;
    co_return true;
}

void FakeServices::remember(const QString &scene, const QString &line, const QString &node)
{
    if (rememberFails)
        throw std::runtime_error("smart.json: no space left on device");
    remembered.append({scene, line, node});
}

QCoro::Task<> FakeServices::measure(QString)
{
    ++measured;
    co_return;
}

QCoro::Task<> FakeServices::report(std::function<bool()>, bool)
{
    ++reports;
    co_return;
}

QCoro::Task<> FakeServices::connectivityCheck()
{
    ++connectivityChecks;
    co_return;
}

Verdict failedVerdict(Cause cause)
{
    Verdict v;
    v.cause = cause;
    // Both lines are listed without a delay, as when neither answered.
    v.delays = {{QStringLiteral("p1"), std::nullopt}, {QStringLiteral("p2"), std::nullopt}};
    return v;
}

Verdict okVerdict(const QString &line)
{
    Verdict v;
    v.ok = true;
    v.selected = line;
    v.best = line;
    v.delay = 120;
    v.delays = {{line, 120}, {QStringLiteral("p2"), std::nullopt}};
    return v;
}

Node makeNode(const QString &id, const QString &code, const QStringList &tags, const QString &country)
{
    Node n;
    n.id = id;
    n.name = QStringLiteral("Node ") + id;
    n.code = code;
    n.country = country;
    n.continent = QStringLiteral("亚洲");
    n.tags = tags;
    return n;
}

} // namespace kestro::test
