// Live changes on fake core services: the reconnect's return to the previous node, the candidate loop
// with the restored settings, failures and errors, changes saved while busy, and the node switch with
// its one pending wish.
#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <stdexcept>

using namespace kestro;
using namespace kestro::test;

namespace {

// The four nodes stand in catalogue order, so with "auto" the first connect lands on a and later
// candidates follow as b, c. The tests read their expected fetch lists from this order.
class Reconnect : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.nodes = {makeNode("a"), makeNode("b"), makeNode("c"), makeNode("d")};
    }
    // Connects with the power button to the first candidate and forgets what that took.
    AppModel &connected(const QString &node = QStringLiteral("auto"))
    {
        // Saved before make(), so the model starts with this choice and the power button already
        // uses it.
        saveSetting("node", node);
        AppModel &m = make();
        detach(m.toggle(), "test");
        clock.advance(100'000);
        EXPECT_TRUE(m.connected);
        // From here the fetches, host messages and tunnel calls belong to the change under test
        // alone. The log is not cleared: entry 0 of "connect-timing" is this first connect and the
        // change under test is entry 1.
        fake.fetched.clear();
        fake.toHost.clear();
        fake.tunnel.calls.clear();
        return m;
    }
    // 200 s of virtual time, enough for a change to run through its failed candidates and its way
    // back, and for the short success message to go.
    void settle() { clock.advance(200'000); }
    // A fresh model, fakes, settings and log for the next case of a table.
    void restart()
    {
        // The old model goes first, then the hooks it may have used are emptied. A hook left over
        // from the last case would otherwise act on the first connect of the next.
        ModelTest::TearDown();
        fake.onCheck = {};
        fake.onFetch = {};
        fake.onBuild = {};
        fake.fetchMs = 0;
        fake.tunnel.running = false;
        fake.tunnel.calls.clear();
        fake.fetched.clear();
        fake.toHost.clear();
        SetUp();
        // the data folder stays: start from no settings and an empty log
        QFile::remove(file(QStringLiteral("settings.json")));
        QFile::remove(logPath());
        // Removing the file is not enough, because the values read earlier would still be served
        // from memory.
        resetSettingsCache();
    }
    // Line checks fail while the setting has the value.
    void failWhile(const QString &key, const QString &value)
    {
        // The setting is read at each check and not when the hook is made. The same node therefore
        // fails under the new value and passes once the old one is restored. Key and value are
        // captured by copy because the hook outlives this call.
        fake.onCheck = [key, value](const QString &) {
            return setting(key, "") == value ? failedVerdict(Cause::nodeUnreachable) : okVerdict();
        };
    }
    // What the host was told about the tunnel, in order: false for down, true for up. Other
    // messages to the host are left out.
    QList<bool> tunnelStates() const
    {
        QList<bool> out;
        for (const auto &[method, value] : fake.toHost)
            if (method == "setTunnelState")
                out << value.toBool();
        return out;
    }
    // Every way out of a change, errors included, has to clear all three flags. One left set would
    // keep the model looking busy, and later changes would only be saved or ignored.
    void expectIdle(const AppModel &m)
    {
        EXPECT_FALSE(m.busy);
        EXPECT_FALSE(m.reconnecting);
        EXPECT_FALSE(m.disconnecting);
    }
};

TEST_F(Reconnect, AModeSwitchReconnectsToTheNodeInUse)
{
    AppModel &m = connected();
    ASSERT_EQ(m.currentNode, "a");
    int disconnectingSeen = 0;
    bool success = false;
    // Both states pass within settle(), so checks after it could not see them. The handler notes
    // them each time the model reports a change.
    QObject::connect(&m, &AppModel::changed, [&] {
        disconnectingSeen += m.disconnecting && m.message == "正在断开...";
        success = success || m.connectStatus() == "连接成功";
    });
    detach(m.switchMode("smart"), "test");
    // Set before the clock moves: the flags go up within the call itself, so a second action right
    // after it already finds the model busy.
    EXPECT_TRUE(m.busy);
    EXPECT_TRUE(m.reconnecting);
    settle();
    EXPECT_GT(disconnectingSeen, 0);
    EXPECT_EQ(setting("mode", ""), "smart");
    // The anchored pattern drops the other tunnel calls. What remains shows that the old core
    // stops before the new one starts, and that each happens once.
    EXPECT_EQ(fake.tunnel.calls.filter(QRegularExpression("^(start|stop)$")), (QStringList{"stop", "start"}));
    EXPECT_EQ(fake.fetched, QStringList{"a"}) << "the node in use is tried first";
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "a");
    EXPECT_EQ(m.message, "");
    EXPECT_TRUE(success) << "the success shows for a moment";
    // appliedNode is the choice in force and currentNode the node it led to, here "auto" and "a".
    EXPECT_EQ(m.appliedNode, "auto");
    EXPECT_EQ(tunnelStates(), (QList<bool>{false, true})) << "the host sees the old core go and the new one stand";
    expectIdle(m);
    const QString timing = logged("connect-timing").value(1);
    EXPECT_TRUE(timing.startsWith("switch-mode ok to=smart total=")) << timing.toStdString();
    EXPECT_TRUE(timing.contains(" config:a=")) << timing.toStdString();
}

// With the DNS at "google" every check fails, so a, b and c fail in turn. Then "auto" is put back
// and a passes. The user ends connected as before, with a message that the change did not hold.
TEST_F(Reconnect, AFailedChangeComesBackOnThePreviousNode)
{
    AppModel &m = connected();
    failWhile("dns", "google");
    detach(m.setDns("google"), "test");
    settle();
    EXPECT_EQ(setting("dns", ""), "auto") << "the old value is back";
    EXPECT_EQ(m.message, "切换失败，已回到原设置。");
    EXPECT_TRUE(m.messageError);
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "a");
    // the node in use, then the candidate loop without it (a is the first catalogue node), then
    // back on a
    EXPECT_EQ(fake.fetched, (QStringList{"a", "b", "c", "a"}));
    EXPECT_TRUE(logged("connect-timing").value(1).startsWith("apply back-on-previous total="));
    // The three failed candidates never reach the host as up: it hears true only once, when the
    // tunnel is back on a.
    EXPECT_EQ(tunnelStates(), (QList<bool>{false, true}));
    expectIdle(m);
}

// The kept node has just failed: the candidate loop goes on with the others, never with it first.
TEST_F(Reconnect, AFailedKeptNodeIsNotTriedAgainByTheLoop)
{
    struct Case {
        const char *node;
        QStringList tried;
    };
    const Case cases[] = {
        {"auto", {"a", "b"}},                         // a is also the first catalogue node
        {"a", {"a", "a"}},                            // a chosen node: no other candidate; back on a
        {"country:JP", {"a", "b"}},                   // the country's nodes, a ranked first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        restart();
        AppModel &m = connected(c.node);
        ASSERT_EQ(m.currentNode, "a");
        // Set only after connected(), because that first connect has to succeed on a.
        fake.onCheck = [](const QString &node) { return node == "a" ? failedVerdict(Cause::nodeUnreachable) : okVerdict(); };
        detach(m.setDns("google"), "test");
        settle();
        EXPECT_EQ(fake.fetched, c.tried);
        expectIdle(m);
    }
}

// With no known node there is nothing to keep first and nothing to return to, so the candidate
// loop runs twice: once with the new setting and, after its failure, once with the old.
TEST_F(Reconnect, WithoutAPreviousNodeTheLoopRunsWithTheRestoredSettings)
{
    // A core found running at start with no last node: connected, but no node is known.
    fake.tunnel.running = true;
    AppModel &m = make();
    // The model needs a moment after the start to notice the core that is already running.
    clock.advance(10);
    ASSERT_TRUE(m.connected);
    ASSERT_EQ(m.currentNode, std::nullopt);
    // Notes which value is in force at each check. Three candidates fail with "block", then the
    // first one passes with "direct", which makes four entries.
    QStringList btAtCheck;
    fake.onCheck = [&](const QString &) {
        btAtCheck << setting("bt", "");
        return setting("bt", "") == "block" ? failedVerdict(Cause::nodeUnreachable) : okVerdict();
    };
    detach(m.setBt("block"), "test");
    settle();
    EXPECT_EQ(btAtCheck, (QStringList{"block", "block", "block", "direct"}));
    EXPECT_EQ(setting("bt", ""), "direct");
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "a");
    EXPECT_EQ(m.message, "切换失败，已回到原设置。");
    // Entry 0 this time: the model found its core running and made no connect of its own that
    // would have been logged before.
    EXPECT_TRUE(logged("connect-timing").value(0).startsWith("apply back-on-previous"));
    expectIdle(m);
}

// Three ways to end without a tunnel. Running out of candidates is an ordinary result with a
// timing line. An exception goes to "apply-trace" instead, and its text is shown if it is an
// RYError, else a general one. In all three the old DNS is restored and the core stays down.
TEST_F(Reconnect, FailuresAndErrors)
{
    struct Case {
        const char *name;
        std::function<void(FakeServices &)> script;
        QString message;
        bool error;
        bool up;
        const char *timing; // the outcome logged, or none for an error
    };
    const Case cases[] = {
        {"nothing connects", [](FakeServices &f) { f.onCheck = [](const QString &) { return failedVerdict(Cause::nodeUnreachable); }; },
         "", false, false, "apply failed"},
        {"a refused node", [](FakeServices &f) { f.onFetch = [](const QString &) { throw RYError("该节点已被停用"); }; },
         "该节点已被停用", true, false, nullptr},
        {"an error without a text of its own", [](FakeServices &f) { f.onBuild = []() -> QString { throw std::runtime_error("disk"); }; },
         "操作没有成功，请稍后重试。", true, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        AppModel &m = connected();
        // Applied after the first connect, so the trouble meets only the change.
        c.script(fake);
        detach(m.setDns("quad9"), "test");
        settle();
        EXPECT_EQ(setting("dns", ""), "auto") << "the old value is back";
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.messageError, c.error);
        EXPECT_EQ(m.connected, c.up);
        EXPECT_FALSE(fake.tunnel.running);
        // The host hears that the tunnel went down and is never told it is up again.
        EXPECT_EQ(tunnelStates(), QList<bool>{false});
        if (c.timing)
            EXPECT_TRUE(logged("connect-timing").value(1).startsWith(c.timing));
        else
            EXPECT_FALSE(logged("apply-trace").isEmpty());
        expectIdle(m);
    }
}

// All these changes share one path: save, one stop, one start. Only the two mode rows log as
// "switch-mode" with their target; the others log as "apply".
TEST_F(Reconnect, EveryLiveChangeReconnectsOnceWithTheNewValue)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(AppModel &)> change;
        const char *key;
        QString saved;
        QString timing;
    };
    const Case cases[] = {
        {"BitTorrent", [](AppModel &m) { return m.setBt("proxy"); }, "bt", "proxy", "apply ok total="},
        {"connection method", [](AppModel &m) { return m.choose("p1"); }, "proto", "p1", "apply ok total="},
        {"domain rules", [](AppModel &m) { return m.saveRules("", "example.com"); }, "proxy", "example.com", "apply ok total="},
        {"program rules", [](AppModel &m) { return m.saveAppRules("game.exe", ""); }, "apps-direct", "game.exe", "apply ok total="},
        {"mode button", [](AppModel &m) { return m.toggleMode(); }, "mode", "smart", "switch-mode ok to=smart total="},
        {"mode sheet", [](AppModel &m) { return m.chooseMode("smart"); }, "mode", "smart", "switch-mode ok to=smart total="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        AppModel &m = connected();
        QString inForce;
        // Reads the setting while the new core is being checked. A value saved only after the
        // reconnect would pass the check further down but fail this one.
        fake.onCheck = [&](const QString &) {
            inForce = setting(c.key, "-");
            return okVerdict();
        };
        detach(c.change(m), "test");
        settle();
        EXPECT_EQ(inForce, c.saved) << "the new core runs with the new value";
        EXPECT_EQ(setting(c.key, "-"), c.saved);
        EXPECT_EQ(fake.tunnel.count("stop"), 1);
        EXPECT_EQ(fake.tunnel.count("start"), 1);
        EXPECT_TRUE(logged("connect-timing").value(1).startsWith(c.timing)) << logged("connect-timing").value(1).toStdString();
        EXPECT_TRUE(m.connected);
    }
}

// A change made during a reconnect is saved at once but starts no second reconnect, even after the
// first has ended. A node choice is different: it is kept as a wish and applied, as the Switch
// tests show.
TEST_F(Reconnect, ChangesWhileBusyAreSavedNotApplied)
{
    AppModel &m = connected();
    // Slows the fetch only after the first connect, so that the DNS reconnect is still under way
    // at 2500 ms.
    fake.fetchMs = 1000;
    detach(m.setDns("google"), "test"); // a reconnect that holds busy
    clock.advance(2500);
    ASSERT_TRUE(m.busy);
    detach(m.setBt("block"), "test");
    detach(m.choose("p2"), "test");
    detach(m.saveRules("a.com", "b.com"), "test");
    detach(m.saveAppRules("x.exe", ""), "test");
    detach(m.switchMode("smart"), "test");  // ignored while busy
    detach(m.chooseMode("smart"), "test");  // the sheet still saves it
    settle();
    EXPECT_EQ(setting("bt", ""), "block");
    EXPECT_EQ(setting("proto", ""), "p2");
    EXPECT_EQ(setting("direct", ""), "a.com");
    EXPECT_EQ(setting("proxy", ""), "b.com");
    EXPECT_EQ(setting("apps-direct", ""), "x.exe");
    // This value comes from the mode sheet, since switchMode did nothing while busy.
    EXPECT_EQ(setting("mode", ""), "smart");
    EXPECT_EQ(fake.tunnel.count("stop"), 1) << "only the DNS change reconnected";
    EXPECT_EQ(fake.fetched, QStringList{"a"});
    expectIdle(m);
}

// Two reasons not to reconnect: the value is the same as before or not a valid one, or there is no
// connection to renew. In the second case the value must still be saved.
TEST_F(Reconnect, WhatDoesNotReconnect)
{
    struct Case {
        const char *name;
        bool up;
        std::function<QCoro::Task<>(AppModel &)> change;
        const char *key;
        QString saved;
    };
    const Case cases[] = {
        {"the same DNS", true, [](AppModel &m) { return m.setDns("auto"); }, "dns", "auto"},
        {"the same method", true, [](AppModel &m) { return m.choose("auto"); }, "proto", "auto"},
        {"the same mode", true, [](AppModel &m) { return m.switchMode("global"); }, "mode", "global"},
        {"a mode that does not exist", true, [](AppModel &m) { return m.switchMode("fast"); }, "mode", "global"},
        {"unchanged domain rules", true, [](AppModel &m) { return m.saveRules("", ""); }, "direct", ""},
        {"unchanged program rules", true, [](AppModel &m) { return m.saveAppRules("", ""); }, "apps-proxy", ""},
        {"a mode while disconnected", false, [](AppModel &m) { return m.switchMode("smart"); }, "mode", "smart"},
        {"a DNS while disconnected", false, [](AppModel &m) { return m.setDns("google"); }, "dns", "google"},
        {"domain rules while disconnected", false, [](AppModel &m) { return m.saveRules("a.com", ""); }, "direct", "a.com"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Written before the model is made, so "global" really is the current mode in the rows
        // that choose it again or try an unknown one.
        saveSetting("mode", "global");
        AppModel &m = c.up ? connected() : make();
        // Compared with a count taken before the change, because make() alone does not clear the
        // recorded calls as connected() does.
        const int stops = fake.tunnel.count("stop");
        detach(c.change(m), "test");
        settle();
        EXPECT_EQ(setting(c.key, "-"), c.saved);
        EXPECT_EQ(fake.tunnel.count("stop"), stops);
        EXPECT_EQ(fake.tunnel.count("start"), 0);
        EXPECT_EQ(m.connected, c.up);
    }
}

// The mode and method sheets return to the screen they were opened from, while the rules page goes
// to the advanced screen. Nothing is connected, so each step is finished without moving the clock.
TEST_F(Reconnect, SheetsAndRulesPagesReturnWhereTheyCameFrom)
{
    AppModel &m = make();
    m.goTo(Screen::settings);
    m.goTo(Screen::mode);
    detach(m.chooseMode("smart"), "test");
    EXPECT_EQ(m.screen, Screen::settings);
    m.goTo(Screen::main);
    m.goTo(Screen::protocols);
    detach(m.choose("p1"), "test");
    EXPECT_EQ(m.screen, Screen::main);
    m.goTo(Screen::rules);
    // An old error set by hand: saving the rules has to clear it even though the rules did not
    // change.
    m.setMessage("x", true);
    detach(m.saveRules("", ""), "test");
    EXPECT_EQ(m.screen, Screen::advanced);
    EXPECT_EQ(m.message, "");
    // The sheet above left the mode at "smart", so the first toggle gives "global" and the second
    // goes back.
    detach(m.toggleMode(), "test");
    EXPECT_EQ(setting("mode", ""), "global");
    detach(m.toggleMode(), "test");
    EXPECT_EQ(setting("mode", ""), "smart");
}

// Switches between chosen nodes. While one change runs, a further choice is kept in pendingSwitch,
// which has room for one wish only, and is taken up or dropped when the change ends.
class Switch : public Reconnect {
protected:
    // Connected on node a; a switch to b starts and, while b's template loads, two more choices follow.
    AppModel &twoChoicesDuringASwitch()
    {
        AppModel &m = connected("a");
        EXPECT_EQ(m.appliedNode, "a");
        // Gives b's template 500 ms to load, so that there is a moment in which the other two
        // choices can fall.
        fake.fetchMs = 500;
        m.goTo(Screen::regions, Screen::main);
        detach(m.chooseNode("b"), "test");
        clock.advance(2200); // the old core is down, b's template loads
        EXPECT_EQ(fake.fetched, QStringList{"b"});
        EXPECT_TRUE(m.reconnecting);
        detach(m.chooseNode("c"), "test");
        detach(m.chooseNode("d"), "test");
        // d has replaced c; the choices do not queue up.
        EXPECT_EQ(m.pendingSwitch, qMakePair(QString(), QString("d")));
        settle();
        return m;
    }
};

// c is never fetched. The switch to b is not cut short either: it completes, and then a full
// second switch goes to d.
TEST_F(Switch, OnlyTheNewestWishIsApplied)
{
    AppModel &m = twoChoicesDuringASwitch();
    EXPECT_EQ(fake.fetched, (QStringList{"b", "d"}));
    EXPECT_EQ(m.currentNode, "d");
    EXPECT_EQ(m.appliedNode, "d");
    EXPECT_EQ(setting("node", ""), "d");
    EXPECT_EQ(m.pendingSwitch, std::nullopt);
    // Leaves out the first connect, so one line remains for each switch.
    const QStringList timings = logged("connect-timing").mid(1);
    ASSERT_EQ(timings.size(), 2);
    EXPECT_TRUE(timings[0].startsWith("switch ok total=") && timings[0].contains("config:b="));
    EXPECT_TRUE(timings[1].startsWith("switch ok total=") && timings[1].contains("config:d="));
    // Two complete rounds of down and up, one for b and one for d.
    EXPECT_EQ(tunnelStates(), (QList<bool>{false, true, false, true}));
    expectIdle(m);
}

TEST_F(Switch, AfterAFailedSwitchNeitherWishRemains)
{
    // Set before the helper connects. That is harmless, as a passes and only b fails.
    fake.onCheck = [this](const QString &node) { return node == "b" ? failedVerdict(Cause::nodeUnreachable) : okVerdict(); };
    AppModel &m = twoChoicesDuringASwitch();
    // b was chosen by name, so there is no other candidate and the way back to a comes next.
    // Neither c nor d is tried after it.
    EXPECT_EQ(fake.fetched, (QStringList{"b", "a"}));
    EXPECT_EQ(setting("node", ""), "a") << "the revert wrote the old choice back over the wishes";
    EXPECT_EQ(m.currentNode, "a");
    EXPECT_EQ(m.appliedNode, "a");
    EXPECT_EQ(m.message, "切换失败，已回到原节点。");
    EXPECT_EQ(m.pendingSwitch, std::nullopt);
    expectIdle(m);
}

// A refusal thrown by the fetch ends the switch without a return to a: the old choice comes back
// in the settings but the tunnel stays down. A failed check, as in the test before, does reconnect
// to a.
TEST_F(Switch, ARefusedNodeIsShownThenARevertThatCannotBeSavedSaysSoAndClearsTheFlags)
{
    AppModel &m = connected("a");
    fake.onFetch = [this](const QString &node) {
        if (node == "b") {
            // Blocked from inside the fetch, when the switch is already running, so the write that
            // fails is the one of the revert.
            blockDataDir(); // nothing can be saved any more: the revert holds for this run only
            throw RYError("节点太多");
        }
    };
    detach(m.chooseNode("b"), "test");
    settle();
    // The refusal is shown first. The report about saving replaces it only after the event loop
    // has run, so both messages can be checked in turn.
    EXPECT_EQ(m.message, "节点太多");
    QCoreApplication::processEvents(); // the report comes on a later turn of the event loop
    settle();
    EXPECT_EQ(setting("node", ""), "a") << "reverted in memory";
    EXPECT_EQ(m.message, QString::fromUtf8(kNotSavedMessage)) << "the unsaved revert is the newest message";
    EXPECT_TRUE(m.messageError);
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(fake.tunnel.running);
    expectIdle(m);
    EXPECT_EQ(m.pendingSwitch, std::nullopt);
}

TEST_F(Switch, NothingHappensWhileDisconnected)
{
    AppModel &m = make();
    // The choice is changed behind the model's back and the switch asked for directly. Without a
    // connection it must leave no wish that a later connect would take up.
    saveSetting("node", "c");
    detach(m.switchSelection(), "test");
    settle();
    EXPECT_EQ(m.pendingSwitch, std::nullopt);
    EXPECT_FALSE(m.connected);
    EXPECT_EQ(fake.tunnel.count("start"), 0);
}

// A node chosen while any other change runs is applied when that change ends.
TEST_F(Switch, AWishDuringAnyRunningChangeIsAppliedWhenItEnds)
{
    struct Case {
        const char *name;
        bool connectFirst;
        std::function<void(AppModel &)> change;
        qint64 connectingAt; // ms after the start of the change: its connect is under way
    };
    // The times differ because the two reconnects first take the old core down, while the other
    // two changes are fetching after 200 ms. With a fetch of 500 ms each choice then falls in the
    // middle of the connect, which the two asserts after the advance confirm.
    const Case cases[] = {
        {"DNS reconnect", true, [](AppModel &m) { detach(m.setDns("google"), "dns"); }, 2200},
        {"mode reconnect", true, [](AppModel &m) { detach(m.switchMode("smart"), "mode"); }, 2200},
        {"way of working", true, [](AppModel &m) { detach(m.setNetMode("proxy"), "netmode"); }, 200},
        {"power button", false, [](AppModel &m) { detach(m.toggle(), "toggle"); }, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        AppModel *m = nullptr;
        if (c.connectFirst) {
            m = &connected("a");
        } else {
            saveSetting("node", "a");
            m = &make();
            // Lets the start of the model finish, and the fetches it may have made are then
            // dropped, so that a filled list below can come only from the power button.
            clock.advance(1000);
            fake.fetched.clear();
        }
        fake.fetchMs = 500;
        c.change(*m);
        clock.advance(c.connectingAt);
        ASSERT_TRUE(m->busy);
        ASSERT_FALSE(fake.fetched.isEmpty());
        m->goTo(Screen::regions, Screen::main);
        detach(m->chooseNode("c"), "test");
        settle();
        EXPECT_TRUE(m->connected);
        // Only the last fetch counts, since the running change first fetches for a. On an empty
        // list value() gives an empty string and the check fails without a crash.
        EXPECT_EQ(fake.fetched.value(fake.fetched.size() - 1), "c");
        EXPECT_EQ(m->currentNode, "c") << "the tunnel runs on the node the screen shows";
        EXPECT_EQ(m->appliedNode, "c");
        EXPECT_EQ(m->pendingSwitch, std::nullopt);
        expectIdle(*m);
        // The "way of working" row leaves "proxy" in this setting, so it is put back before the
        // model is torn down.
        saveSetting("netmode", "tun");
    }
}

} // namespace
