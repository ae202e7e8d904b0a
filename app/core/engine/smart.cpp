/*
 * Measures transport lines by racing URL probes through them and turns the delays into one
 * selected outbound and a cause. check() starts a race for each line and sleeps in waitUntil();
 * lineRace() stores its result in the shared CheckState and wakes it through notify(). Up to three
 * passes feed workingLines(), after which choose(), pinBest() and causeOf() decide without
 * waiting. The shorter tests at the end reuse startRace(). The shared state has no locks, so all
 * of this has to stay on one event loop.
 */
#include "core/engine/smart.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"

#include <algorithm>

namespace kestro {

namespace {

// Results of the races of one check. Owned jointly by the check and every race it started, so a
// race that finishes after the check returned writes here and nowhere else.
struct CheckState {
    Delays delays;
    // An id goes in when its race ends, answered or not, so membership means finished rather than
    // working.
    QSet<QString> finished[3]; // per pass
    bool firstFired = false;
    bool open = true;          // the check still runs (mark may be called)
    std::function<void(const QString &)> mark;
    QSet<QString> fallbacks;
    std::vector<Completion<bool>> waiters;

    // Overwrites an existing entry in place, so a retried line keeps its arrival position. That
    // position breaks ties in workingLines(), whose sort is stable.
    void store(const QString &id, std::optional<int> delay)
    {
        for (auto &entry : delays)
            if (entry.first == id) {
                entry.second = delay;
                return;
            }
        delays.append({id, delay});
    }
    bool answered() const
    {
        return std::any_of(delays.begin(), delays.end(), [](const auto &e) { return e.second.has_value(); });
    }
    void notify()
    {
        // set() resumes the waiting coroutine at once, and that coroutine may push a new waiter
        // before this loop goes on. Moving the list out first keeps the iteration valid and leaves
        // the new waiter for the next notify().
        auto ws = std::move(waiters);
        waiters.clear();
        for (auto &w : ws)
            w.set(true);
    }
};

// Waits until cond holds, or ms have passed (ms < 0: no limit). True when cond holds.
QCoro::Task<bool> waitUntil(std::shared_ptr<CheckState> state, std::function<bool()> cond, qint64 ms)
{
    Scheduler &s = Scheduler::instance();
    const qint64 deadline = s.now() + ms;
    for (;;) {
        // The condition is tested before the deadline, so a result that arrives together with the
        // time-out still counts.
        if (cond())
            co_return true;
        if (ms >= 0 && s.now() >= deadline)
            co_return false;
        Completion<bool> next;
        state->waiters.push_back(next);
        Timer timer;
        // The timer gets only the time left: with ms = 800 and a wake-up after 300, the next round
        // waits 500. If notify() comes first, a late set(false) is ignored by the completion.
        if (ms >= 0)
            timer = s.after(deadline - s.now(), [next]() mutable { next.set(false); });
        co_await next;
    }
}

// One URL of a delay race.
QCoro::Task<> raceOne(Link link, QString name, QString url, qint64 probeMs, std::shared_ptr<int> remaining,
    Completion<std::optional<int>> done)
{
    std::optional<int> r;
    // A throwing probe counts as no answer. If the exception escaped, remaining would never reach
    // 0 and a race without an answer would never end.
    try {
        r = co_await link->delay(name, probeMs, url);
    } catch (...) {
        r = std::nullopt;
    }
    --*remaining;
    // The first answer to arrive wins, not the smallest delay. With three URLs giving none, 120,
    // none, remaining goes 2, 1, 0: 120 is set at 1, and the final none is ignored.
    if (r)
        done.set(r);
    else if (*remaining == 0)
        done.set(std::nullopt);
}

// Starts the probes at once and returns a handle that can be awaited later or not at all; probes
// still running after the first answer go on detached.
Completion<std::optional<int>> startRace(Link link, const QString &name, const QStringList &urls, qint64 probeMs)
{
    Completion<std::optional<int>> done;
    // Without URLs no raceOne() would run to set the result, and the awaiting coroutine would
    // hang.
    if (urls.isEmpty()) {
        done.set(std::nullopt);
        return done;
    }
    // Holds the full count before the first probe starts, because a task runs immediately up to
    // its first suspension and might finish inside the loop.
    auto remaining = std::make_shared<int>(int(urls.size()));
    for (const QString &url : urls)
        detach(raceOne(link, name, url, probeMs, remaining, done), QStringLiteral("smart-race"));
    return done;
}

// A line's race in one pass, storing its result in the shared state.
QCoro::Task<> lineRace(std::shared_ptr<CheckState> state, int pass, Link link, QString id, QStringList urls, qint64 probeMs)
{
    Completion<std::optional<int>> race = startRace(link, id, urls, probeMs);
    const std::optional<int> r = co_await race;
    state->store(id, r);
    state->finished[pass].insert(id);
    // Only a primary's answer in pass 0 ends the first wait early; a fallback that answers sooner
    // just has its delay stored.
    if (pass == 0 && r && !state->fallbacks.contains(id) && !state->firstFired) {
        state->firstFired = true;
        if (state->open && state->mark)
            state->mark(QStringLiteral("first:") + id);
    }
    state->notify();
}

std::optional<int> delayOf(const Delays &delays, const QString &id)
{
    for (const auto &e : delays)
        if (e.first == id)
            return e.second;
    return std::nullopt;
}

bool hasEntry(const Delays &delays, const QString &id)
{
    return std::any_of(delays.begin(), delays.end(), [&](const auto &e) { return e.first == id; });
}

} // namespace

QString causeText(Cause cause)
{
    switch (cause) {
    case Cause::none: return QStringLiteral("Cause.none");
    case Cause::offline: return QStringLiteral("Cause.offline");
    case Cause::nodeUnreachable: return QStringLiteral("Cause.nodeUnreachable");
    case Cause::tcpBlocked: return QStringLiteral("Cause.tcpBlocked");
    case Cause::udpBlocked: return QStringLiteral("Cause.udpBlocked");
    }
    return QStringLiteral("Cause.none");
}

QCoro::Task<std::optional<int>> Smart::delayRace(Link link, QString name, QStringList urls, qint64 probeMs)
{
    Completion<std::optional<int>> race = startRace(link, name, urls, probeMs);
    const std::optional<int> r = co_await race;
    co_return r;
}

QList<QPair<QString, int>> Smart::workingLines(const Delays &delays, const QSet<QString> &fallbacks, bool *primaries)
{
    QList<QPair<QString, int>> working;
    for (const auto &e : delays)
        if (e.second)
            working.append({e.first, *e.second});
    std::stable_sort(working.begin(), working.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    const bool anyPrimary = std::any_of(working.begin(), working.end(), [&](const auto &w) { return !fallbacks.contains(w.first); });
    // A fallback at 40 ms is dropped when a primary answers at 300 ms; if fallbacks alone answer,
    // they stay and *primaries becomes false.
    if (anyPrimary)
        working.erase(std::remove_if(working.begin(), working.end(), [&](const auto &w) { return fallbacks.contains(w.first); }),
            working.end());
    if (primaries)
        *primaries = anyPrimary;
    return working;
}

Smart::Choice Smart::choose(const QList<QPair<QString, int>> &working, const QStringList &lines,
    const QMap<QString, QString> &transports, const std::optional<QString> &remembered)
{
    Choice c;
    if (working.isEmpty())
        return c;
    c.best = working.first().first;
    c.delay = working.first().second;
    // Kept apart from c.delay, which the remembered rule may raise, so both rules below measure
    // against the true fastest line.
    const int fastest = c.delay;
    if (remembered) {
        for (const auto &w : working)
            if (w.first == *remembered) {
                c.rememberedFound = true;
                // With fastest = 100 the limit is 100 x 1.5 + 80 = 230: a remembered line at 230
                // wins, one at 231 does not, though rememberedFound is set for both.
                if (w.second <= fastest * SmartTiming::rememberedFactor + SmartTiming::rememberedSlack) {
                    c.best = w.first;
                    c.delay = w.second;
                }
            }
    }
    // Runs last, so a UDP line in first place overrides the remembered one. With fastest = 100 it
    // is taken up to 1100 ms.
    if (!lines.isEmpty() && transports.value(lines.first()) == QLatin1String("udp"))
        for (const auto &w : working)
            if (w.first == lines.first() && w.second <= fastest + SmartTiming::udpMargin) {
                c.best = w.first;
                c.delay = w.second;
            }
    return c;
}

// True means select the chosen line by name; false leaves the choice to "auto".
bool Smart::pinBest(const Choice &choice, const std::optional<QString> &autoNow, const Delays &delays,
    const QSet<QString> &fallbacks, bool primaries)
{
    if (!autoNow)
        return true;
    if (!delayOf(delays, *autoNow))
        return true;
    if (primaries && fallbacks.contains(*autoNow))
        return true;
    // Here "auto" sits on a line that answered. It is overruled only when the remembered line
    // works and the best line differs; a faster alternative alone is not enough.
    return choice.best != *autoNow && choice.rememberedFound;
}

Cause Smart::causeOf(const Delays &delays, const QList<QPair<QString, int>> &working, const QMap<QString, QString> &transports)
{
    auto failedWith = [&](const char *t) {
        return std::any_of(delays.begin(), delays.end(), [&](const auto &e) { return !e.second && transports.value(e.first) == QLatin1String(t); });
    };
    auto workingWith = [&](const char *t) {
        return std::any_of(working.begin(), working.end(), [&](const auto &w) { return transports.value(w.first) == QLatin1String(t); });
    };
    Cause cause = Cause::none;
    // The two conditions exclude each other: the first needs a working UDP line, the second needs
    // none. TCP failed and UDP at 90 ms gives tcpBlocked.
    if (failedWith("tcp") && workingWith("udp") && !workingWith("tcp"))
        cause = Cause::tcpBlocked;
    if (failedWith("udp") && workingWith("tcp") && !workingWith("udp"))
        cause = Cause::udpBlocked;
    return cause;
}

QCoro::Task<Verdict> Smart::check(Link link, QStringList lines, QSet<QString> fallbacks, QMap<QString, QString> transports,
    std::optional<QString> remembered, std::function<void(const QString &)> mark)
{
    Scheduler &s = Scheduler::instance();
    auto state = std::make_shared<CheckState>();
    state->mark = mark;
    state->fallbacks = fallbacks;
    // Runs at whichever co_return ends the check. Races still in flight then find open false and
    // mark empty, so they cannot call back into a caller that has moved on.
    struct Close {
        std::shared_ptr<CheckState> st;
        ~Close() { st->open = false; st->mark = nullptr; }
    } close{state};
    auto callMark = [&](const QString &m) {
        if (mark)
            mark(m);
    };

    // 1. A remembered fallback line counts for nothing.
    if (remembered && fallbacks.contains(*remembered))
        remembered.reset();

    // 2. The control interface.
    const qint64 deadline = s.now() + SmartTiming::readyWait;
    for (;;) {
        const bool up = co_await link->ready();
        if (up)
            break;
        // Tested after an attempt, so there is at least one, and the last can begin after the 8000
        // ms are over.
        if (s.now() >= deadline)
            co_return Verdict{false, std::nullopt, std::nullopt, std::nullopt, {}, Cause::nodeUnreachable};
        co_await s.sleep(SmartTiming::readyRetry);
    }
    callMark(QStringLiteral("ready"));

    // 4. First pass: "direct" and every line at once.
    const QStringList online = Remote::onlineUrls();
    // Started beside the lines so that its answer is ready or under way if step 8 needs it. It is
    // kept out of delays and so never competes as a line.
    Completion<std::optional<int>> direct = startRace(link, QStringLiteral("direct"), Remote::directUrls(), SmartTiming::probe);
    for (const QString &id : lines)
        detach(lineRace(state, 0, link, id, online, SmartTiming::probe), QStringLiteral("smart-check"));
    auto allDone = [state, lines](int pass) {
        return [state, lines, pass] { return std::all_of(lines.begin(), lines.end(), [&](const QString &id) { return state->finished[pass].contains(id); }); };
    };

    // 5. Until all have finished or the first primary answered.
    std::function<bool()> firstOrAll = [state, done = allDone(0)] { return done() || state->firstFired; };
    std::function<bool()> all0 = allDone(0);
    // No limit is needed: lineRace() marks a line finished on failure too, so the wait ends with
    // the last race at the latest.
    co_await waitUntil(state, firstOrAll, -1);

    // 6. Short windows for slower lines.
    if (!all0()) {
        const bool firstUdp = !lines.isEmpty() && transports.value(lines.first()) == QLatin1String("udp");
        const bool rememberedAnswered = remembered && delayOf(state->delays, *remembered).has_value();
        // The settle window is skipped when the remembered line has answered, unless the first
        // line is UDP and a different one, since choose() may still prefer that one.
        if (!(rememberedAnswered && !(firstUdp && *remembered != lines.first())))
            co_await waitUntil(state, all0, SmartTiming::settle);
        // A first UDP line that is still silent gets up to 900 ms more, as choose() accepts it
        // well behind the fastest.
        if (firstUdp && !state->finished[0].contains(lines.first()))
            co_await waitUntil(state, all0, SmartTiming::udpSettle);
    }
    // 7.
    callMark(QStringLiteral("decided"));

    // 8. Online: a line answered, or else "direct" did.
    bool isOnline = state->answered();
    if (!isOnline) {
        const std::optional<int> d = co_await direct;
        isOnline = d.has_value();
    }

    // 9. Second pass when nothing answered.
    if (!state->answered()) {
        // A first-pass failure arriving later would overwrite a second-pass answer in store(), so
        // pass 0 must be complete before pass 1 starts.
        co_await waitUntil(state, all0, -1);
        const qint64 probe = isOnline ? SmartTiming::secondProbeOnline : SmartTiming::secondProbeOffline;
        for (const QString &id : lines)
            detach(lineRace(state, 1, link, id, online, probe), QStringLiteral("smart-check"));
        // Answers of this pass only: first-pass results are all in.
        std::function<bool()> all1 = allDone(1);
        // firstFired belongs to pass 0, so this pass looks for an answer from any line, fallbacks
        // included.
        std::function<bool()> answerOrAll = [state, all1] { return all1() || state->answered(); };
        co_await waitUntil(state, answerOrAll, -1);
        if (state->answered())
            co_await waitUntil(state, all1, SmartTiming::settle);
    }

    // 10.
    bool primaries = false;
    QList<QPair<QString, int>> working = workingLines(state->delays, fallbacks, &primaries);

    // 11. Third pass when nothing works and the computer looks offline.
    if (working.isEmpty() && !isOnline) {
        // The races are started together and then awaited in turn, so the pass takes about as long
        // as its slowest race rather than the sum.
        QList<Completion<std::optional<int>>> races;
        for (const QString &id : lines)
            races.append(startRace(link, id, online, SmartTiming::thirdProbe));
        Completion<std::optional<int>> direct3 = startRace(link, QStringLiteral("direct"), Remote::directUrls(), SmartTiming::thirdProbe);
        for (int i = 0; i < lines.size(); ++i) {
            Completion<std::optional<int>> race = races[i];
            const std::optional<int> r = co_await race;
            state->store(lines[i], r);
        }
        const std::optional<int> d3 = co_await direct3;
        isOnline = d3.has_value();
        working = workingLines(state->delays, fallbacks, &primaries);
    }

    // First-pass races may still store results during the awaits below. The copy keeps the verdict
    // consistent with working.
    const Delays delays = state->delays;
    // 13.
    if (working.isEmpty())
        co_return Verdict{false, std::nullopt, std::nullopt, std::nullopt, delays, isOnline ? Cause::nodeUnreachable : Cause::offline};

    // 14, 15.
    const Choice choice = choose(working, lines, transports, remembered);
    const std::optional<QString> autoNow = co_await link->now(QStringLiteral("auto"));
    const bool pin = pinBest(choice, autoNow, delays, fallbacks, primaries);
    const QString selected = pin ? choice.best : QStringLiteral("auto");
    co_await link->select(selected);

    // 16, 17.
    co_return Verdict{true, selected, choice.best, choice.delay, delays, causeOf(delays, working, transports)};
}

QCoro::Task<bool> Smart::healthy(Link link)
{
    const std::optional<QString> member = co_await link->current();
    if (!member)
        co_return false;
    const QStringList urls = Remote::onlineUrls();
    const std::optional<int> d = co_await delayRace(link, *member, urls, SmartTiming::probe);
    co_return d.has_value();
}

namespace {

QCoro::Task<> anyAnswer(Completion<std::optional<int>> race, std::shared_ptr<int> remaining, Completion<bool> result)
{
    const auto r = co_await race;
    --*remaining;
    if (r)
        result.set(true);
    else if (*remaining == 0)
        result.set(false);
}

} // namespace

QCoro::Task<bool> Smart::primaryBack(Link link, QStringList lines, QSet<QString> fallbacks)
{
    if (fallbacks.isEmpty())
        co_return false;
    const std::optional<QString> current = co_await link->current();
    // Nothing is probed unless the current member is a fallback; on a primary there is nothing to
    // come back from.
    if (!current || !fallbacks.contains(*current))
        co_return false;
    QStringList primaries;
    for (const QString &id : lines)
        if (!fallbacks.contains(id))
            primaries << id;
    // With no primaries no anyAnswer() would run and result would never be set.
    if (primaries.isEmpty())
        co_return false;
    Completion<bool> result;
    auto remaining = std::make_shared<int>(int(primaries.size()));
    const QStringList urls = Remote::onlineUrls();
    for (const QString &id : primaries)
        detach(anyAnswer(startRace(link, id, urls, SmartTiming::probe), remaining, result), QStringLiteral("smart-primary"));
    const bool back = co_await result;
    co_return back;
}

// True means this call switched the selection to "auto"; "auto" already being selected gives
// false.
QCoro::Task<bool> Smart::restoreAuto(Link link, QSet<QString> fallbacks)
{
    const std::optional<QString> proxy = co_await link->now(QStringLiteral("proxy"));
    if (proxy == QStringLiteral("auto"))
        co_return false;
    const std::optional<QString> automatic = co_await link->now(QStringLiteral("auto"));
    if (!automatic || fallbacks.contains(*automatic))
        co_return false;
    const QStringList urls = Remote::onlineUrls();
    // The member of "auto" must answer before the switch, so traffic is not moved onto a line that
    // fails the probe.
    const std::optional<int> d = co_await delayRace(link, *automatic, urls, SmartTiming::probe);
    if (!d)
        co_return false;
    const bool selected = co_await link->select(QStringLiteral("auto"));
    co_return selected;
}

} // namespace kestro
