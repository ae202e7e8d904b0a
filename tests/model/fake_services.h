// Fakes of everything the model reaches in the core services. Each call takes the virtual time the
// test gives it (0: it completes at once) and answers what the test scripted, so a test interleaves
// flows by advancing the scheduler.
#pragma once

#include "core/platform/scheduler.h"
#include "model/services.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace kestro::test {

// Waits ms on the module's scheduler (nothing when ms <= 0).
QCoro::Task<> pause(qint64 ms);

class FakeOps : public SystemOps {
public:
    bool running = false;
    qint64 startMs = 0;
    qint64 stopMs = 0;
    qint64 checkMs = 0;
    qint64 statsMs = 0;
    // Decides a start (default: the core runs); may throw.
    std::function<bool(const QString &path, bool check)> onStart;
    // Runs at a stop before the core is marked down; may throw.
    std::function<void()> onStop;
    std::optional<AdapterStats> counters;
    QStringList calls; // "start", "stop", "isRunning", "stats", "cleanup"
    // Set when a state check ran at the same time as a start or stop (the real checks have side
    // effects, such as putting the system proxy back when they find no core).
    bool overlapped = false;
    // The state check answers what it found when it began (as a process list taken then).
    bool answersAtStart = false;

    QCoro::Task<bool> start(QString configPath, bool check) override;
    QCoro::Task<> stop() override;
    QCoro::Task<bool> isRunning() override;
    QCoro::Task<std::optional<AdapterStats>> stats() override;
    // Start at logon and web pages: recorded; the scripts may throw.
    std::function<void(bool on)> onAutoStart;
    std::function<void(const QString &url)> onOpen;
    QStringList opened;
    QCoro::Task<> setAutoStart(bool on) override;
    QCoro::Task<> openUrl(QString url) override;
    QCoro::Task<> cleanup() override;
    int count(const QString &call) const { return int(calls.count(call)); }

private:
    int _checking = 0;
    int _changing = 0;
};

class FakeServices : public ModelServices {
public:
    explicit FakeServices(Scheduler &scheduler) : _scheduler(scheduler) {}

    // --- scripts and records
    QMap<QString, QString> environment;
    FakeOps tunnel;
    FakeOps proxy;
    int closedClients = 0;
    QList<Node> nodes;
    QList<Tag> tags;
    bool templateStored = true;
    bool api = true;
    qint64 fetchMs = 0;
    std::function<void(const QString &node)> onFetch; // may throw
    QStringList fetched;
    std::function<QString()> onBuild;                 // may throw
    qint64 prepareMs = 0;
    int prepared = 0;
    qint64 checkMs = 0;
    // Decides each line check (default: ok on line "p1"); node is the one being connected.
    std::function<Verdict(const QString &node)> onCheck;
    QStringList checked; // the node whose template was fetched last, per check
    std::optional<QString> carrying = QStringLiteral("p1");
    std::deque<bool> health; // answers of the watch's tests (empty: healthy)
    qint64 healthMs = 0;
    bool primaryIsBack = false;
    int restored = 0;
    std::optional<QPair<QString, QString>> recalled;
    bool rememberFails = false;
    QList<QStringList> remembered; // (scene, line, node)
    int measured = 0;
    int reports = 0;
    int connectivityChecks = 0;
    NativeChannel::Handler handler;
    QList<QPair<QString, channel::Value>> toHost;
    bool updateNeeded = false;
    UpdateInfo updateInfo;
    QMap<QString, bool> flags;
    // Latency probes by host: (virtual ms, answer); an unknown host answers none at once.
    QMap<QString, QPair<qint64, std::optional<double>>> latencies;
    QStringList probedHosts;
    int probesInFlight = 0;
    int mostProbesInFlight = 0;

    // --- service requests, boot, sign-in and account
    struct ApiCall {
        QString key; // "GET /api/v1/..." or "POST /api/v1/..."
        bool auth = true;
        std::optional<Form> post;
        qint64 limitMs = 0; // the raw request's limit (0 for a call)
        qint64 at = 0;      // scheduler time it was sent
        // A form field's value ("" when absent).
        QString field(const QString &name) const;
        // The form's field names in order.
        QStringList names() const;
    };
    struct ApiRoute {
        std::function<Json(const ApiCall &)> answer; // may throw
        qint64 ms = 0;                              // virtual time before it answers
    };
    // Answers by key; a request without a route fails the test's flow with an unexpected-call error.
    // A call whose answer is not "ok": true fails as the client does (RYError of "error").
    QMap<QString, ApiRoute> routes;
    QList<ApiCall> apiCalls;
    void answer(const QString &key, const Json &answer, qint64 ms = 0);
    void refuse(const QString &key, const QString &error, qint64 ms = 0);
    // The request fails as an unreachable service does.
    void offline(const QString &key, qint64 ms = 0);
    QList<ApiCall> callsTo(const QString &key) const;
    // Accepts what a start sends on its own: the membership load (an empty membership), the device
    // information and the boot report.
    void answerStartRequests();

    // Outcomes of the catalogue fetches in order (empty: success); a success loads arriving (when
    // set) into the catalogue.
    std::deque<bool> catalogOutcomes;
    qint64 catalogMs = 0;
    std::optional<QList<Node>> arriving;
    QList<qint64> catalogFetches; // scheduler time of each fetch
    int signalRefreshes = 0;
    qint64 remoteMs = 0;
    int remoteFetches = 0;
    Json remoteFlagValues = Json::object();
    // Sign-in: runs the request (may throw); records "user|password|unbind".
    std::function<void(const QString &user, const QString &password, const QString &unbind)> onLogin;
    qint64 loginMs = 0;
    QStringList logins;
    QString deviceModelText;
    QStringList savedTokens;

    // Backups: the next catalogue nodes after start that are not excluded. Rank: catalogue order,
    // excluded ones last.
    QStringList rankNodes(const QList<Node> &nodes, const QSet<QString> &excluded) override;
    QStringList pickBackups(const QList<Node> &nodes, const QString &start, const QSet<QString> &excluded) override;

    // How many times the host was told the tunnel state, and the last value.
    int tunnelStateCalls() const;
    std::optional<bool> lastTunnelState() const;

    // --- the seam
    Scheduler &scheduler() override { return _scheduler; }
    std::optional<QString> env(const QString &name) override;
    SystemOps &opsFor(const QString &netmode) override;
    QCoro::Task<bool> tunnelCoreRunning() override;
    QCoro::Task<Json> apiCall(QString path, bool, std::optional<Form>) override;
    QCoro::Task<Json> apiRaw(QString path, ApiRequest) override;
    void closeClient() override { ++closedClients; }
    QList<Node> catalogNodes() override { return nodes; }
    QList<Tag> catalogTags() override { return tags; }
    QCoro::Task<> refreshCatalog(bool) override;
    QCoro::Task<> refreshSignals() override;
    QCoro::Task<> loginRequest(QString user, QString password, std::function<void(const QString &)> progress,
                               QString unbind) override;
    QCoro::Task<> fetchTemplate(QString node) override;
    bool hasTemplate() override { return templateStored; }
    bool hasApi() override { return api; }
    QString buildConfig() override;
    QCoro::Task<> prepareLink() override;
    int apiPort() override { return 45678; }
    QString apiSecret() override { return QStringLiteral("secret"); }
    QCoro::Task<std::optional<QString>> currentLine(Link) override;
    QCoro::Task<Verdict> check(Link link, QStringList lines, QSet<QString> fallbacks,
        QMap<QString, QString> transports, std::optional<QString> remembered,
        std::function<void(const QString &)> mark) override;
    QCoro::Task<bool> healthy(Link link) override;
    QCoro::Task<bool> primaryBack(Link, QStringList, QSet<QString>) override { co_return primaryIsBack; }
    QCoro::Task<bool> restoreAuto(Link, QSet<QString>) override;
    QString scene() override { return QStringLiteral("0123456789"); }
    std::optional<QPair<QString, QString>> recall(const QString &) override { return recalled; }
    void remember(const QString &scene, const QString &line, const QString &node) override;
    QCoro::Task<> measure(QString) override;
    QCoro::Task<> report(std::function<bool()>, bool) override;
    QCoro::Task<> connectivityCheck() override;
    void listen(NativeChannel::Handler h) override { handler = std::move(h); }
    void tellHost(QString method, channel::Value argument) override { toHost.append({method, argument}); }
    QCoro::Task<> fetchRemoteConfig() override;
    bool updateRequired() override { return updateNeeded; }
    UpdateInfo update() override { return updateInfo; }
    bool flag(const QString &name, bool def) override { return flags.value(name, def); }
    Json remoteFlags() override { return remoteFlagValues; }
    QCoro::Task<QString> deviceModel() override { co_return deviceModelText; }
    void saveToken(QString token) override { savedTokens << token; }
    QCoro::Task<std::optional<double>> tcpLatency(QString host) override;
    // The network diagnosis answers as on a machine without a network, each probe failing after
    // diagnosisMs: no test reaches out (a lookup still running when a test program ends takes the
    // program down with it).
    qint64 diagnosisMs = 100;
    QCoro::Task<QPair<int, QString>> httpProbe(QString url) override;
    QCoro::Task<bool> resolveHost(QString host) override;
    QCoro::Task<std::optional<QDateTime>> headDate(QString url) override;
    QCoro::Task<std::optional<double>> connectTime(QString host, int port) override;

private:
    QCoro::Task<Json> serve(QString key, bool auth, std::optional<Form> post, qint64 limitMs);
    Scheduler &_scheduler;
};

// A verdict with the cause, not ok.
Verdict failedVerdict(Cause cause);
Verdict okVerdict(const QString &line = QStringLiteral("p1"));
// A catalogue node.
Node makeNode(const QString &id, const QString &code = QStringLiteral("JP"), const QStringList &tags = {},
              const QString &country = QStringLiteral("日本"));

} // namespace kestro::test
