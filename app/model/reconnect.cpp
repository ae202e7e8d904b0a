// Live changes of a running tunnel: a saved setting is applied by a reconnect that falls back to the
// old value and the previous node when the new connection fails. Also the routing-mode switch, the
// connection method, DNS, BitTorrent and rule settings, and the node-or-tag switch with its pending
// wish.
#include "model/app_model.h"

#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "model/services.h"

namespace kestro {

namespace {

// A revert that writes the old values of the keys back; it always has something to restore.
AppModel::Revert restoring(QList<QPair<QString, QString>> old)
{
    return [old = std::move(old)] {
        for (const auto &[key, value] : old)
            saveSetting(key, value);
        return true;
    };
}

// How often a parked node or tag wish looks whether the running change has ended.
constexpr qint64 kWishWaitMs = 200;

QPair<QString, QString> savedSelection()
{
    return {setting(QStringLiteral("tag"), ""), setting(QStringLiteral("node"), "auto")};
}

} // namespace

QCoro::Task<> AppModel::reconnect(QString failureText, QString tag, Revert revert, QString extra,
                                  std::optional<QString> first)
{
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    reconnecting = true;
    disconnecting = true;
    const std::optional<QString> previous = currentNode;
    setMessage(QStringLiteral("正在断开..."));

    std::exception_ptr failure;
    try {
        co_await disconnect();
        if (alive.gone())
            co_return;
        link.reset();
        disconnecting = false;
        co_await pollTunnel();
        if (alive.gone())
            co_return;

        setMessage(QString());
        startTicker();
        marks.clear();
        stopwatch.reset(clockNow());

        // What this connect runs with: a choice saved while it runs is a wish for afterwards.
        const QString node = settingNode();
        const QString nodeTag = settingTag();
        const std::optional<QString> keep = first;
        bool ok = co_await connectWith(keep);
        if (alive.gone())
            co_return;
        bool back = false;
        if (!ok) {
            const bool restored = revert();
            if (previous || restored) {
                const std::optional<QString> none;
                ok = co_await connectWith(none, previous);
                if (alive.gone())
                    co_return;
                back = ok;
            }
        }
        finishConnect(ok);
        const QString outcome = back ? QStringLiteral("back-on-previous") : ok ? QStringLiteral("ok") : QStringLiteral("failed");
        logEvent(QStringLiteral("connect-timing"), tag + QLatin1Char(' ') + outcome + extra + QStringLiteral(" total=")
            + QString::number(stopwatch.elapsed(clockNow())) + QStringLiteral("ms ") + marks.join(QLatin1Char(' ')));
        stopwatch.stop();
        if (ok) {
            // What runs now (the restored values after a return); the closing poll reports the
            // tunnel as up.
            appliedNode = back ? settingNode() : node;
            appliedTag = back ? settingTag() : nodeTag;
            setMessage(back ? failureText : QString(), back);
        } else {
            co_await closeFailed();
            if (alive.gone())
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure) {
        logTrace(tag, errorDetail(failure));
        disconnecting = false;
        stopwatch.stop();
        finishConnect(false);
        // A candidate's core may run with the new value: it goes before the old value comes back.
        co_await dropFailedCore();
        if (alive.gone())
            co_return;
        // The settings file may refuse the old value too; the flags are cleared all the same.
        try {
            revert();
        } catch (...) {
            logEvent(tag, errorDetail(std::current_exception()));
        }
        showError(failure, tag);
    }
    disconnecting = false;
    co_await pollTunnel();
    if (alive.gone())
        co_return;
    reconnecting = false;
    token->release();
    notify();
}

QCoro::Task<bool> AppModel::connectWith(std::optional<QString> keep, std::optional<QString> backTo)
{
    const Life alive = life();
    if (backTo) {
        const QString id = *backTo;
        const bool ok = co_await connectAndKeep(id);
        co_return ok;
    }
    QSet<QString> skip;
    if (keep) {
        const QString id = *keep;
        const bool ok = co_await connectAndKeep(id);
        if (alive.gone())
            co_return false;
        if (ok)
            co_return true;
        failedAt[id] = _services->scheduler().wallNow();
        // The loop goes on with the other candidates: the kept node has just had its try.
        skip.insert(id);
    }
    const bool ok = co_await connect(skip);
    co_return ok;
}

QCoro::Task<bool> AppModel::connectAndKeep(QString id)
{
    const Life alive = life();
    const bool ok = co_await connectNode(id);
    if (alive.gone())
        co_return false;
    if (ok) {
        failedAt.remove(id);
        setCurrentNode(id);
    }
    co_return ok;
}

QCoro::Task<> AppModel::switchMode(QString mode)
{
    if (busy)
        co_return;
    if (mode != QLatin1String("smart") && mode != QLatin1String("global"))
        co_return;
    const QString old = setting(QStringLiteral("mode"), "global");
    if (old == mode)
        co_return;
    saveSetting(QStringLiteral("mode"), mode);
    notify();
    if (!connected)
        co_return;
    const QString text = QStringLiteral("切换失败，已回到原模式。");
    const QString tag = QStringLiteral("switch-mode");
    Revert revert = restoring({{QStringLiteral("mode"), old}});
    const QString extra = QStringLiteral(" to=") + mode;
    const std::optional<QString> first = currentNode;
    co_await reconnect(text, tag, std::move(revert), extra, first);
}

QCoro::Task<> AppModel::toggleMode()
{
    if (busy)
        co_return;
    const bool smart = setting(QStringLiteral("mode"), "global") == QLatin1String("smart");
    const QString next = smart ? QStringLiteral("global") : QStringLiteral("smart");
    co_await switchMode(next);
}

QCoro::Task<> AppModel::chooseMode(QString mode)
{
    screen = backOf(Screen::mode);
    if (busy) {
        // Applied at the next connect.
        saveSetting(QStringLiteral("mode"), mode);
        notify();
        co_return;
    }
    notify();
    co_await switchMode(mode);
}

namespace {
// Saves one setting; the revert that writes the old value back, or none when it did not change.
std::optional<AppModel::Revert> saveChanged(const QString &key, const char *def, const QString &value)
{
    const QString old = setting(key, def);
    saveSetting(key, value);
    if (old == value)
        return std::nullopt;
    return restoring({{key, old}});
}

// Saves a pair of rule texts; the revert that puts the old pair back, or none when neither changed.
std::optional<AppModel::Revert> savePair(const QString &firstKey, const QString &first, const QString &secondKey,
                                         const QString &second)
{
    const QString oldFirst = setting(firstKey, "");
    const QString oldSecond = setting(secondKey, "");
    const SettingsSave saved =
        saveSettings({{firstKey, Json(first.toStdString())}, {secondKey, Json(second.toStdString())}});
    if (saved == SettingsSave::TooLarge || (oldFirst == first && oldSecond == second))
        return std::nullopt;
    return restoring({{firstKey, oldFirst}, {secondKey, oldSecond}});
}
} // namespace

QCoro::Task<> AppModel::choose(QString proto)
{
    std::optional<Revert> revert = saveChanged(QStringLiteral("proto"), "auto", proto);
    screen = backOf(Screen::protocols);
    notify();
    if (revert)
        co_await applyChange(std::move(*revert));
}

QCoro::Task<> AppModel::applyChange(Revert revert)
{
    if (!connected || busy)
        co_return;
    const QString text = QStringLiteral("切换失败，已回到原设置。");
    const QString tag = QStringLiteral("apply");
    const QString extra;
    const std::optional<QString> first = currentNode;
    co_await reconnect(text, tag, std::move(revert), extra, first);
}

QCoro::Task<> AppModel::setDns(QString value)
{
    std::optional<Revert> revert = saveChanged(QStringLiteral("dns"), "auto", value);
    notify();
    if (revert)
        co_await applyChange(std::move(*revert));
}

QCoro::Task<> AppModel::setBt(QString value)
{
    std::optional<Revert> revert = saveChanged(QStringLiteral("bt"), "direct", value);
    notify();
    if (revert)
        co_await applyChange(std::move(*revert));
}

QCoro::Task<> AppModel::saveRules(QString direct, QString proxy)
{
    const QString directKey = QStringLiteral("direct");
    const QString proxyKey = QStringLiteral("proxy");
    co_await saveRulePair(directKey, direct, proxyKey, proxy);
}

QCoro::Task<> AppModel::saveAppRules(QString direct, QString proxy)
{
    const QString directKey = QStringLiteral("apps-direct");
    const QString proxyKey = QStringLiteral("apps-proxy");
    co_await saveRulePair(directKey, direct, proxyKey, proxy);
}

QCoro::Task<> AppModel::saveRulePair(QString directKey, QString direct, QString proxyKey, QString proxy)
{
    std::optional<Revert> revert = savePair(directKey, direct, proxyKey, proxy);
    setMessage(QString());
    screen = Screen::advanced;
    notify();
    if (revert)
        co_await applyChange(std::move(*revert));
}

QCoro::Task<> AppModel::switchSelection()
{
    const Life alive = life();
    if (busy) {
        // The newest wish waits for whatever change runs now (a switch, a setting, a connect).
        pendingSwitch = savedSelection();
        if (_wishWaiting)
            co_return;
        _wishWaiting = true;
        Scheduler &s = _services->scheduler();
        while (busy) {
            co_await s.sleep(kWishWaitMs);
            if (alive.gone())
                co_return;
        }
        _wishWaiting = false;
        const std::optional<QPair<QString, QString>> wish = std::exchange(pendingSwitch, std::nullopt);
        // A switch that failed meanwhile wrote the old selection back over the wish: it is dropped.
        if (!wish || *wish != savedSelection())
            co_return;
    }
    if (!connected || busy)
        co_return;
    // Nothing to do when the tunnel already runs with the saved choice.
    const QPair<QString, QString> wanted = savedSelection();
    if (appliedTag && appliedNode && *appliedTag == wanted.first && *appliedNode == wanted.second)
        co_return;
    const std::optional<QString> tagBefore = appliedTag;
    const std::optional<QString> nodeBefore = appliedNode;
    Revert revert = [tagBefore, nodeBefore] {
        if (tagBefore)
            saveSetting(QStringLiteral("tag"), *tagBefore);
        if (nodeBefore)
            saveSetting(QStringLiteral("node"), *nodeBefore);
        return tagBefore.has_value() || nodeBefore.has_value();
    };
    pendingSwitch.reset();
    const QString text = QStringLiteral("切换失败，已回到原节点。");
    const QString tag = QStringLiteral("switch");
    const QString extra;
    const std::optional<QString> noFirst;
    co_await reconnect(text, tag, std::move(revert), extra, noFirst);
}

} // namespace kestro
