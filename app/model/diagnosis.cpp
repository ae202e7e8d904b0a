// Network diagnosis: ten steps one after another, each limited to 8 seconds, followed on the
// diagnostics page through the step list and a copyable text, then reported to the service.
#include "model/diagnosis.h"

#include "core/platform/async.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <cstdlib>

namespace kestro {

namespace {

// Applies to each step by itself, so ten steps that all run into it take about 80 seconds.
constexpr qint64 kStepLimitMs = 8'000;
constexpr qint64 kClockSkewS = 60;
constexpr int kMaxTunnelProbes = 6;

struct StepDef {
    const char *key;
    const char *title;
};
// The order here is the order of the run and of the list on the page. The key selects the test in
// stepTest(), where a key without a branch of its own ends up in the "global" test, so a new entry
// needs a branch there too.
const StepDef kSteps[] = {
    {"local", "本地网络"}, {"dns", "域名解析"}, {"clock", "系统时间"}, {"server", "服务连通性"},
    {"account", "账号状态"}, {"remote", "云端参数"}, {"nodes", "节点目录"}, {"config", "线路配置"},
    {"tunnel", "节点连通性"}, {"global", "海外访问"},
};
constexpr int kStepCount = int(sizeof(kSteps) / sizeof(kSteps[0]));

QString stateWord(ReportState state)
{
    switch (state) {
    case ReportState::pending:
        return QStringLiteral("等待中");
    case ReportState::running:
        return QStringLiteral("检测中");
    case ReportState::ok:
        return QStringLiteral("成功");
    case ReportState::fail:
        return QStringLiteral("失败");
    }
    return {};
}

// Redirects count as an answer: 204 and 302 pass, 404 and 500 do not.
bool answered(int status) { return status >= 200 && status <= 399; }

} // namespace

QList<ReportStep> diagnosisSteps()
{
    QList<ReportStep> steps;
    for (const StepDef &d : kSteps)
        steps.append(ReportStep{QString::fromLatin1(d.key), QString::fromUtf8(d.title), ReportState::pending});
    return steps;
}

// Builds a heading with build, mode and connection state, then one line per step. The first of ten
// steps begins with "1/10 ", followed by its translated title and state.
QString diagnosisText(const QList<ReportStep> &steps, bool smart, bool tunnelUp)
{
    QStringList lines;
    lines << QStringLiteral("Kestro Build ") + QString::number(kBuildNumber) + QStringLiteral(" · ")
            + L(smart ? QStringLiteral("智能") : QStringLiteral("全局")) + QStringLiteral(" · ")
            + L(tunnelUp ? QStringLiteral("已连接") : QStringLiteral("未连接"));
    for (int i = 0; i < steps.size(); ++i) {
        lines << QString::number(i + 1) + QLatin1Char('/') + QString::number(steps.size()) + QLatin1Char(' ')
                + L(steps[i].title) + QStringLiteral(": ") + L(stateWord(steps[i].state));
    }
    return lines.join(QLatin1Char('\n'));
}

// Reads host and port pairs from the template as plain text, without parsing it as JSON. The port
// must follow its host within 200 characters and before a closing brace, so a host is not paired
// with the port of another object.
QList<QPair<QString, int>> templateServers(const QString &templateText)
{
    // The raw string needs its own delimiter, because the pattern contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    static const QRegularExpression pattern(
        QStringLiteral(R"re("server"\s*:\s*"([^"@]+)"[^\}]{0,200}?"server_port"\s*:\s*(\d+))re"));
    QList<QPair<QString, int>> out;
    QSet<QString> seen;
    auto it = pattern.globalMatch(templateText);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString host = m.captured(1);
        bool ok = false;
        const int port = m.captured(2).toInt(&ok);
        // A number too large for an int clears ok and is dropped here, like port 0 or 65536.
        if (host.isEmpty() || !ok || port < 1 || port > 65535)
            continue;
        // The key holds host and port, so one host with two ports gives two entries, while an
        // exact repeat is left out.
        const QString key = host + QLatin1Char(':') + QString::number(port);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append({host, port});
    }
    return out;
}

std::optional<QDateTime> parseHttpDate(const QByteArray &text)
{
    const QString t = QString::fromLatin1(text).trimmed();
    // The C locale is needed for the English day and month names, whatever language the system
    // uses.
    QDateTime d = QLocale::c().toDateTime(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!d.isValid())
        return std::nullopt;
    // The text was parsed without a zone, so the time is only relabelled as UTC here and its
    // digits stay the same. Without this the clock test would be off by the local offset.
    d.setTimeSpec(Qt::UTC);
    return d;
}

bool clockAgrees(qint64 clockMs, const QDateTime &date)
{
    // The division drops the fraction, so a difference of 60,999 ms counts as 60 seconds and still
    // agrees, while 61,000 ms does not. The sign plays no part: fast and slow clocks are treated
    // alike.
    const qint64 seconds = (clockMs - date.toMSecsSinceEpoch()) / 1000;
    return std::llabs(seconds) <= kClockSkewS;
}

// ---- the run

QString AppModel::probeUrl(const QString &kind, const QString &def) const
{
    const Json probes = _services->remoteProbes();
    if (!probes.is_object())
        return def;
    const auto entry = probes.find(kind.toStdString());
    if (entry == probes.end() || !entry->is_string())
        return def;
    const QString value = QString::fromStdString(entry->get<std::string>());
    if (value.startsWith(QLatin1String("https://")) || value.startsWith(QLatin1String("http://")))
        return value;
    return def;
}

// In proxy mode the system operations know whether the core runs; in the other modes the services
// are asked.
QCoro::Task<bool> AppModel::coreRuns()
{
    if (setting(QStringLiteral("netmode"), "tun") == QLatin1String("proxy")) {
        SystemOps &proxy = ops();
        const bool up = co_await proxy.isRunning();
        co_return up;
    }
    const bool up = co_await _services->tunnelCoreRunning();
    co_return up;
}

void AppModel::syncReportText()
{
    const bool smart = setting(QStringLiteral("mode"), "global") == QLatin1String("smart");
    reportText = diagnosisText(reportSteps, smart, reportTunnelUp);
    notify();
}

// Runs the steps in order and reports the result. Each call takes a new run number, which makes an
// earlier run stale: its remaining steps return at once, and it neither reports nor clears
// reportRunning, which then belongs to the newer run.
QCoro::Task<> AppModel::runReport()
{
    const int run = ++reportRun;
    reportRunning = true;
    const Life alive = life();
    const bool up = co_await coreRuns();
    if (alive.gone() || reportRun != run)
        co_return;
    reportTunnelUp = up;
    reportSteps = diagnosisSteps();
    syncReportText();
    for (int i = 0; i < kStepCount; ++i) {
        co_await runStep(run, i);
        if (alive.gone())
            co_return;
    }
    if (reportRun != run)
        co_return;
    reportRunning = false;
    syncReportText();
    // The report holds one boolean per step key, true only for a step that succeeded.
    Json steps = Json::object();
    for (const ReportStep &s : reportSteps)
        steps[s.key.toStdString()] = s.state == ReportState::ok;
    detach(sendReport(QStringLiteral("diag"), steps, reportTunnelUp), QStringLiteral("diag-report"));
}

// Moves one step from pending through running to ok or fail. The run number is compared again
// after the wait, since a newer run has replaced the list by then and a late result must not land
// in it.
QCoro::Task<> AppModel::runStep(int run, int index)
{
    if (reportRun != run)
        co_return;
    const Life alive = life();
    reportSteps[index].state = ReportState::running;
    syncReportText();
    bool ok = false;
    try {
        QCoro::Task<bool> test = stepTest(index);
        // A test that exceeds the limit gives no value, which counts as a failure just like false
        // or an exception.
        const std::optional<bool> result = co_await withTimeout(std::move(test), kStepLimitMs);
        ok = result.value_or(false);
    } catch (...) {
        ok = false;
    }
    if (alive.gone() || reportRun != run)
        co_return;
    reportSteps[index].state = ok ? ReportState::ok : ReportState::fail;
    syncReportText();
}

// Returns true if the step passed. An exception also means failure, as runStep() catches it, so
// several branches simply make their call and return true when it comes back.
QCoro::Task<bool> AppModel::stepTest(int index)
{
    const Life alive = life();
    const QString key = QString::fromLatin1(kSteps[index].key);
    const QString domestic = probeUrl(QStringLiteral("domestic"), QString::fromLatin1(kDomesticProbe));
    if (key == QLatin1String("local")) {
        const QPair<int, QString> answer = co_await _services->httpProbe(domestic);
        co_return answered(answer.first);
    }
    if (key == QLatin1String("dns")) {
        const QString host = QUrl(domestic).host();
        if (host.isEmpty())
            co_return false;
        const bool resolved = co_await _services->resolveHost(host);
        co_return resolved;
    }
    if (key == QLatin1String("clock")) {
        const std::optional<QDateTime> date = co_await _services->headDate(domestic);
        // Without a date header there is nothing to compare with, so the step fails.
        if (!date || alive.gone())
            co_return false;
        co_return clockAgrees(_services->scheduler().wallNow(), *date);
    }
    // Both steps make the same kind of call and differ in path and login: only "account" sends the
    // credentials. The content of the answer does not matter, only that the call did not throw.
    if (key == QLatin1String("server") || key == QLatin1String("account")) {
        const bool server = key == QLatin1String("server");
        const QString path = server ? QStringLiteral("/api/v1/version") : QStringLiteral("/api/v1/account");
        const bool auth = !server;
        const std::optional<Form> get;
        const Json answer = co_await _services->apiCall(path, auth, get);
        Q_UNUSED(answer);
        co_return true;
    }
    if (key == QLatin1String("remote")) {
        co_await _services->fetchRemoteConfig();
        co_return true;
    }
    if (key == QLatin1String("nodes")) {
        co_await _services->refreshCatalog(false);
        if (alive.gone())
            co_return false;
        // The refreshed lists are also put into the model, so the pages use them after the
        // diagnosis.
        tags = _services->catalogTags();
        nodes = _services->catalogNodes();
        co_return !nodes.isEmpty();
    }
    if (key == QLatin1String("config")) {
        // A stored template is required before the fetch is tried. Unlike in a connect, every
        // failure of the fetch fails this step.
        if (!_services->hasTemplate())
            co_return false;
        const QString node = setting(QStringLiteral("node"), "auto");
        co_await _services->fetchTemplate(node);
        co_return true;
    }
    if (key == QLatin1String("tunnel")) {
        const bool up = co_await coreRuns();
        // A running core settles the step. Otherwise the servers of the stored template are tried
        // directly, six at most.
        if (up)
            co_return true;
        if (alive.gone() || !_services->hasTemplate())
            co_return false;
        QList<QPair<QString, int>> servers = templateServers(_services->storedTemplate());
        if (servers.size() > kMaxTunnelProbes)
            servers = servers.mid(0, kMaxTunnelProbes);
        // With no server no probe would start, and the wait below would never be completed.
        if (servers.isEmpty())
            co_return false;
        // All at once; the first that answers decides.
        Completion<bool> any;
        // Counts the probes that have not failed. Only failures lower it, so false is set only
        // when every probe failed: with three servers, one success leaves it at 1 or more.
        auto left = std::make_shared<int>(int(servers.size()));
        for (const auto &[host, port] : servers) {
            // The lambda captures nothing and takes all it needs as parameters. These are copied
            // into the coroutine, which can outlive both the lambda object and this loop.
            [](ModelServices *services, QString h, int p, Completion<bool> done,
               std::shared_ptr<int> pending) -> QCoro::Task<> {
                std::optional<double> time;
                try {
                    time = co_await services->connectTime(h, p);
                } catch (...) {
                }
                if (time)
                    done.set(true);
                else if (--*pending == 0)
                    done.set(false);
            }(_services, host, port, any, left);
        }
        const bool reached = co_await any;
        co_return reached;
    }
    // "global": the foreign site, then the foreign address service.
    const QStringList urls = {probeUrl(QStringLiteral("foreign_site"), QString::fromLatin1(kForeignSiteProbe)),
                              probeUrl(QStringLiteral("foreign_ip"), QString::fromLatin1(kForeignIpProbe))};
    for (const QString &url : urls) {
        // a step past its limit runs on by itself: it stops once the model is gone
        if (alive.gone())
            co_return false;
        // Caught for each address, so that an exception from the first does not keep the second
        // from being tried.
        try {
            const QPair<int, QString> answer = co_await _services->httpProbe(url);
            if (answered(answer.first))
                co_return true;
        } catch (...) {
            // the next address
        }
    }
    co_return false;
}

} // namespace kestro
