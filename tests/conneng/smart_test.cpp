// The line check over a scripted control interface, in virtual time.
#include "core/platform/scheduler.h"
#include "core/engine/smart.h"
#include "support/fixtures.h"

#include <map>

using namespace kestro;

namespace {

// Per outbound: the delay it reports (none = fails) and how long its answer takes.
struct Script {
    std::optional<int> delay;
    qint64 latency = 0;
};

// Stands in for the control interface: the check awaits these overrides and each answers from
// plain fields that a test sets beforehand. The overridden methods are const, so what they record
// for later assertions (selected, delayCalls) has to be mutable.
class FakeLink : public ClashLink {
public:
    FakeLink() : ClashLink(1, QStringLiteral("s")) {}
    std::map<QString, Script> lines;
    qint64 readyAt = 0; // virtual time from which ready() is true; < 0: never
    // The line the "auto" group currently sits on; empty means the interface cannot tell, which
    // the check must treat differently from a known line.
    std::optional<QString> autoNow;
    std::optional<QString> proxyNow = QStringLiteral("auto");
    mutable QStringList selected;
    mutable int delayCalls = 0;

    QCoro::Task<bool> ready() const override
    {
        co_return readyAt >= 0 && Scheduler::instance().now() >= readyAt;
    }
    // Every group name other than "auto" is answered with proxyNow.
    QCoro::Task<std::optional<QString>> now(QString group) const override
    {
        co_return group == QLatin1String("auto") ? autoNow : proxyNow;
    }
    // Records the request and reports success, but leaves proxyNow as it was. A test that needs
    // the new choice to show up in now() has to set proxyNow itself.
    QCoro::Task<bool> select(QString member) const override
    {
        selected << member;
        co_return true;
    }
    // Plays one probe in virtual time. With a latency of 5000, a 4000 ms limit sleeps 4000 and
    // yields nothing, while an 8000 ms limit sleeps 5000 and yields the scripted delay.
    QCoro::Task<std::optional<int>> delay(QString line, qint64 probeMs, QString) const override
    {
        // Counted before the sleep, so probes still under way are included.
        ++delayCalls;
        // A line without a script gets the default one and fails at once with no wait. Tables that
        // leave out "direct" rely on this: it then counts as not answering.
        auto it = lines.find(line);
        const Script s = it == lines.end() ? Script{} : it->second;
        const qint64 wait = std::min(s.latency, probeMs);
        co_await Scheduler::instance().sleep(wait);
        // Strictly greater: a line whose latency equals the limit still answers.
        if (s.latency > probeMs)
            co_return std::nullopt;
        co_return s.delay;
    }
};

struct CheckRun {
    Verdict verdict;
    // The -1 doubles as "not finished": runCheck keeps stepping the clock while it is negative,
    // and a check that outlasts maxMs leaves it there.
    qint64 at = -1; // virtual time when the verdict came
    QStringList marks;
};

// Runs one Smart::check to its end on a fresh virtual clock. The coroutine takes everything as
// by-value parameters instead of captures, because parameters are copied into its frame, whereas
// captures would die with the temporary lambda at its first suspension.
CheckRun runCheck(std::shared_ptr<FakeLink> link, QStringList ids, QSet<QString> fallbacks, QMap<QString, QString> transports,
    std::optional<QString> remembered = std::nullopt, qint64 maxMs = 60000)
{
    VirtualScheduler clock;
    // Must be in place before the check starts, since FakeLink reads its time and sleeps through
    // Scheduler::instance(). Declared after the clock, it is also removed before the clock is
    // destroyed.
    ScopedScheduler use(clock);
    // Shared with the coroutine frame and the mark callback, so late probes that still hold the
    // callback never write to a dead object.
    auto r = std::make_shared<CheckRun>();
    // The mark callback and the check are locals: a lambda or a call inside a co_await expression
    // is not safe with this compiler.
    auto task = [](std::shared_ptr<FakeLink> l, QStringList i, QSet<QString> f, QMap<QString, QString> t,
                    std::optional<QString> rem, std::shared_ptr<CheckRun> out, VirtualScheduler *c) -> QCoro::Task<> {
        std::function<void(const QString &)> mark = [out](const QString &m) { out->marks << m; };
        QCoro::Task<Verdict> check = Smart::check(l, i, f, t, rem, mark);
        out->verdict = co_await std::move(check);
        // Set after the verdict, so a non-negative time implies that the verdict is filled in.
        out->at = c->now();
    }(link, ids, fallbacks, transports, remembered, r, &clock);
    // Steps of 10 ms are fine enough for exact time assertions, because the finish times expected
    // below are all multiples of 10.
    for (qint64 t = 0; t < maxMs && r->at < 0; t += 10)
        clock.advance(10);
    clock.advance(30000); // let stragglers finish while the scheduler is still installed
    // Copied after the stragglers ran, so marks would also show anything reported after the
    // verdict.
    return *r;
}

const QMap<QString, QString> kTransports = {{"p1", "tcp"}, {"p2", "udp"}, {"p3", "tcp"}, {"fb", "tcp"}};

std::shared_ptr<FakeLink> link(std::map<QString, Script> lines, std::optional<QString> autoNow = QStringLiteral("p1"))
{
    auto l = std::make_shared<FakeLink>();
    l->lines = std::move(lines);
    l->autoNow = autoNow;
    return l;
}

// The reported delay and the time taken are the same: ok(300) answers 300 after 300 ms. Tests that
// need them to differ build a Script directly.
Script ok(int ms) { return Script{ms, ms}; }
// Fails by itself after 50 ms instead of running into the probe limit, so passes over dead lines
// stay short.
Script dead() { return Script{std::nullopt, 50}; }

TEST(SmartCheck, ScenarioTable)
{
    // The margins in numbers: a first UDP line may take the fastest delay plus 1000, so against
    // 300 the bound is 1300, and 1200 wins while 1400 loses. A remembered line may take 1.5 times
    // the fastest plus 80, so against 100 the bound is 230, which itself still passes, and 260
    // does not.
    struct Case {
        const char *name;
        std::map<QString, Script> lines;
        QStringList ids;
        QSet<QString> fallbacks;
        std::optional<QString> remembered;
        // Where "auto" sits decides between keeping it and pinning. With nothing remembered,
        // "auto" stays if its line answered, even when best is another one (p1 at 100, best p3 at
        // 50). It gives way to best when its line is unknown, dead, or a fallback beside a working
        // primary.
        std::optional<QString> autoNow;
        bool ok;
        std::optional<QString> best;
        std::optional<QString> selected;
        // A cause can accompany a successful check: if TCP p1 is dead and UDP p2 answers, the
        // verdict is ok and still reports tcpBlocked.
        Cause cause;
    } cases[] = {
        {"udp first within fastest+1000", {{"p2", ok(1200)}, {"p1", ok(300)}}, {"p2", "p1"}, {}, {}, QStringLiteral("p1"),
            true, QStringLiteral("p2"), QStringLiteral("auto"), Cause::none},
        {"udp first within fastest+1000, auto unknown", {{"p2", ok(1200)}, {"p1", ok(300)}}, {"p2", "p1"}, {}, {}, std::nullopt,
            true, QStringLiteral("p2"), QStringLiteral("p2"), Cause::none},
        {"udp first too slow", {{"p2", ok(1400)}, {"p1", ok(300)}}, {"p2", "p1"}, {}, {}, QStringLiteral("p1"),
            true, QStringLiteral("p1"), QStringLiteral("auto"), Cause::none},
        {"remembered within 1.5x+80 (220 vs 100)", {{"p1", ok(100)}, {"p3", ok(220)}}, {"p1", "p3"}, {}, QStringLiteral("p3"), QStringLiteral("p1"),
            true, QStringLiteral("p3"), QStringLiteral("p3"), Cause::none},
        {"remembered at the margin (230 vs 100)", {{"p1", ok(100)}, {"p3", ok(230)}}, {"p1", "p3"}, {}, QStringLiteral("p3"), QStringLiteral("p1"),
            true, QStringLiteral("p3"), QStringLiteral("p3"), Cause::none},
        {"remembered too slow (260 vs 100)", {{"p1", ok(100)}, {"p3", ok(260)}}, {"p1", "p3"}, {}, QStringLiteral("p3"), QStringLiteral("p1"),
            true, QStringLiteral("p1"), QStringLiteral("auto"), Cause::none},
        {"remembered fallback ignored", {{"p1", ok(100)}, {"fb", ok(50)}}, {"p1", "fb"}, {"fb"}, QStringLiteral("fb"), QStringLiteral("p1"),
            true, QStringLiteral("p1"), QStringLiteral("auto"), Cause::none},
        {"fallback never beside a working primary", {{"p1", ok(500)}, {"fb", ok(20)}}, {"p1", "fb"}, {"fb"}, {}, QStringLiteral("fb"),
            true, QStringLiteral("p1"), QStringLiteral("p1"), Cause::none},
        {"only fallbacks work", {{"p1", dead()}, {"fb", ok(20)}}, {"p1", "fb"}, {"fb"}, {}, QStringLiteral("fb"),
            true, QStringLiteral("fb"), QStringLiteral("auto"), Cause::none},
        {"auto on a faster-than-best answering primary stays auto", {{"p1", ok(100)}, {"p3", ok(50)}}, {"p1", "p3"}, {}, {}, QStringLiteral("p1"),
            true, QStringLiteral("p3"), QStringLiteral("auto"), Cause::none},
        {"auto's choice unknown -> pin best", {{"p1", ok(100)}}, {"p1"}, {}, {}, std::nullopt,
            true, QStringLiteral("p1"), QStringLiteral("p1"), Cause::none},
        {"auto on a dead line -> pin best", {{"p1", dead()}, {"p3", ok(80)}}, {"p1", "p3"}, {}, {}, QStringLiteral("p1"),
            true, QStringLiteral("p3"), QStringLiteral("p3"), Cause::none},
        {"tcp blocked", {{"p1", dead()}, {"p2", ok(200)}}, {"p2", "p1"}, {}, {}, QStringLiteral("p2"),
            true, QStringLiteral("p2"), QStringLiteral("auto"), Cause::tcpBlocked},
        {"udp blocked", {{"p1", ok(200)}, {"p2", dead()}}, {"p2", "p1"}, {}, {}, QStringLiteral("p1"),
            true, QStringLiteral("p1"), QStringLiteral("auto"), Cause::udpBlocked},
        {"lines dead, direct alive", {{"p1", dead()}, {"p2", dead()}, {"direct", ok(30)}}, {"p2", "p1"}, {}, {}, QStringLiteral("p1"),
            false, std::nullopt, std::nullopt, Cause::nodeUnreachable},
        {"everything dead", {{"p1", dead()}, {"p2", dead()}, {"direct", dead()}}, {"p2", "p1"}, {}, {}, QStringLiteral("p1"),
            false, std::nullopt, std::nullopt, Cause::offline},
    };
    for (const auto &c : cases) {
        auto l = link(c.lines, c.autoNow);
        const CheckRun r = runCheck(l, c.ids, c.fallbacks, kTransports, c.remembered);
        // Stops here on a check that never finished, as its verdict would only hold defaults.
        ASSERT_GE(r.at, 0) << c.name;
        EXPECT_EQ(r.verdict.ok, c.ok) << c.name;
        EXPECT_EQ(r.verdict.best, c.best) << c.name;
        EXPECT_EQ(r.verdict.selected, c.selected) << c.name;
        EXPECT_EQ(r.verdict.cause, c.cause) << c.name << " got " << causeText(r.verdict.cause).toStdString();
        if (c.ok) {
            // Comparing the whole list also proves that select() was called exactly once.
            EXPECT_EQ(l->selected, QStringList{*c.selected}) << c.name;
            EXPECT_EQ(r.verdict.delay, l->lines[*c.best].delay) << c.name;
        } else {
            // A failed check must leave the current selection untouched.
            EXPECT_TRUE(l->selected.isEmpty()) << c.name;
        }
    }
}

TEST(SmartCheck, EverythingDeadRunsThreePassesBeforeOffline)
{
    // Lines and "direct" fail only at their probe limit: the verdict needs the first pass (4 s),
    // the second (4 s, offline) and the third (8 s).
    auto l = link({{"p1", Script{std::nullopt, 100000}}, {"direct", Script{std::nullopt, 100000}}});
    const CheckRun r = runCheck(l, {"p1"}, {}, kTransports);
    EXPECT_EQ(r.verdict.cause, Cause::offline);
    EXPECT_EQ(r.at, 4000 + 4000 + 8000);
    // Three passes still give one entry per line, and "direct" is probed but not listed among the
    // delays.
    ASSERT_EQ(r.verdict.delays.size(), 1);
    EXPECT_EQ(r.verdict.delays[0].second, std::nullopt);
}

TEST(SmartCheck, ControlInterfaceNeverReadyGivesUpAfterAboutEightSeconds)
{
    auto l = link({{"p1", ok(10)}});
    l->readyAt = -1;
    const CheckRun r = runCheck(l, {"p1"}, {}, kTransports);
    EXPECT_FALSE(r.verdict.ok);
    EXPECT_EQ(r.verdict.cause, Cause::nodeUnreachable);
    EXPECT_TRUE(r.verdict.delays.isEmpty());
    EXPECT_GE(r.at, 8000);
    EXPECT_LE(r.at, 8400);
    // No line may be probed before the interface is ready.
    EXPECT_EQ(l->delayCalls, 0);
    EXPECT_TRUE(r.marks.isEmpty());

    // A late interface is waited for.
    auto late = link({{"p1", ok(10)}});
    late->readyAt = 2000;
    const CheckRun r2 = runCheck(late, {"p1"}, {}, kTransports);
    EXPECT_TRUE(r2.verdict.ok);
    // value(0) yields an empty string when there are no marks, so a failure shows up as a mismatch
    // and not as an out-of-range access.
    EXPECT_EQ(r2.marks.value(0), QStringLiteral("ready"));
}

TEST(SmartCheck, DecidesInShortWindowsAndLateResultsStayOutOfTheVerdict)
{
    // p1 (tcp) answers at 100 ms; p3 takes 3 s. The decision comes 800 ms after the first answer;
    // p3's late result is not part of it and lands only in the check's own state.
    auto l = link({{"p1", ok(100)}, {"p3", ok(3000)}});
    const CheckRun r = runCheck(l, {"p1", "p3"}, {}, kTransports);
    EXPECT_EQ(r.at, 900);
    EXPECT_EQ(r.marks, (QStringList{"ready", "first:p1", "decided"}));
    // A line still running at the decision is left out altogether; an entry without a delay stands
    // for one that failed.
    ASSERT_EQ(r.verdict.delays.size(), 1);
    EXPECT_EQ(r.verdict.delays[0], (QPair<QString, std::optional<int>>{"p1", 100}));

    // A first UDP line still running gets 900 ms more.
    auto u = link({{"p2", ok(1050)}, {"p1", ok(100)}});
    const CheckRun r2 = runCheck(u, {"p2", "p1"}, {}, kTransports);
    // The extra window would last until 100 + 800 + 900 = 1800, but it closes as soon as p2
    // answers. At 1050, p2 is also within 100 + 1000 of the fastest, so it becomes best.
    EXPECT_EQ(r2.at, 1050);
    EXPECT_EQ(r2.verdict.best, QStringLiteral("p2"));

    // A remembered line that already answered skips the 800 ms window.
    auto m = link({{"p1", ok(100)}, {"p3", ok(3000)}});
    const CheckRun r3 = runCheck(m, {"p1", "p3"}, {}, kTransports, QStringLiteral("p1"));
    EXPECT_EQ(r3.at, 100);
}

// The windows after the first answer, by remembered line and first transport. p2 (udp) fails at
// 3 s and p3 answers at 3 s, so every window runs to its end.
TEST(SmartCheck, WindowsAfterTheFirstAnswer)
{
    struct Case {
        const char *what;
        QStringList ids;
        std::optional<QString> remembered;
        qint64 at;
    } cases[] = {
        {"a remembered line that answered, first line tcp: no window", {"p1", "p3"}, QStringLiteral("p1"), 100},
        {"a remembered line that is not the first, first line udp: 800 ms, then 900 ms for it",
         {"p2", "p1", "p3"}, QStringLiteral("p1"), 100 + 800 + 900},
        {"the remembered line is the first, udp: 900 ms for it", {"p2", "p1", "p3"}, QStringLiteral("p2"), 100 + 800 + 900},
        {"no remembered line, first line udp", {"p2", "p1", "p3"}, std::nullopt, 100 + 800 + 900},
        {"a remembered line that has not answered", {"p1", "p3"}, QStringLiteral("p3"), 100 + 800},
    };
    for (const Case &c : cases) {
        auto l = link({{"p1", ok(100)}, {"p2", Script{std::nullopt, 3000}}, {"p3", ok(3000)}});
        const CheckRun r = runCheck(l, c.ids, {}, kTransports, c.remembered);
        EXPECT_EQ(r.at, c.at) << c.what;
        EXPECT_TRUE(r.verdict.ok) << c.what;
        // By 1800 ms at the latest only p1 has answered, so it wins even where p2 or p3 is the
        // remembered line.
        EXPECT_EQ(r.verdict.best, QStringLiteral("p1")) << c.what;
    }
}

// Nothing answered in the first pass but the computer is online: the second pass probes with 2 s,
// and no third pass follows; offline it probes with 4 s and the third pass runs.
TEST(SmartCheck, SecondPassLimitFollowsOnline)
{
    // p1 answers only after 5 s: never within a limit of the first two passes.
    auto online = link({{"p1", Script{40, 5000}}, {"direct", ok(10)}});
    const CheckRun r = runCheck(online, {"p1"}, {}, kTransports);
    // 6000 ms in all shows that the third pass was skipped; with its 8 s limit p1 would have
    // answered.
    EXPECT_EQ(r.at, 4000 + 2000);
    EXPECT_EQ(r.verdict.cause, Cause::nodeUnreachable);

    auto offline = link({{"p1", Script{40, 5000}}, {"direct", dead()}});
    const CheckRun r2 = runCheck(offline, {"p1"}, {}, kTransports);
    // The last pass ends at p1's answer after 5000 ms, since no other line is left to wait for.
    EXPECT_EQ(r2.at, 4000 + 4000 + 5000) << "the third pass's 8 s limit lets the line answer";
    EXPECT_TRUE(r2.verdict.ok);
}

TEST(SmartCheck, CauseTextsAndIndexes)
{
    EXPECT_EQ(causeText(Cause::nodeUnreachable), QStringLiteral("Cause.nodeUnreachable"));
    // These values are fixed, so reordering the enum fails here; the two blocked causes only have
    // to come after nodeUnreachable.
    EXPECT_EQ(int(Cause::none), 0);
    EXPECT_EQ(int(Cause::offline), 1);
    EXPECT_EQ(int(Cause::nodeUnreachable), 2);
    EXPECT_GT(int(Cause::tcpBlocked), 2);
    EXPECT_GT(int(Cause::udpBlocked), 2);
}

TEST(SmartWatch, HealthyPrimaryBackRestoreAuto)
{
    VirtualScheduler clock;
    ScopedScheduler use(clock);
    // Runs one task to its result on the shared clock, for at most 2000 steps of 10 ms, or 20 s. A
    // task without a result by then counts as false.
    auto drive = [&](QCoro::Task<bool> t) {
        auto out = std::make_shared<std::optional<bool>>();
        auto wrap = [](QCoro::Task<bool> inner, std::shared_ptr<std::optional<bool>> o) -> QCoro::Task<> { *o = co_await std::move(inner); }(std::move(t), out);
        for (int i = 0; i < 2000 && !*out; ++i)
            clock.advance(10);
        return out->value_or(false);
    };
    auto l = link({{"p1", ok(100)}, {"fb", ok(50)}}, QStringLiteral("p1"));
    l->proxyNow = QStringLiteral("fb");
    EXPECT_TRUE(drive(Smart::healthy(l)));
    EXPECT_TRUE(drive(Smart::primaryBack(l, {"p1", "fb"}, {"fb"})));
    // The same lines with none marked as fallback: an answering p1 is then no return to a primary.
    EXPECT_FALSE(drive(Smart::primaryBack(l, {"p1", "fb"}, {})));
    EXPECT_TRUE(drive(Smart::restoreAuto(l, {"fb"})));
    // The fake does not move proxyNow on select, so the calls below still see the proxy on fb.
    EXPECT_EQ(l->selected, QStringList{"auto"});

    l->lines["p1"] = dead();
    EXPECT_FALSE(drive(Smart::primaryBack(l, {"p1", "fb"}, {"fb"})));
    // "auto" still sits on p1, which is dead now, so switching back to it would lose the working
    // fallback.
    EXPECT_FALSE(drive(Smart::restoreAuto(l, {"fb"})));
    l->proxyNow = QStringLiteral("p1");
    EXPECT_FALSE(drive(Smart::healthy(l)));
    // An unknown current line counts as unhealthy.
    l->proxyNow = std::nullopt;
    EXPECT_FALSE(drive(Smart::healthy(l)));
    // Already on automatic choice, or automatic choice on a fallback: nothing to restore.
    l->proxyNow = QStringLiteral("auto");
    EXPECT_FALSE(drive(Smart::restoreAuto(l, {"fb"})));
    l->proxyNow = QStringLiteral("p1");
    l->autoNow = QStringLiteral("fb");
    EXPECT_FALSE(drive(Smart::restoreAuto(l, {"fb"})));
    // Still the single entry from the first restore: none of the refused calls selected anything.
    EXPECT_EQ(l->selected, QStringList{"auto"});
}

} // namespace
