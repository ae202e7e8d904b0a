// Connect and disconnect: the power button, the candidate loop, one node from template to verdict,
// the core start and stop, and the finishing steps.
#include "model/app_model.h"

#include "core/account/configrev.h"
#include "core/engine/lines.h"
#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "core/ways/ops.h"
#include "model/services.h"

namespace kestro {

namespace {

// Ten minutes. Within this time a failed node counts as excluded when candidates are picked.
constexpr qint64 kFailedMemoryMs = 600'000;
// Checked only after a node has failed, so it bars the next attempt but never cuts a running one
// short. With failures at 40 s and 75 s, the second node is still tried and the third is not.
constexpr qint64 kCandidateBudgetMs = 70'000;
constexpr qint64 kMinDisconnectMs = 2'000;
constexpr qint64 kFlagMs = 2'000;
constexpr int kMaxCandidates = 3;

// A template refusal that ends the connect; other refusals of the fetch leave the stored template
// in use.
bool endsConnect(const RYError &error)
{
    // Refusals are told apart by their message text, so the wording here must stay in step with
    // where the errors are raised. The first three may be part of a longer message, while the last
    // must match exactly.
    const QString &m = error.message();
    return m.contains(QStringLiteral("已被停用")) || m.contains(QStringLiteral("不在账号下"))
        || m.contains(QStringLiteral("节点太多")) || m == QString::fromUtf8(kTemplateUnavailable);
}

// Builds the log entry for the measured lines. A delay of 120 for line a and none for line b gives
// "lines(a:120,b:x)".
QString linesMark(const Delays &delays)
{
    QStringList parts;
    for (const auto &[line, delay] : delays)
        parts << line + QLatin1Char(':') + (delay ? QString::number(*delay) : QStringLiteral("x"));
    return QStringLiteral("lines(") + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

} // namespace

// Runs one press of the power button from start to end. The direction is fixed by the connection
// state at the press, and after each wait the model may be gone, so life is checked before any
// member is touched again.
QCoro::Task<> AppModel::toggle()
{
    if (busy)
        co_return;
    // Only a connect is held back by a forced update; disconnecting stays possible.
    if (!connected && _services->updateRequired()) {
        const UpdateInfo update = _services->update();
        if (update.force) {
            setMessage(update.message.isEmpty() ? QStringLiteral("此版本已过旧，请先更新到最新版本。") : update.message, true);
            co_return;
        }
    }
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    const bool wasUp = connected;
    disconnecting = wasUp;
    setMessage(wasUp ? QStringLiteral("正在断开...") : QString());
    // What this connect runs with, whatever the pages save meanwhile.
    const QString node = settingNode();
    const QString tag = settingTag();

    std::exception_ptr failure;
    try {
        if (wasUp) {
            co_await disconnect();
            if (alive.gone())
                co_return;
        } else {
            startTicker();
            marks.clear();
            stopwatch.reset(clockNow());
            const bool ok = co_await connect();
            if (alive.gone())
                co_return;
            finishConnect(ok);
            logEvent(QStringLiteral("connect-timing"), (ok ? QStringLiteral("ok") : QStringLiteral("failed"))
                + QStringLiteral(" total=") + QString::number(stopwatch.elapsed(clockNow())) + QStringLiteral("ms ")
                + marks.join(QLatin1Char(' ')));
            stopwatch.stop();
            if (ok) {
                appliedNode = node;
                appliedTag = tag;
                setMessage(QString());
            } else {
                co_await closeFailed();
                if (alive.gone())
                    co_return;
            }
        }
    } catch (...) {
        // A handler cannot contain co_await, so the exception is kept and the cleanup that has to
        // wait runs after the try block.
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure) {
        logTrace(QStringLiteral("toggle"), errorDetail(failure));
        stopwatch.stop();
        finishConnect(false);
        // A connect may have started a core before it failed: none stays behind.
        if (!wasUp) {
            co_await dropFailedCore();
            if (alive.gone())
                co_return;
        }
        showError(failure, QStringLiteral("toggle"));
    }
    disconnecting = false;
    // Busy until the closing poll has the state: the caption never reads "disconnected" while a
    // connect it started is still ending.
    co_await pollTunnel();
    if (alive.gone())
        co_return;
    // Clears the "disconnecting" text. After a failure the message stays, because it may hold the
    // error just shown.
    if (wasUp && !failure)
        setMessage(QString());
    // Released before the last notify, so the pages redraw with the button free again.
    token->release();
    if (wasUp && !connected) {
        justDisconnected = true;
        later(kFlagMs, [this] {
            justDisconnected = false;
            notify();
        });
    }
    notify();
}

// Old entries are passed over, not removed. An entry 599,999 ms old still counts and one of
// 600,000 ms does not. The ages rest on wall time, the same clock connect() stores, so a clock set
// back keeps an entry in for longer.
QSet<QString> AppModel::recentlyFailed() const
{
    const qint64 now = _services->scheduler().wallNow();
    QSet<QString> out;
    for (auto it = failedAt.cbegin(); it != failedAt.cend(); ++it) {
        if (now - it.value() < kFailedMemoryMs)
            out.insert(it.key());
    }
    return out;
}

// Tries the candidates in order until one passes. Nodes in skip are ruled out for good, while
// recently failed ones are only passed to the ranking as excluded. An exception from connectNode
// is not caught here and ends the whole loop.
QCoro::Task<bool> AppModel::connect(QSet<QString> skip)
{
    const Life alive = life();
    watchFailures = 0;
    const qint64 start = clockNow();
    QStringList list = candidates(recentlyFailed() + skip);
    // candidates() can still return an excluded id, for example a node the user fixed, so skip is
    // enforced here once more.
    for (const QString &id : skip)
        list.removeAll(id);
    for (int i = 0; i < list.size(); ++i) {
        const QString id = list.at(i);
        const bool ok = co_await connectNode(id);
        if (alive.gone())
            co_return false;
        if (ok) {
            failedAt.remove(id);
            setCurrentNode(id);
            if (i > 0)
                logEvent(QStringLiteral("watch"), QStringLiteral("已自动切换到备用节点。"));
            co_return true;
        }
        failedAt[id] = _services->scheduler().wallNow();
        // When the verdict says the device is offline, another node would fail as well, so the
        // loop ends early.
        if ((verdict && verdict->cause == Cause::offline) || clockNow() - start > kCandidateBudgetMs)
            break;
        if (i + 1 < list.size())
            logEvent(QStringLiteral("watch"), QStringLiteral("该节点暂时无法连接，正在尝试备用节点..."));
    }
    co_return false;
}

// Gives at most three ids, best first. A country choice ranks the nodes of that country, "auto"
// adds backups to the first node, and a fixed node stands without backups. The excluded set goes
// to the helpers; the first entry is not tested against it.
QStringList AppModel::candidates(const QSet<QString> &excluded) const
{
    const auto filter = countryFilter();
    const QString nodeSetting = settingNode();
    const bool automatic = nodeSetting == QLatin1String("auto");

    if (filter) {
        QList<Node> country;
        for (const Node &n : nodes) {
            if (n.code.toUpper() == *filter)
                country.append(n);
        }
        // A country without nodes in the catalogue falls through to the automatic choice below.
        if (!country.isEmpty()) {
            QSet<QString> inTag;
            for (const Node &n : tagNodes())
                inTag.insert(n.id);
            QList<Node> preferred;
            for (const Node &n : country) {
                if (inTag.contains(n.id))
                    preferred.append(n);
            }
            // The chosen tag narrows the country only if something is left; otherwise the country
            // wins over the tag.
            if (!preferred.isEmpty())
                country = preferred;
            return _services->rankNodes(country, excluded).mid(0, kMaxCandidates);
        }
    }

    QStringList out;
    QString first;
    if (!automatic && !filter)
        first = nodeSetting;
    else
        first = nodes.isEmpty() ? QStringLiteral("auto") : nodes.first().id;
    out << first;
    if (automatic || filter)
        out << _services->pickBackups(nodes, first, excluded);
    // Taking the id out before putting it in front moves it instead of doubling it. With a, b, c
    // in the list, c gives c, a, b, while a new d gives d, a, b once the list is cut to three.
    if (const auto last = autoCandidate(excluded)) {
        out.removeAll(last->id);
        out.prepend(last->id);
    }
    // Duplicates go before the cut, so that a repeated id does not use up one of the three places.
    out.removeDuplicates();
    return out.mid(0, kMaxCandidates);
}

// Takes one node through template, config, core start and check. False lets connect() go on to the
// next candidate; an exception ends the connect and reaches toggle().
QCoro::Task<bool> AppModel::connectNode(QString id)
{
    const Life alive = life();
    // A verdict of an earlier node must not decide about this one.
    verdict.reset();
    setProgress(QStringLiteral("加载节点…"));
    std::exception_ptr fetchError;
    try {
        co_await _services->fetchTemplate(id);
    } catch (...) {
        fetchError = std::current_exception();
    }
    if (alive.gone())
        co_return false;
    if (!fetchError) {
        _mark(QStringLiteral("config:") + id);
    } else {
        // Rethrown to sort it by type. A refusal that ends the connect goes on to the caller, as
        // does an exception of another type; the remaining refusals are just logged.
        try {
            std::rethrow_exception(fetchError);
        } catch (const RYError &e) {
            if (endsConnect(e))
                throw;
            // Go on with the stored template.
            logEvent(QStringLiteral("connect"), e.message());
        }
    }

    const bool api = _services->hasApi();
    setProgress(QStringLiteral("端口检测…"));
    const bool proxyMode = setting(QStringLiteral("netmode"), "tun") == QLatin1String("proxy");
    if (api || proxyMode) {
        co_await _services->prepareLink();
        if (alive.gone())
            co_return false;
    }

    setProgress(QStringLiteral("打开连接…"));
    const QString path = _services->buildConfig();
    co_await _services->measure(path);
    if (alive.gone())
        co_return false;

    // Without the API the lines cannot be checked from here, so the result of the core start alone
    // decides and no verdict is left.
    if (!api) {
        link.reset();
        verdict.reset();
        const bool check = checkSetting();
        const bool up = co_await startCore(path, check);
        co_return up;
    }

    _mark(QStringLiteral("prepared"));
    // The check further down judges this core, so the start is told not to check as well.
    const bool noCheck = false;
    const bool up = co_await startCore(path, noCheck);
    if (alive.gone())
        co_return false;
    _mark(QStringLiteral("core-up"));
    if (!up)
        co_return false;

    setProgress(QStringLiteral("检查可用性…"));
    const Link newLink = _services->makeLink(_services->apiPort(), _services->apiSecret());
    const QString scene = _services->scene();
    const auto recalled = _services->recall(scene);
    const std::optional<QString> remembered = recalled ? std::optional<QString>(recalled->second) : std::nullopt;
    const QStringList lines = lineIds();
    const QSet<QString> fallbacks = Lines::fallbackIds();
    const QMap<QString, QString> transports = Lines::transports();
    // The check may report a step after the model is gone, so the callback holds its own copy of
    // the life token and tests it before using the model.
    const std::function<void(const QString &)> mark = [this, alive](const QString &step) {
        if (!alive.gone())
            _mark(step);
    };
    Verdict v = co_await _services->check(newLink, lines, fallbacks, transports, remembered, mark);
    if (alive.gone())
        co_return false;
    // Stored before the ok test, because connect() reads its cause and closeFailed() takes its
    // text when the node has failed.
    verdict = v;
    _mark(linesMark(v.delays));
    link = newLink;
    if (!v.ok)
        co_return false;
    const std::optional<QString> line = co_await _services->currentLine(newLink);
    if (alive.gone())
        co_return false;
    if (line) {
        // The memory is a hint for the next connect: failing to store it does not fail this one.
        try {
            _services->remember(scene, *line, id);
        } catch (const std::exception &e) {
            logEvent(QStringLiteral("smart"), QString::fromUtf8(e.what()));
        }
    }
    co_return true;
}

// Waits for running state checks, starts the core, then closes the client whatever the start
// returned. An exception from the start skips the closing.
QCoro::Task<bool> AppModel::startCore(QString configPath, bool check)
{
    // A state check that began before this flow must not run beside the start (in proxy mode its
    // "not running" would restore the system proxy under the new core).
    const Life alive = life();
    co_await pollsEnded();
    if (alive.gone())
        co_return false;
    SystemOps &o = ops();
    // The services outlive the model: closing the client needs no model after the wait.
    ModelServices &services = *_services;
    const bool up = co_await o.start(configPath, check);
    services.closeClient();
    co_return up;
}

QCoro::Task<> AppModel::stopCore()
{
    const Life alive = life();
    co_await pollsEnded();
    if (alive.gone())
        co_return;
    SystemOps &o = ops();
    ModelServices &services = *_services;
    co_await o.stop();
    services.closeClient();
}

QCoro::Task<> AppModel::disconnect()
{
    const Life alive = life();
    const qint64 began = clockNow();
    co_await stopCore();
    if (alive.gone())
        co_return;
    // Keeps the disconnect visible for at least two seconds. A stop that took 300 ms is followed
    // by a sleep of 1,700 ms, one that took 2,500 ms by none.
    const qint64 rest = kMinDisconnectMs - (clockNow() - began);
    if (rest > 0) {
        Scheduler &s = _services->scheduler();
        co_await s.sleep(rest);
    }
}

// Ends the ticker on success and failure alike. The probe after a successful connect is detached,
// so the connect does not wait for it.
void AppModel::finishConnect(bool ok)
{
    elapsedTimer.cancel();
    progress.clear();
    if (ok) {
        justConnected = true;
        later(kFlagMs, [this] {
            justConnected = false;
            notify();
        });
        probeAfterConnect();
    }
    notify();
}

QCoro::Task<> AppModel::closeFailed()
{
    const Life alive = life();
    // Taken before the core is dropped, since dropping it also resets the link and the current
    // node.
    const QString text = verdictText();
    co_await dropFailedCore();
    if (alive.gone())
        co_return;
    hideError(text, QStringLiteral("connect"));
}

// A failing stop is logged and not thrown, so the caller can still show the error that led here.
// The link and the current node are cleared even then.
QCoro::Task<> AppModel::dropFailedCore()
{
    const Life alive = life();
    std::exception_ptr failure;
    try {
        co_await stopCore();
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure)
        logEvent(QStringLiteral("connect-close"), errorDetail(failure));
    link.reset();
    currentNode.reset();
}

void AppModel::startTicker()
{
    elapsedTimer.cancel();
    justConnected = false;
    progress.clear();
    // The notification each second lets the pages redraw the elapsed time while the connect runs.
    elapsedTimer = _services->scheduler().every(1000, [this] { notify(); });
}

// An empty id clears the current node but leaves lastNode and its stored copy alone. A failed
// write is only logged, as the connection itself does not depend on it.
void AppModel::setCurrentNode(const std::optional<QString> &id)
{
    currentNode = id;
    if (!id)
        return;
    lastNode = id;
    try {
        writeData(QStringLiteral("last-node"), *id);
    } catch (const std::exception &e) {
        logEvent(QStringLiteral("connect"), QString::fromUtf8(e.what()));
    }
}

// Times count from the start of the connect, not from the previous step: "prepared=850ms" followed
// by "core-up=2100ms" means the core start took 1,250 ms.
void AppModel::_mark(const QString &step)
{
    marks << step + QLatin1Char('=') + QString::number(stopwatch.elapsed(clockNow())) + QStringLiteral("ms");
}

void AppModel::probeAfterConnect()
{
    detach(_services->connectivityCheck(), QStringLiteral("probe-after-connect"));
}

} // namespace kestro
