// The tunnel-state poll, the tick, the line watch and the speed text on fake core services.
#include "core/engine/config.h"
#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "core/storage/datafiles.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

using namespace kestro;
using namespace kestro::test;

namespace {

using Poll = ModelTest;

// A model made while a core already runs takes it over instead of starting one. The node comes
// from the stored last node and the choice from the settings, because the running core is not
// asked for either.
TEST_F(Poll, AStartWithTheCoreRunningAdoptsIt)
{
    writeData("last-node", "jp1");
    saveSetting("node", "country:JP");
    fake.tunnel.running = true;
    AppModel &m = make();
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "jp1");
    EXPECT_EQ(m.appliedNode, "country:JP");
    EXPECT_EQ(m.appliedTag, "");
    EXPECT_EQ(m.link, nullptr) << "an adopted tunnel has no control link";
    EXPECT_EQ(logged("start"), QStringList{"tunnel up node=jp1"});
    // The host is told once, on the change to up. The three polls in the following nine seconds
    // find the same state and stay silent.
    EXPECT_EQ(fake.tunnelStateCalls(), 1);
    EXPECT_EQ(fake.lastTunnelState(), true);
    EXPECT_EQ(fake.reports, 1);
    EXPECT_EQ(fake.tunnel.count("cleanup"), 0);
    // later polls say nothing new
    clock.advance(9000);
    EXPECT_EQ(fake.tunnelStateCalls(), 1);
    EXPECT_EQ(logged("start").size(), 1);
    EXPECT_EQ(fake.reports, 1);
}

// Covers the first poll's log line. The host hears only of a tunnel that is up, and cleanup runs
// only when none is, since it must not touch a running core.
TEST_F(Poll, StartLines)
{
    struct Case {
        bool up;
        const char *last;
        const char *line;
        int hostCalls;
    };
    const Case cases[] = {
        {false, "", "tunnel down last=none", 0},
        {false, "us2", "tunnel down last=us2", 0},
        {true, "", "tunnel up node=unknown", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        deleteData("last-node");
        // An empty name means no stored node at all, which the line reports as "none" or
        // "unknown".
        if (*c.last)
            writeData("last-node", c.last);
        fake.toHost.clear();
        fake.tunnel.calls.clear();
        fake.tunnel.running = c.up;
        AppModel m(fake);
        EXPECT_EQ(logged("start").last(), QString::fromUtf8(c.line));
        EXPECT_EQ(fake.tunnelStateCalls(), c.hostCalls);
        EXPECT_EQ(fake.tunnel.count("cleanup"), c.up ? 0 : 1);
        EXPECT_EQ(m.currentNode, std::nullopt) << "nothing to adopt without a last node";
        m.dispose();
    }
}

// The connect is done by 0.5 s and the core dies there. Three more seconds reach 3.5 s, past the
// poll of the third tick, which is the first to see it.
TEST_F(Poll, ADyingCoreIsNoticedWithinThreeSeconds)
{
    AppModel &m = make();
    detach(m.toggle(), "test");
    clock.advance(500);
    ASSERT_TRUE(m.connected);
    ASSERT_EQ(fake.lastTunnelState(), true);
    fake.tunnel.running = false; // killed
    clock.advance(3000);
    EXPECT_FALSE(m.connected);
    EXPECT_EQ(m.currentNode, std::nullopt);
    EXPECT_EQ(fake.lastTunnelState(), false);
    // One call for up and one for down.
    EXPECT_EQ(fake.tunnelStateCalls(), 2);
}

// Asking the tunnel's object in proxy mode would report a running proxy as down.
TEST_F(Poll, TheProxyModeAsksItsOwnOps)
{
    saveSetting("netmode", "proxy");
    fake.proxy.running = true;
    AppModel &m = make();
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(fake.tunnel.count("isRunning"), 0);
}

TEST_F(Poll, TheTickPollsEveryThirdSecondOneAtATimeAndNotWhileBusy)
{
    AppModel &m = make();
    // The start does a check of its own, so the polls are counted from here.
    const int atStart = fake.tunnel.count("isRunning");
    clock.advance(9000);
    EXPECT_EQ(fake.tunnel.count("isRunning") - atStart, 3);
    EXPECT_EQ(m.ticks, 9);

    // a state check slower than the poll interval does not pile up
    fake.tunnel.checkMs = 10'000;
    const int before = fake.tunnel.count("isRunning");
    clock.advance(12'000); // tick 12 starts a poll that lasts until 22 s; 15, 18 and 21 skip theirs
    EXPECT_EQ(fake.tunnel.count("isRunning") - before, 1);
    clock.advance(3000); // tick 24 polls again
    EXPECT_EQ(fake.tunnel.count("isRunning") - before, 2);
    fake.tunnel.checkMs = 0;
    // The slow poll begun at 24 s ends at 34 s. If it were still running, it would hold back later
    // polls by itself and the busy check below would prove nothing.
    clock.advance(10'000);

    auto token = m.busy.tryAcquire();
    const int held = fake.tunnel.count("isRunning");
    // Ticks 36, 39 and 42 fall in these nine seconds and all skip their poll while the token is
    // held.
    clock.advance(9000);
    EXPECT_EQ(fake.tunnel.count("isRunning"), held);
}

// The 2.5 second check is long enough for a toggle to land inside it, once for a start and once
// for a stop. Either must wait for the check to end, or the check could report a half-started
// core.
TEST_F(Poll, AStateCheckNeverRunsBesideACoreStartOrStop)
{
    saveSetting("netmode", "proxy");
    fake.proxy.checkMs = 2500;
    fake.proxy.answersAtStart = true;
    AppModel &m = make();
    clock.advance(3100); // the tick's poll began at 3 s and runs until 5.5 s
    detach(m.toggle(), "up");
    clock.advance(18'000);
    EXPECT_TRUE(m.connected);
    EXPECT_FALSE(fake.proxy.overlapped) << "the core started while a state check ran";
    // The connect must be over by now, because a toggle pressed while busy would not test the
    // stop.
    ASSERT_TRUE(m.busy.held() == false);
    clock.advance(600); // t = 21.7 s: the tick's poll of 21 s runs
    detach(m.toggle(), "down");
    clock.advance(20'000);
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(fake.proxy.overlapped) << "the core stopped while a state check ran";
    EXPECT_EQ(fake.lastTunnelState(), false);
}

TEST_F(Poll, ACoreKilledWhileConnectedLeavesNothingBehind)
{
    saveSetting("netmode", "proxy");
    AppModel &m = make();
    detach(m.toggle(), "up");
    clock.advance(500);
    ASSERT_TRUE(m.connected);
    // Counted after the connect, so that only stops caused by the dead core are measured.
    const int stops = fake.proxy.count("stop");
    fake.proxy.running = false; // killed
    clock.advance(3000);
    EXPECT_FALSE(m.connected);
    EXPECT_EQ(fake.proxy.count("stop"), stops + 1) << "the stop clears its process records and the system proxy";
    // Three more polls find the core still down, but the model is already disconnected and does
    // not stop it again.
    clock.advance(9000);
    EXPECT_EQ(fake.proxy.count("stop"), stops + 1) << "once";
}

// Tests drive the line watch directly through watch, on a connection made by connected.
// fake.health scripts the answers of the health tests, one for each test.
class Watch : public ModelTest {
protected:
    // Connects through the power button so a control link stands.
    AppModel &connected()
    {
        AppModel &m = make();
        detach(m.toggle(), "test");
        // Short enough to stay ahead of the first tick, so nothing periodic has run when a test
        // begins.
        clock.advance(100);
        EXPECT_TRUE(m.connected);
        EXPECT_NE(m.link, nullptr);
        // The connect checks a line and fetches too. Clearing both lists leaves only what the
        // watch does afterwards.
        fake.checked.clear();
        fake.fetched.clear();
        return m;
    }
    // Runs the watch once.
    void watch(int tickNumber = 20)
    {
        detach(model->watchLines(tickNumber), "watch-test");
        // Runs what is due without letting time pass, so no tick can start a poll or a watch of
        // its own in between.
        clock.advance(0);
    }
};

// Failures must come in a row to matter: the healthy third test puts the count back to 0. Nothing
// is switched before that, and the two failures log a single line.
TEST_F(Watch, TwoFailuresThenAHealthyTestChangeNothing)
{
    AppModel &m = connected();
    fake.health = {false, false, true};
    watch();
    EXPECT_EQ(m.watchFailures, 1);
    watch();
    EXPECT_EQ(m.watchFailures, 2);
    EXPECT_EQ(logged("watch"), QStringList{"网络不稳定，正在重试..."});
    watch();
    EXPECT_EQ(m.watchFailures, 0);
    EXPECT_TRUE(fake.checked.isEmpty());
    EXPECT_FALSE(m.watching);
    EXPECT_FALSE(m.busy);
}

// The third failure in a row makes the watch act. It looks for another line, then for another
// node, and disconnects only if nothing works. When the computer itself is offline it leaves the
// connection standing, since another node would not help.
TEST_F(Watch, ThreeFailures)
{
    struct Case {
        const char *name;
        std::function<Verdict(const QString &)> check;
        bool otherNodeWorks;
        const char *logLine;
        bool stillConnected;
    };
    const Case cases[] = {
        {"another line works", [](const QString &) { return okVerdict("p2"); }, true, "已自动切换线路。", true},
        {"offline", [](const QString &) { return failedVerdict(Cause::offline); }, true, "本机网络不可用，请检查网络连接。", true},
        {"another node works",
         [](const QString &node) { return node.isEmpty() || node == "jp1" ? failedVerdict(Cause::nodeUnreachable) : okVerdict(); },
         true, "已自动切换到备用节点。", true},
        {"nothing works", [](const QString &) { return failedVerdict(Cause::nodeUnreachable); }, false, "该节点暂时无法连接。", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.nodes = {makeNode("jp1"), makeNode("jp2")};
        fake.onCheck = {};
        fake.tunnel.calls.clear();
        AppModel &m = connected();
        // Set only after connecting, so the connect passes and just the watch meets these
        // verdicts.
        fake.onCheck = c.check;
        fake.health = {false, false, false};
        watch();
        watch();
        watch();
        // The count starts over whatever came of the attempt, so a lasting fault needs three new
        // failures before the next one.
        EXPECT_EQ(m.watchFailures, 0);
        EXPECT_EQ(logged("watch").last(), QString::fromUtf8(c.logLine));
        EXPECT_FALSE(m.busy);
        EXPECT_FALSE(m.watching);
        EXPECT_EQ(m.connected, c.stillConnected);
        if (!c.stillConnected) {
            // no broken core left running behind a screen that says connected
            EXPECT_EQ(fake.tunnel.count("stop"), 1);
            EXPECT_EQ(m.link, nullptr);
            EXPECT_EQ(fake.lastTunnelState(), false);
        }
        model->dispose();
        model.reset();
        // A core left running would be adopted by the next row's model, and the toggle in
        // connected would then disconnect instead of connecting.
        fake.tunnel.running = false;
    }
}

TEST_F(Watch, RunsOnlyWithALinkWhenIdleAndConnected)
{
    AppModel &m = connected();
    fake.healthMs = 1000;
    detach(m.watchLines(20), "w1");
    // Dropped, not queued: were it queued, it would still be watching after the first one's 1000
    // ms.
    detach(m.watchLines(20), "w2"); // a second watch while one runs does nothing
    clock.advance(1000);
    EXPECT_EQ(m.watchFailures, 0);
    EXPECT_FALSE(m.watching);

    // A single answer is scripted. It must still be there after both attempts, which shows that
    // neither ran a test.
    fake.health = {false};
    auto token = m.busy.tryAcquire();
    watch();
    token->release();
    m.link.reset();
    watch();
    EXPECT_EQ(fake.health.size(), 1u) << "no test while busy or without a link";
}

TEST_F(Watch, AToggleDuringTheTestWins)
{
    AppModel &m = connected();
    // Makes the next failure the third, the one that would switch.
    m.watchFailures = 2;
    fake.health = {false};
    fake.healthMs = 5000;
    detach(m.watchLines(20), "watch");
    // The test is asked now and answers after 5 s; the disconnect comes at 1 s. When the failure
    // arrives the tunnel is gone, so the watch must look at the state again after its wait.
    clock.advance(1000);
    detach(m.toggle(), "power button"); // disconnects while the health test runs
    clock.advance(10'000);
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(m.watching);
    EXPECT_TRUE(fake.checked.isEmpty()) << "the watch did not switch a tunnel that is down";
    // Only the first connect's start: the late answer did not bring the tunnel back.
    EXPECT_EQ(fake.tunnel.count("start"), 1);
}

TEST_F(Watch, ACoreThatDiesDuringTheSwitch)
{
    AppModel &m = connected();
    m.watchFailures = 2;
    fake.health = {false};
    // Slow line checks keep the switch running, and the model busy, while the core dies under it.
    fake.checkMs = 4000;
    fake.onCheck = [](const QString &) { return failedVerdict(Cause::nodeUnreachable); };
    detach(m.watchLines(20), "watch");
    clock.advance(1000);
    EXPECT_TRUE(m.busy);
    fake.tunnel.running = false;
    clock.advance(2000); // the tick's poll waits while busy
    // The third tick has passed, but its poll is skipped while busy, so the screen still says
    // connected until the switch ends.
    EXPECT_TRUE(m.connected);
    clock.advance(60'000);
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(m.connected);
    EXPECT_EQ(m.link, nullptr);
    EXPECT_EQ(fake.lastTunnelState(), false);
}

TEST_F(Watch, TheTickStartsTheWatchAndRestoresAutomaticChoice)
{
    AppModel &m = connected();
    fake.primaryIsBack = false;
    // From 0.1 s to 180.1 s the watch runs several times, but the automatic choice is restored
    // only at tick 180.
    clock.advance(180'000);
    EXPECT_EQ(fake.restored, 1) << "only at multiples of 180";
    fake.primaryIsBack = true;
    // Tick 200 starts the next watch, which finds the main line back and checks it once before
    // saying so.
    clock.advance(20'000);
    EXPECT_EQ(fake.checked.size(), 1);
    EXPECT_TRUE(logged("watch").contains("主线路已恢复，已自动切回。"));
    EXPECT_EQ(m.verdict->ok, true);
}

TEST_F(Watch, AHealthyAnswerAboutAReplacedTunnelDecidesNothing)
{
    AppModel &m = connected();
    fake.primaryIsBack = true;
    fake.healthMs = 5000;
    // The health test is asked about the first tunnel and answers at 5 s. By then the reconnect
    // begun at 1 s has replaced that tunnel, so even good news must be discarded.
    detach(m.watchLines(19), "watch");
    clock.advance(1000);
    detach(m.setDns("google"), "dns"); // a reconnect stands a new tunnel while the test runs
    clock.advance(10'000);
    ASSERT_TRUE(m.connected);
    EXPECT_EQ(fake.checked.size(), 1) << "only the reconnect's own line check ran";
    EXPECT_FALSE(logged("watch").contains("主线路已恢复，已自动切回。"));
    EXPECT_FALSE(m.watching);
}

// An exception in the middle of a switch, here from building the configuration, must not leave a
// core running or the model busy, and its text becomes the message.
TEST_F(Watch, ASwitchThatBreaksOffStopsItsCoreAndSaysWhy)
{
    AppModel &m = connected();
    m.watchFailures = 2;
    fake.health = {false};
    fake.onCheck = [](const QString &) { return failedVerdict(Cause::nodeUnreachable); };
    fake.onBuild = []() -> QString { throw StateError(kNoTemplate); };
    watch();
    clock.advance(30'000);
    EXPECT_FALSE(fake.tunnel.running);
    EXPECT_FALSE(m.connected);
    EXPECT_EQ(m.message, kNoTemplate);
    EXPECT_TRUE(m.messageError);
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(m.watching);
}

class Speed : public ModelTest {
protected:
    // Adopts a running core instead of connecting, which is enough for speed samples.
    AppModel &up()
    {
        saveSetting("speed", true);
        fake.tunnel.running = true;
        AppModel &m = make();
        EXPECT_TRUE(m.connected);
        // The tick would take samples of its own and change the time between the two a test
        // compares.
        tickTimerOff(m);
        return m;
    }
    // The tests drive the samples themselves.
    static void tickTimerOff(AppModel &m) { m.tickTimer.cancel(); }
    // Takes the adapter's running totals, not the amount since the last sample; the rate comes
    // from the difference between two calls.
    void sample(AppModel &m, qint64 received, qint64 sent)
    {
        fake.tunnel.counters = AdapterStats{received, sent};
        detach(m.updateSpeedText(), "speed");
        clock.advance(0);
    }
};

// A rate is the byte difference over the elapsed time, in units of 1024. In the first row
// 3,145,728 bytes in 2 s make 1,572,864 a second, or 1.5 MB/s. Exactly 1,048,576 still shows as
// 1024 KB/s; one byte more changes the unit. 1,536 bytes are 1.5 KB and round up to 2, and totals
// that fell give 0, not a negative speed.
TEST_F(Speed, Rates)
{
    struct Case {
        qint64 afterMs;
        qint64 received;
        qint64 sent;
        const char *text;
    };
    const Case cases[] = {
        {2000, 3'145'728, 51'200, "↓ 1.5 MB/s   ↑ 25 KB/s"},
        {1000, 1'048'576, 0, "↓ 1024 KB/s   ↑ 0 KB/s"},
        {1000, 1'048'577, 1'536, "↓ 1.0 MB/s   ↑ 2 KB/s"},
        {501, 512, 0, "↓ 1 KB/s   ↑ 0 KB/s"},
        {1000, -4096, -1, "↓ 0 KB/s   ↑ 0 KB/s"}, // counters that went down
    };
    AppModel &m = up();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Without the reset, the last sample of the row before would give this row's first one a
        // rate.
        m.speedSample.reset();
        m.speedText.clear();
        sample(m, 10'000'000, 10'000'000);
        EXPECT_EQ(m.speedText, "") << "the first sample gives no rate";
        clock.advance(c.afterMs);
        sample(m, 10'000'000 + c.received, 10'000'000 + c.sent);
        EXPECT_EQ(m.speedText, QString::fromUtf8(c.text));
    }
}

TEST_F(Speed, SamplesTooCloseGiveNoRateAndTheSettingOffClearsIt)
{
    AppModel &m = up();
    sample(m, 0, 0);
    // Exactly 500 ms is still too close; Rates shows that 501 ms is enough.
    clock.advance(500);
    sample(m, 1'000'000, 0);
    EXPECT_EQ(m.speedText, "");
    EXPECT_EQ(m.speedSample->received, 1'000'000) << "the sample moves on anyway";
    clock.advance(1000);
    // Measured from the sample that gave no rate: 1,024,000 bytes in 1 s are 1000 KB/s. Measured
    // from the first one it would be 2,024,000 bytes in 1.5 s, about 1.3 MB/s.
    sample(m, 2'024'000, 0);
    EXPECT_EQ(m.speedText, "↓ 1000 KB/s   ↑ 0 KB/s");

    // no statistics (the proxy mode): nothing changes
    fake.tunnel.counters.reset();
    detach(m.updateSpeedText(), "speed");
    EXPECT_EQ(m.speedText, "↓ 1000 KB/s   ↑ 0 KB/s");

    saveSetting("speed", false);
    const int before = notified;
    detach(m.updateSpeedText(), "speed");
    EXPECT_EQ(m.speedText, "");
    // The sample goes too, so switching the setting on again starts afresh instead of averaging
    // over the pause.
    EXPECT_EQ(m.speedSample, std::nullopt);
    EXPECT_EQ(notified, before + 1);
}

TEST_F(Speed, OneSampleAtATime)
{
    AppModel &m = up();
    fake.tunnel.statsMs = 3000;
    fake.tunnel.counters = AdapterStats{100, 100};
    detach(m.updateSpeedText(), "first");
    clock.advance(1000);
    fake.tunnel.counters = AdapterStats{5000, 5000};
    // Comes while the first reading still has 2 s to run and is dropped. Two overlapping readings
    // could finish out of order and give a false rate.
    detach(m.updateSpeedText(), "second");
    clock.advance(5000);
    EXPECT_EQ(fake.tunnel.count("stats"), 1);
    EXPECT_EQ(m.speedText, "") << "one sample, so no rate yet";
}

} // namespace
