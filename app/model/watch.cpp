// The tunnel-state poll, the one-second tick, the line watch and the live speed text.
#include "model/app_model.h"

#include "core/engine/lines.h"
#include "core/platform/async.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "core/ways/ops.h"
#include "model/services.h"

namespace kestro {

QCoro::Task<> AppModel::pollsEnded()
{
    const Life alive = life();
    while (_lastPoll && !_lastPoll->done()) {
        const Completion<bool> running = *_lastPoll;
        const bool ended = co_await running;
        Q_UNUSED(ended);
        if (alive.gone())
            co_return;
    }
}

QCoro::Task<> AppModel::pollTunnel()
{
    const Life alive = life();
    // One poll at a time, in the order they were asked for: an older answer never lands after a
    // newer one, and the state check never runs beside a core start or stop.
    struct Turn {
        std::shared_ptr<Completion<bool>> done = std::make_shared<Completion<bool>>();
        ~Turn() { done->set(true); }
    } turn;
    const std::shared_ptr<Completion<bool>> before = std::exchange(_lastPoll, turn.done);
    if (before && !before->done()) {
        const Completion<bool> earlier = *before;
        const bool ended = co_await earlier;
        Q_UNUSED(ended);
        if (alive.gone())
            co_return;
    }
    // The start-up part runs once even when a second poll starts before the first one answers.
    const bool first = firstPoll;
    firstPoll = false;
    const bool tunnelMode = setting(QStringLiteral("netmode"), "tun") != QLatin1String("proxy");
    bool up = false;
    if (tunnelMode) {
        up = co_await _services->tunnelCoreRunning();
    } else {
        SystemOps &o = ops();
        up = co_await o.isRunning();
    }
    if (alive.gone())
        co_return;

    if (first) {
        const QString last = lastNode.value_or(QString());
        if (!up) {
            SystemOps &o = ops();
            co_await o.cleanup();
            if (alive.gone())
                co_return;
        }
        if (up)
            logEvent(QStringLiteral("start"), QStringLiteral("tunnel up node=") + (last.isEmpty() ? QStringLiteral("unknown") : last));
        else
            logEvent(QStringLiteral("start"), QStringLiteral("tunnel down last=") + (last.isEmpty() ? QStringLiteral("none") : last));
        if (up && !last.isEmpty()) {
            currentNode = last;
            appliedNode = settingNode();
            appliedTag = settingTag();
        }
        auto idle = [this, alive] { return !alive.gone() && isIdle(); };
        detach(_services->report(idle, up), QStringLiteral("probe-report"));
    }

    if (connected && !up && !busy) {
        // The core went away on its own (no flow of ours stopped it): the stop clears what it left
        // behind, such as its process records and the system proxy.
        std::exception_ptr failure;
        try {
            SystemOps &o = ops();
            co_await o.stop();
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.gone())
            co_return;
        if (failure)
            logEvent(QStringLiteral("connect-close"), errorDetail(failure));
    }
    if (up != connected) {
        connected = up;
        if (!up)
            currentNode.reset();
        _services->tellHost(QStringLiteral("setTunnelState"), channel::Value(up));
        notify();
    }
}

QCoro::Task<> AppModel::tick()
{
    const Life alive = life();
    const int number = ++ticks;
    // A slow state check must not pile up polls behind it.
    if (number % 3 == 0 && !busy && !_pollInFlight) {
        _pollInFlight = true;
        std::exception_ptr failure;
        try {
            co_await pollTunnel();
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.gone())
            co_return;
        _pollInFlight = false;
        if (failure)
            std::rethrow_exception(failure);
    }
    if (number % 20 == 0)
        detach(watchLines(number), QStringLiteral("watch"));
    co_await updateSpeedText();
}

QCoro::Task<> AppModel::watchLines(int tickNumber)
{
    if (!link || watching || busy || !connected)
        co_return;
    const Life alive = life();
    watching = true;
    const Link tested = link;
    const QString tag = QStringLiteral("watch");
    const std::optional<QString> noRemembered;
    const std::function<void(const QString &)> noMark;

    std::optional<BusyFlag::Token> token;
    std::exception_ptr failure;
    try {
        const bool ok = co_await _services->healthy(tested);
        if (alive.gone())
            co_return;
        // Each answer is about the tunnel that was tested: once another one stands (or none),
        // it decides nothing.
        const auto stillTested = [this, tested] { return connected && link == tested; };
        if (ok) {
            if (!stillTested()) {
                watching = false;
                co_return;
            }
            watchFailures = 0;
            const QStringList lines = lineIds();
            const QSet<QString> fallbacks = Lines::fallbackIds();
            const bool back = co_await _services->primaryBack(tested, lines, fallbacks);
            if (alive.gone())
                co_return;
            if (back && stillTested() && !busy) {
                const QMap<QString, QString> transports = Lines::transports();
                Verdict v = co_await _services->check(tested, lines, fallbacks, transports, noRemembered, noMark);
                if (alive.gone())
                    co_return;
                if (stillTested()) {
                    verdict = std::move(v);
                    logEvent(tag, QStringLiteral("主线路已恢复，已自动切回。"));
                }
            } else if (!back && tickNumber % 180 == 0 && stillTested() && !busy) {
                co_await _services->restoreAuto(tested, fallbacks);
                if (alive.gone())
                    co_return;
            }
            watching = false;
            co_return;
        }

        ++watchFailures;
        if (watchFailures == 2)
            logEvent(tag, QStringLiteral("网络不稳定，正在重试..."));
        if (watchFailures < 3) {
            watching = false;
            co_return;
        }
        watchFailures = 0;
        // The test took a while: switch only when nothing else took over and the same tunnel still
        // stands.
        if (busy || !connected || link != tested) {
            watching = false;
            co_return;
        }
        token = busy.tryAcquire();
        logEvent(tag, QStringLiteral("线路异常，正在自动切换..."));
        notify();
        const QStringList lines = lineIds();
        const QSet<QString> fallbacks = Lines::fallbackIds();
        const QMap<QString, QString> transports = Lines::transports();
        Verdict v = co_await _services->check(tested, lines, fallbacks, transports, noRemembered, noMark);
        if (alive.gone())
            co_return;
        verdict = v;
        if (v.ok) {
            logEvent(tag, QStringLiteral("已自动切换线路。"));
        } else if (v.cause == Cause::offline) {
            logEvent(tag, QStringLiteral("本机网络不可用，请检查网络连接。"));
        } else {
            const bool switched = co_await connect();
            if (alive.gone())
                co_return;
            if (switched) {
                logEvent(tag, QStringLiteral("已自动切换到备用节点。"));
            } else {
                logEvent(tag, verdictText());
                // No broken core may stay behind with the system proxy pointing at it.
                co_await closeFailed();
                if (alive.gone())
                    co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    watching = false;
    if (token && failure) {
        // The switch broke off: whatever core it started goes, and the reason shows.
        co_await dropFailedCore();
        if (alive.gone())
            co_return;
        showError(failure, tag);
    }
    if (token) {
        co_await pollTunnel();
        if (alive.gone())
            co_return;
        token->release();
        notify();
    }
    if (failure && !token)
        std::rethrow_exception(failure);
}

namespace {
QString rateText(double bytesPerSecond)
{
    if (bytesPerSecond > 1048576.0)
        return QString::number(bytesPerSecond / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
    return QString::number(bytesPerSecond / 1024.0, 'f', 0) + QStringLiteral(" KB/s");
}
} // namespace

QCoro::Task<> AppModel::updateSpeedText()
{
    if (!(speedSetting() && connected)) {
        if (!speedText.isEmpty()) {
            speedText.clear();
            notify();
        }
        speedSample.reset();
        co_return;
    }
    // One sample at a time: overlapping ticks would otherwise read counters out of order.
    if (_speedInFlight)
        co_return;
    const Life alive = life();
    _speedInFlight = true;
    SystemOps &o = ops();
    std::optional<AdapterStats> stats;
    std::exception_ptr failure;
    try {
        stats = co_await o.stats();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    _speedInFlight = false;
    if (failure)
        std::rethrow_exception(failure);
    if (!stats || !speedSetting() || !connected)
        co_return;
    const qint64 now = clockNow();
    if (speedSample && now - speedSample->at > 500) {
        const double seconds = double(now - speedSample->at) / 1000.0;
        // Counters that went down (an adapter reset) give no negative rate.
        const double down = double(std::max<qint64>(0, stats->received - speedSample->received)) / seconds;
        const double upRate = double(std::max<qint64>(0, stats->sent - speedSample->sent)) / seconds;
        speedText = QStringLiteral("↓ ") + rateText(down) + QStringLiteral("   ↑ ") + rateText(upRate);
        notify();
    }
    speedSample = SpeedSample{stats->received, stats->sent, now};
}

} // namespace kestro
