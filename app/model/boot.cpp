// Boot sequence and main-screen start: the boot screen's three steps, the periodic remote refresh,
// the boot and device reports, and the start of a stored sign-in.
#include "model/app_model.h"

#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "model/services.h"

#include <algorithm>

namespace kestro {

namespace {

constexpr qint64 kRemoteLimitMs = 8'000;
constexpr qint64 kRemoteRefreshMs = 600'000;
constexpr qint64 kDefaultStepMs = 900;
// Applied in minStepDelay only; bootStepMs hands out values above it unchanged.
constexpr qint64 kMaxStepMs = 3'000;
constexpr qint64 kDeviceInfoLimitMs = 15'000;
const QString kBuild = QString::number(kBuildNumber);
const QString kChannel = QStringLiteral("direct");

// Runs the task on its own and gives its outcome: true when it finished, false when it failed.
Completion<bool> outcomeOf(QCoro::Task<> task)
{
    Completion<bool> done;
    // The task and the completion travel as parameters, not captures: the lambda object is gone at
    // the end of this statement, while parameters live in the coroutine's own frame until it ends.
    [](QCoro::Task<> inner, Completion<bool> d) -> QCoro::Task<> {
        bool ok = true;
        try {
            co_await std::move(inner);
        } catch (...) {
            // The error itself is dropped here, so whoever waits on the completion learns only
            // that the work failed.
            ok = false;
        }
        d.set(ok);
    }(std::move(task), done);
    return done;
}

// The completion's value, or none when ms passed first (the work goes on; its result stays in
// the completion).
QCoro::Task<std::optional<bool>> atMost(Scheduler &scheduler, Completion<bool> done, qint64 ms)
{
    // Work that has already ended is answered without a timer, as when the catalogue arrived while
    // the first boot step was still showing.
    if (done.done())
        co_return done.value();
    Completion<std::optional<bool>> first;
    // Two parties race to set the same completion, this timer and the watcher below. When the
    // timer wins, the watcher keeps waiting and sets it again once the work ends, so the
    // completion has to accept a second set. A negative limit counts as zero.
    Timer limit = scheduler.after(std::max<qint64>(ms, 0), [first]() mutable { first.set(std::nullopt); });
    [](Completion<bool> inner, Completion<std::optional<bool>> out) -> QCoro::Task<> {
        const bool value = co_await inner;
        out.set(value);
    }(done, first);
    const std::optional<bool> value = co_await first;
    limit.cancel();
    co_return value;
}

} // namespace

QCoro::Task<Json> AppModel::callApi(QString path, std::optional<Form> post)
{
    const bool auth = true;
    Json answer = co_await _services->apiCall(path, auth, post);
    co_return answer;
}

// Turns the exception of callApi into a return value: the answer's content is discarded, and none
// means the request went through.
QCoro::Task<std::optional<QString>> AppModel::sendApi(QString path, std::optional<Form> post)
{
    std::exception_ptr failure;
    try {
        const Json answer = co_await callApi(path, post);
        Q_UNUSED(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::nullopt;
    co_return errorText(failure);
}

// Asked after every wait in runBoot. The life check stands first because the other conditions read
// members. A newer run, disposal or leaving the boot screen each end the older run without a
// further write.
bool AppModel::bootCurrent(int run, const Life &alive) const
{
    return !alive.gone() && !disposed && bootRun == run && screen == Screen::boot;
}

qint64 AppModel::bootStepMs() const
{
    const Json flags = _services->remoteFlags();
    if (flags.is_object()) {
        const auto it = flags.find("boot_step_ms");
        if (it != flags.end() && it->is_number()) {
            // The limits are tested before the cast because converting a double outside the range
            // of qint64 is undefined. Values in between lose their fraction, so 1200.7 gives 1200.
            const double value = it->get<double>();
            // Out-of-range values only need to land beyond the clamp.
            if (value >= 1e9)
                return qint64(1e9);
            if (value <= -1e9)
                return qint64(-1e9);
            return qint64(value);
        }
    }
    return kDefaultStepMs;
}

QCoro::Task<> AppModel::minStepDelay(qint64 since)
{
    const qint64 minimum = std::clamp<qint64>(bootStepMs(), 0, kMaxStepMs);
    Scheduler &s = _services->scheduler();
    // Time already spent on the step counts towards its minimum. With a step of 900 and 600 ms
    // gone, 300 ms remain; a flag of 5000 is first cut to 3000, and a negative one becomes 0 and
    // causes no wait.
    const qint64 rest = minimum - (s.now() - since);
    if (rest > 0)
        co_await s.sleep(rest);
}

QString AppModel::updateNotice() const
{
    const UpdateInfo update = _services->update();
    // A minimum equal to this build gives no message, and neither does a higher one that comes
    // without a text.
    if (update.minBuild > kBuildNumber && !update.message.isEmpty())
        return update.message;
    return {};
}

QCoro::Task<> AppModel::runBoot(qint64 retryDelayMs, qint64 timeoutMs)
{
    const Life alive = life();
    // Raising the counter is what retires an older run: its stored number no longer matches at its
    // next bootCurrent check.
    const int run = ++bootRun;
    Scheduler &s = _services->scheduler();
    const qint64 deadline = s.now() + timeoutMs;
    bootStep = 1;
    screen = Screen::boot;
    notify();

    // The catalogue and the remote configuration load side by side.
    Completion<bool> catalogue = outcomeOf(_services->refreshCatalog(false));
    const qint64 firstStep = s.now();
    Completion<bool> remoteDone = outcomeOf(_services->fetchRemoteConfig());
    // After eight seconds the boot goes on without the remote configuration, while the request
    // itself keeps running.
    const std::optional<bool> remoteOutcome = co_await atMost(s, remoteDone, kRemoteLimitMs);
    if (!bootCurrent(run, alive))
        co_return;
    const bool remote = remoteOutcome.has_value();

    bool arrived = false;
    // Reached when the first wait alone used up the whole time, for example with a timeout of 5000
    // ms and no answer for 8000 ms. The catalogue is then not waited for, and the run ends on the
    // login screen.
    if (s.now() >= deadline) {
        Json steps = Json::object();
        steps["remote"] = remote;
        steps["nodes"] = false;
        steps["config"] = _services->hasTemplate();
        detach(sendReport(QStringLiteral("boot"), steps, connected), QStringLiteral("boot-report"));
    } else {
        co_await minStepDelay(firstStep);
        if (!bootCurrent(run, alive))
            co_return;
        bootStep = 2;
        notify();
        const qint64 secondStep = s.now();

        while (deadline - s.now() >= 1) {
            const qint64 left = deadline - s.now();
            // The first pass waits for the load started before step one, later passes for the
            // retry started at the end of the loop. A timeout and a failed load both read as false
            // below; the deadline check that follows tells them apart.
            const std::optional<bool> fetched = co_await atMost(s, catalogue, left);
            if (!bootCurrent(run, alive))
                co_return;
            if (fetched.value_or(false)) {
                arrived = true;
                break;
            }
            if (deadline - s.now() < 1)
                break;
            // The pause never reaches past the deadline: with a delay of 3000 and 1200 ms left it
            // sleeps 1200, and the check after it ends the loop instead of starting another load.
            const qint64 pause = std::min(retryDelayMs, deadline - s.now());
            co_await s.sleep(pause);
            if (!bootCurrent(run, alive))
                co_return;
            if (s.now() >= deadline)
                break;
            catalogue = outcomeOf(_services->refreshCatalog(false));
        }

        if (arrived) {
            tags = _services->catalogTags();
            nodes = _services->catalogNodes();
            co_await minStepDelay(secondStep);
            if (!bootCurrent(run, alive))
                co_return;
            bootStep = 3;
            notify();
            // No work belongs to the third step; it is only shown for the minimum time.
            const qint64 thirdStep = s.now();
            co_await minStepDelay(thirdStep);
            if (!bootCurrent(run, alive))
                co_return;
        }
    }
    if (!bootCurrent(run, alive))
        co_return;

    if (!arrived) {
        screen = Screen::login;
        notify();
        co_return;
    }

    startRemoteRefresh();
    // The nodes are read again after the refresh has ended. The model may be gone by then, so life
    // is checked before the pointer is used.
    detach([](AppModel *model, Life life, QCoro::Task<> refresh) -> QCoro::Task<> {
        co_await std::move(refresh);
        if (life.gone())
            co_return;
        model->nodes = model->_services->catalogNodes();
        model->notify();
    }(this, alive, _services->refreshSignals()), QStringLiteral("signals"));

    screen = Screen::main;
    const QString update = updateNotice();
    if (!update.isEmpty()) {
        message = update;
        // Needs the new screen set above, so that the message belongs to the main screen and not
        // to the boot screen.
        messageScreen = screen;
    }
    notify();
    detach(loadMember(), QStringLiteral("member"));
    Json steps = Json::object();
    steps["remote"] = remote;
    steps["nodes"] = true;
    steps["config"] = _services->hasTemplate();
    detach(sendReport(QStringLiteral("boot"), steps, connected), QStringLiteral("boot-report"));
}

void AppModel::startRemoteRefresh()
{
    // Both runBoot and enterMain call this; an active timer is kept, so its ten-minute interval is
    // not restarted.
    if (remoteTimer.active())
        return;
    const Life alive = life();
    remoteTimer = _services->scheduler().every(kRemoteRefreshMs, [this, alive] {
        detach([](AppModel *model, Life life, QCoro::Task<> fetch) -> QCoro::Task<> {
            co_await std::move(fetch);
            if (!life.gone())
                model->notify();
        }(this, alive, _services->fetchRemoteConfig()), QStringLiteral("remote"));
    });
}

QCoro::Task<> AppModel::sendReport(QString kind, Json steps, bool tunnelUp)
{
    if (!_services->hasTemplate() || !steps.is_object() || steps.empty())
        co_return;
    // Any stored mode other than "smart" is reported as "global".
    const bool smart = setting(QStringLiteral("mode"), "global") == QLatin1String("smart");
    const Form form = {
        {QStringLiteral("kind"), kind},
        {QStringLiteral("mode"), smart ? QStringLiteral("smart") : QStringLiteral("global")},
        {QStringLiteral("tunnel_up"), tunnelUp ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("build"), kBuild},
        {QStringLiteral("channel"), kChannel},
        {QStringLiteral("steps"), QString::fromStdString(steps.dump())},
    };
    const QString path = QStringLiteral("/api/v1/diag/report");
    const std::optional<Form> post = form;
    const std::optional<QString> ignored = co_await sendApi(path, post);
    Q_UNUSED(ignored);
}

QCoro::Task<> AppModel::reportDeviceInfo()
{
    const Life alive = life();
    const QString model = co_await _services->deviceModel();
    if (alive.gone())
        co_return;
    Form form;
    if (!model.isEmpty())
        form.emplace_back(QStringLiteral("device_model"), model);
    form.emplace_back(QStringLiteral("app_version"), kBuild);
    form.emplace_back(QStringLiteral("channel"), kChannel);
    const QString rev = readData(QStringLiteral("cfg-rev"));
    if (!rev.isEmpty())
        form.emplace_back(QStringLiteral("config_rev"), rev);
    const QString path = QStringLiteral("/api/v1/device/info");
    const ApiRequest request{.auth = true, .post = form, .timeoutMs = kDeviceInfoLimitMs};
    try {
        const Json answer = co_await _services->apiRaw(path, request);
        Q_UNUSED(answer);
    } catch (...) {
    }
}

QCoro::Task<> AppModel::enterMain()
{
    const Life alive = life();
    // While the boot screen shows, runBoot fetches the remote configuration and loads the
    // membership itself, so both are skipped here.
    if (screen != Screen::boot) {
        detach(_services->fetchRemoteConfig(), QStringLiteral("remote"));
        detach(loadMember(), QStringLiteral("member"));
    }
    startRemoteRefresh();
    detach(reportDeviceInfo(), QStringLiteral("device-info"));
    detach(_services->fetchTemplate(settingNode()), QStringLiteral("template"));
    if (!autostartSetting())
        co_return;
    // Decide on the tunnel's real state: a tunnel that is already up must not be toggled down.
    co_await pollTunnel();
    if (alive.gone())
        co_return;
    // Checked after the poll because another operation may have taken busy during that wait.
    if (!connected && !busy)
        co_await toggle();
}

} // namespace kestro
