// Connect and disconnect on fake core services: the candidate list, the candidate loop's stops, the
// template-error classes, the finishing steps and the disconnect's minimum.
#include "core/account/configrev.h"
#include "core/engine/config.h"
#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

#include <stdexcept>

using namespace kestro;
using namespace kestro::test;

namespace {

// Each test scripts the fakes first, then starts a flow with toggle() and moves the virtual clock.
// Delays in the fakes cost no real time, and a flow stands still at its next wait until the clock
// advances. Results are read from the model's fields, from what the fakes recorded and from the
// log.
class Connect : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // Four nodes, one more than the three candidates an automatic choice yields, so a missing
        // cap would show up as a fourth fetch.
        fake.nodes = {makeNode("a"), makeNode("b"), makeNode("c"), makeNode("d")};
    }
    // Toggles and lets virtual time run until the flow ended.
    // The model after its own start (which fetches the chosen node's template): the test sees
    // only the fetches of its connects.
    AppModel &make()
    {
        AppModel &m = ModelTest::make();
        clock.runDue();
        fake.fetched.clear();
        return m;
    }
    // One call connects or disconnects, depending on the model's state. The default of 100 s also
    // lets the two-second "just connected" and "just disconnected" flags run out. Tests that look
    // into the middle of a flow call detach() themselves and advance in smaller steps.
    void toggle(qint64 untilMs = 100'000)
    {
        detach(model->toggle(), "test");
        clock.advance(untilMs);
    }
    // Fails the named nodes' line checks with the cause.
    void failing(QSet<QString> ids, Cause cause = Cause::nodeUnreachable)
    {
        // The set and the cause are captured by value because the check runs long after this
        // helper returned. A new call replaces the earlier script entirely, and nodes outside the
        // set pass.
        fake.onCheck = [ids, cause](const QString &node) { return ids.contains(node) ? failedVerdict(cause) : okVerdict(); };
    }
};

// The order candidates() gives for a setting, a tag, the last node and the recently failed nodes.
// A chosen node stands alone even if it just failed; a country or automatic choice yields at most
// three.
TEST_F(Connect, Candidates)
{
    struct Case {
        const char *name;
        QString node;
        QString tag;
        std::optional<QString> last;
        QSet<QString> excluded;
        QList<Node> catalogue;
        QStringList expected;
    };
    // jp1 carries its country in lower case and still counts as JP. With jp1 failed, the four JP
    // nodes rank jp2, jp3, jp4, jp1, and the cap of three cuts jp1 off. With the tag, only jp2 and
    // jp4 remain and the list is not filled up with untagged ones. In automatic mode the tag does
    // not filter: last node jp4 gives jp4, us1, jp1.
    const QList<Node> mixed = {makeNode("us1", "US"), makeNode("jp1", "jp"), makeNode("jp2", "JP", {"netflix"}),
                               makeNode("jp3", "JP"), makeNode("jp4", "JP", {"netflix"})};
    // With c as last node the list is c, a, b. If c failed recently it gives up its first place
    // and drops out of the three: a, b, d. An id the catalogue does not know, such as zz, is
    // ignored.
    const QList<Node> abcd = {makeNode("a"), makeNode("b"), makeNode("c"), makeNode("d")};
    // The last node is put in front and then met again in the catalogue, so b, a, a, b has to
    // shrink to b, a.
    const QList<Node> dup = {makeNode("a"), makeNode("a"), makeNode("b")};
    const Case cases[] = {
        {"chosen node alone", "c", "", QString("a"), {}, abcd, {"c"}},
        {"chosen node even when it failed", "c", "", std::nullopt, {"c"}, abcd, {"c"}},
        {"country, tag nodes preferred", "country:JP", "netflix", std::nullopt, {}, mixed, {"jp2", "jp4"}},
        {"country, tag has none there", "country:US", "netflix", std::nullopt, {}, mixed, {"us1"}},
        {"country, failed ranked last", "country:JP", "", std::nullopt, {"jp1"}, mixed, {"jp2", "jp3", "jp4"}},
        {"country unknown falls back to the catalogue", "country:DE", "", QString("b"), {}, abcd, {"a", "b", "c"}},
        {"auto, last node first", "auto", "", QString("c"), {}, abcd, {"c", "a", "b"}},
        {"auto, last node failed recently", "auto", "", QString("c"), {"c"}, abcd, {"a", "b", "d"}},
        {"auto, last node outside the tag", "auto", "netflix", QString("us1"), {}, mixed, {"us1", "jp1", "jp2"}},
        {"auto, last node in the tag", "auto", "netflix", QString("jp4"), {}, mixed, {"jp4", "us1", "jp1"}},
        {"auto, last node not in the catalogue", "auto", "", QString("zz"), {}, abcd, {"a", "b", "c"}},
        {"empty catalogue", "auto", "", QString("a"), {}, {}, {"auto"}},
        {"duplicates removed", "auto", "", QString("b"), {}, dup, {"b", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.nodes = c.catalogue;
        AppModel m(fake);
        saveSetting("node", c.node);
        saveSetting("tag", c.tag);
        m.tags = {Tag{.id = "netflix", .name = "Netflix"}};
        // Tags and last node are set by hand after construction. The clock does not move in this
        // test, so work waiting on it cannot overwrite them before candidates() is called.
        m.lastNode = c.last;
        const QStringList got = m.candidates(c.excluded);
        EXPECT_EQ(got, c.expected) << got.join(",").toStdString();
        m.dispose();
    }
}

// Nodes a, c and d would pass, yet a picked node gets no substitute. A failed line check is an
// outcome and not an error, so its reason goes to the log while the message stays empty.
TEST_F(Connect, AChosenNodeThatFailsIsTriedAlone)
{
    saveSetting("node", "b");
    failing({"b"});
    AppModel &m = make();
    toggle();
    EXPECT_EQ(fake.fetched, QStringList{"b"});
    EXPECT_TRUE(m.failedAt.contains("b"));
    EXPECT_EQ(fake.tunnel.count("stop"), 1) << "the failed core is stopped";
    EXPECT_EQ(m.message, "");
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.link, nullptr);
    EXPECT_EQ(m.currentNode, std::nullopt);
    EXPECT_EQ(logged("connect"), QStringList{"该节点暂时无法连接。"});
    // value(0) yields an empty string if nothing was logged, so the expectation fails instead of
    // the index running past the list.
    EXPECT_TRUE(logged("connect-timing").value(0).startsWith("failed total="));
}

// The candidates are c, a, b. The lines of c and a fail and each failure logs a switch to the next
// node; b passes and becomes both the current and the stored last node.
TEST_F(Connect, AutomaticChoiceTriesTheLastNodeThenTheCatalogue)
{
    // Written before make() so that the model starts with c as its last node.
    writeData("last-node", "c");
    failing({"c", "a"});
    AppModel &m = make();
    toggle();
    EXPECT_EQ(fake.fetched, (QStringList{"c", "a", "b"}));
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "b");
    EXPECT_EQ(m.lastNode, "b");
    EXPECT_EQ(readData("last-node"), "b");
    EXPECT_FALSE(m.failedAt.contains("b"));
    EXPECT_TRUE(m.failedAt.contains("a"));
    EXPECT_EQ(logged("watch"), (QStringList{"该节点暂时无法连接，正在尝试备用节点...",
        "该节点暂时无法连接，正在尝试备用节点...", "已自动切换到备用节点。"}));
    EXPECT_EQ(fake.lastTunnelState(), true);

    // within ten minutes the failed last node is not tried first again
    fake.onCheck = {};
    // The successful connect made b the last node, so c is put back by hand. Its failure is still
    // recent, which is what keeps it from the first place in the next connect.
    m.lastNode = "c";
    toggle(); // down
    fake.fetched.clear();
    toggle(); // up
    EXPECT_EQ(fake.fetched, QStringList{"a"});
    // after ten minutes they are
    clock.advance(600'000);
    // This toggle takes the tunnel down again; the one after the clearing is the connect under
    // test. The last node has to be set to c once more because the connect in between replaced it.
    toggle();
    fake.fetched.clear();
    m.lastNode = "c";
    toggle();
    EXPECT_EQ(fake.fetched.value(0), "c");
}

// What ends the candidate loop early. Being offline ends it after one node, since another node
// would not help; an exception ends it and shows its reason; otherwise the time used is compared
// with 70 s before a further candidate is tried.
TEST_F(Connect, TheLoopStops)
{
    struct Case {
        const char *name;
        std::function<void()> script;
        QStringList tried;
        QString message = {};
    };
    const Case cases[] = {
        {"offline after the first node", [this] { failing({"a", "b", "c"}, Cause::offline); }, {"a"}},
        {"all unreachable", [this] { failing({"a", "b", "c"}); }, {"a", "b", "c"}},
        {"70 s used up", [this] { failing({"a", "b", "c"}); fake.checkMs = 36'000; }, {"a", "b"}},
        {"70 s not yet used up", [this] { failing({"a", "b", "c"}); fake.checkMs = 34'000; }, {"a", "b", "c"}},
        {"an exception", [this] { fake.onFetch = [](const QString &) { throw RYError("节点已被停用"); }; }, {"a"}, "节点已被停用"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by the cases, so everything a script may set is put back first. The
        // script itself sets just what its case needs.
        fake.fetched.clear();
        fake.onCheck = {};
        fake.onFetch = {};
        fake.checkMs = 0;
        c.script();
        AppModel m(fake);
        // The model's own start fetches a template as well. It has to run before the list is
        // cleared, or its fetch would count as a tried candidate.
        clock.runDue();
        fake.fetched.clear();
        detach(m.toggle(), "test");
        // Longer than the default of toggle(), because three checks of 34 s already take 102 s.
        clock.advance(200'000);
        EXPECT_EQ(fake.fetched, c.tried);
        EXPECT_FALSE(m.busy);
        EXPECT_FALSE(m.connected);
        EXPECT_EQ(m.message, c.message) << "a failed line check shows nothing; an error shows its reason";
        m.dispose();
    }
}

// A core that does not come up gets no line check, so the verdict is not renewed for that
// candidate. If the loop looked at the old offline verdict, it would stop after a as in the
// offline case above.
TEST_F(Connect, AStaleOfflineVerdictDoesNotEndTheLoop)
{
    int starts = 0;
    // Returning false means "not up" and lets the loop go on to b. An exception from the start
    // would end the connect instead.
    fake.tunnel.onStart = [&starts](const QString &, bool) { return ++starts > 1; }; // the first core does not come up
    AppModel &m = make();
    m.verdict = failedVerdict(Cause::offline); // left from an earlier connect
    toggle();
    EXPECT_EQ(fake.fetched, (QStringList{"a", "b"}));
    EXPECT_TRUE(m.connected);
}

// A failed template fetch has two outcomes. Some errors end the connect before a core starts and
// leave a message; the others fall back to the template already stored, and the connect succeeds
// without a message. An exception that is not an RYError ends it too, but shows the generic text
// in place of its own.
TEST_F(Connect, TemplateErrors)
{
    struct Case {
        const char *name;
        std::function<void()> fail;
        bool endsConnect;
        QString shown; // the message the ended connect leaves
    };
    const Case cases[] = {
        {"disabled", [] { throw RYError("该节点已被停用"); }, true, "该节点已被停用"},
        {"not in the account", [] { throw RYError("节点不在账号下"); }, true, "节点不在账号下"},
        {"too many", [] { throw RYError("切换节点太多，请稍后再试"); }, true, "切换节点太多，请稍后再试"},
        {"unavailable", [] { throw RYError(kTemplateUnavailable); }, true, kTemplateUnavailable},
        {"not an RYError", [] { throw std::runtime_error("boom"); }, true, kGenericFailure},
        {"no switch", [] { throw RYError(kTemplateNoSwitch); }, false, ""},
        {"other refusal", [] { throw RYError("服务器繁忙"); }, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        saveSetting("node", "c");
        fake.onFetch = [&c](const QString &) { c.fail(); };
        // The call list is shared by the cases and has to be emptied, or the start of an earlier
        // case would be counted in this one.
        fake.tunnel.calls.clear();
        AppModel m(fake);
        detach(m.toggle(), "test");
        clock.advance(10'000);
        EXPECT_EQ(fake.tunnel.count("start"), c.endsConnect ? 0 : 1);
        EXPECT_EQ(m.connected, !c.endsConnect);
        EXPECT_EQ(m.message, c.shown);
        EXPECT_EQ(m.messageError, c.endsConnect);
        EXPECT_FALSE(m.busy);
        if (!c.endsConnect) {
            // the stored template ran; the node asked for is the one recorded
            EXPECT_EQ(m.currentNode, "c");
            EXPECT_EQ(readData("last-node"), "c");
            // The fake tunnel outlives this model. Without the disconnect the next case would
            // begin with a core still running.
            detach(m.toggle(), "down");
            clock.advance(10'000);
        }
        m.dispose();
    }
    EXPECT_FALSE(logged("toggle").isEmpty());
    EXPECT_FALSE(logged("toggle-trace").isEmpty());
}

// A build that throws ends the connect before a start is attempted. A start that throws ends it as
// well, without moving on to the next candidate, but may leave something behind, so one stop
// follows. In both cases busy has to be released.
TEST_F(Connect, FailuresOfTheBuildAndTheCoreStartEndTheConnect)
{
    fake.onBuild = []() -> QString { throw StateError(kNoTemplate); };
    AppModel &m = make();
    toggle();
    EXPECT_EQ(fake.tunnel.count("start"), 0);
    EXPECT_EQ(logged("toggle").value(0), kNoTemplate);
    EXPECT_FALSE(m.busy);
    EXPECT_TRUE(m.progress.isEmpty());
    EXPECT_FALSE(m.elapsedTimer.active());

    fake.onBuild = {};
    fake.tunnel.onStart = [](const QString &, bool) -> bool { throw RYError("启动连接失败：denied"); };
    // The counts are taken before the second connect, so the expectations measure what this
    // failure adds.
    const int closes = fake.closedClients;
    const int stops = fake.tunnel.count("stop");
    toggle();
    EXPECT_EQ(fake.tunnel.count("stop"), stops + 1) << "the clean-up stops whatever the start left";
    EXPECT_EQ(fake.closedClients, closes + 1) << "only that stop closes the client; the start that threw does not";
    // Index 1, because the build failure of the first connect already wrote the first entry.
    EXPECT_EQ(logged("toggle").value(1), "启动连接失败：denied");
    EXPECT_FALSE(m.connected);
    EXPECT_FALSE(m.busy);
}

// Storing the line is an extra after the connect: its failure is logged under "smart" and the
// tunnel stays up. The next two toggles disconnect and connect again, and this time the store
// works. The failed attempt left no record, hence one entry.
TEST_F(Connect, AFailedStoreOfTheLineIsNoFailedConnect)
{
    fake.rememberFails = true;
    AppModel &m = make();
    toggle();
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(logged("smart").size(), 1);
    fake.rememberFails = false;
    toggle();
    toggle();
    ASSERT_EQ(fake.remembered.size(), 1);
    EXPECT_EQ(fake.remembered[0], (QStringList{"0123456789", "p1", "a"}));
}

// The connect takes its node and tag when it begins. The settings change at 1 s while the line
// check runs until 3 s; had the applied values been read at the end, they would be c and netflix
// although the tunnel runs through b.
TEST_F(Connect, TheSelectionInForceIsTheOneThatRan)
{
    saveSetting("node", "b");
    saveSetting("tag", "");
    fake.checkMs = 3000;
    AppModel &m = make();
    detach(m.toggle(), "test");
    clock.advance(1000);
    saveSetting("node", "c"); // picked while the connect runs
    saveSetting("tag", "netflix");
    clock.advance(5000);
    EXPECT_TRUE(m.connected);
    EXPECT_EQ(m.currentNode, "b");
    EXPECT_EQ(m.appliedNode, "b");
    EXPECT_EQ(m.appliedTag, "");
}

// The marks in the timing line count from the start of the connect and are not durations: fetch
// 100 ms, core up at 100 + 250 = 350 ms, lines at 350 + 400 = 750 ms. Preparing takes no time in
// the fake, so its mark stays at 100 ms.
TEST_F(Connect, ProgressMarksAndTheTimingLine)
{
    fake.fetchMs = 100;
    fake.tunnel.startMs = 250;
    fake.checkMs = 400;
    AppModel &m = make();
    QStringList shown;
    QObject::connect(&m, &AppModel::changed, [&] {
        // The signal also fires without a new progress text, so a text equal to the last one is
        // skipped and the list shows the sequence of steps.
        if (!m.progress.isEmpty() && (shown.isEmpty() || shown.last() != m.progress))
            shown << m.progress;
    });
    int ticksSeen = 0;
    detach(m.toggle(), "test");
    // Seven steps of 100 ms end at 700 ms, just before the connect finishes at 750 ms. The counter
    // adds one for a step in which at least one notification arrived.
    for (int i = 0; i < 7; ++i) {
        const int before = notified;
        clock.advance(100);
        ticksSeen += notified > before;
    }
    clock.advance(10'000);
    EXPECT_EQ(shown, (QStringList{"加载节点…", "端口检测…", "打开连接…", "检查可用性…"}));
    EXPECT_GE(ticksSeen, 1);
    EXPECT_EQ(logged("connect-timing"),
        QStringList{"ok total=750ms config:a=100ms prepared=100ms core-up=350ms ready=350ms lines(p1:120,p2:x)=750ms"});
    EXPECT_EQ(fake.prepared, 1);
    EXPECT_EQ(fake.measured, 1);
    EXPECT_EQ(fake.connectivityChecks, 1);
    EXPECT_FALSE(m.elapsedTimer.active());
    EXPECT_TRUE(m.progress.isEmpty());
}

// The check lasts 5.5 s, so five full seconds pass while the connect runs. At 6 s it has ended,
// and the timer has to be off.
TEST_F(Connect, TheConnectTickerNotifiesEverySecond)
{
    fake.checkMs = 5500;
    AppModel &m = make();
    detach(m.toggle(), "test");
    // Taken after the start of the flow, so that the notifications sent while it begins do not
    // count as ticks.
    const int before = notified;
    clock.advance(5000);
    // the tick's own notifications aside, the ticker alone gives five
    EXPECT_GE(notified - before, 5);
    EXPECT_TRUE(m.elapsedTimer.active());
    clock.advance(1000);
    EXPECT_FALSE(m.elapsedTimer.active());
}

// Without a control interface there is nothing to check the lines through: no link, no line check,
// and the started core counts as connected. As the fakes add no delay here, advancing by 0 is
// enough to finish.
TEST_F(Connect, SuccessFlagAndWithoutControlInterface)
{
    fake.api = false;
    saveSetting("check", false);
    // Starts as true, so a false afterwards can only have come from the start call.
    bool checkArgument = true;
    fake.tunnel.onStart = [&](const QString &, bool check) {
        checkArgument = check;
        return true;
    };
    AppModel &m = make();
    detach(m.toggle(), "test");
    clock.advance(0);
    EXPECT_TRUE(m.connected);
    EXPECT_FALSE(checkArgument) << "the check setting is handed to the start";
    EXPECT_EQ(fake.prepared, 0);
    EXPECT_TRUE(fake.checked.isEmpty());
    EXPECT_EQ(m.link, nullptr);
    EXPECT_EQ(m.connectStatus(), "连接成功");
    // The success flag lasts exactly 2 s: still set at 1999 ms, gone one millisecond later, and
    // the caption goes with it.
    clock.advance(1999);
    EXPECT_TRUE(m.justConnected);
    clock.advance(1);
    EXPECT_FALSE(m.justConnected);
    EXPECT_EQ(m.connectStatus(), "");

    // proxy mode prepares the ports even without a control interface
    toggle();
    // Changed while disconnected, so that the next connect is the first to run in proxy mode.
    saveSetting("netmode", "proxy");
    toggle();
    EXPECT_EQ(fake.prepared, 1);
    EXPECT_EQ(fake.proxy.count("start"), 1);
}

// Busy is held for at least 2 s counted from the press, the stop included: a stop of 300 ms is
// followed by a wait of 1700 ms. A stop of 3000 ms is already past the minimum, so busy ends with
// it.
TEST_F(Connect, ADisconnectHoldsBusyForTwoSeconds)
{
    AppModel &m = make();
    toggle();
    ASSERT_TRUE(m.connected);
    fake.tunnel.stopMs = 300;
    detach(m.toggle(), "test");
    // No time has passed yet: the flow runs up to its first wait inside the call, so the button
    // reacts at once.
    EXPECT_TRUE(m.disconnecting);
    // The message ends in three dots and the caption in a single ellipsis character. They are two
    // different strings and have to be compared as such.
    EXPECT_EQ(m.message, "正在断开...");
    EXPECT_EQ(m.connectStatus(), "正在断开…");
    clock.advance(1999);
    EXPECT_TRUE(m.busy);
    // A press during the wait is dropped and not queued, which the counts of one stop and one
    // start below confirm.
    detach(m.toggle(), "ignored while busy");
    clock.advance(1);
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(m.connected);
    EXPECT_EQ(m.message, "");
    EXPECT_EQ(fake.tunnel.count("stop"), 1);
    EXPECT_EQ(fake.tunnel.count("start"), 1);
    EXPECT_EQ(m.connectStatus(), "已断开连接");
    EXPECT_EQ(fake.lastTunnelState(), false);
    clock.advance(1999);
    EXPECT_TRUE(m.justDisconnected);
    clock.advance(1);
    EXPECT_FALSE(m.justDisconnected);

    // a slow stop is not padded further
    toggle();
    fake.tunnel.stopMs = 3000;
    detach(m.toggle(), "test");
    clock.advance(3000);
    EXPECT_FALSE(m.busy);
}

// A stop that throws skips the two-second hold and shows the generic text, while the original text
// goes to the log. The model stays connected because the throw does not prove that the core is
// gone.
TEST_F(Connect, AStopThatThrows)
{
    AppModel &m = make();
    toggle();
    fake.tunnel.onStop = [] { throw std::runtime_error("taskkill failed"); };
    detach(m.toggle(), "test");
    clock.advance(0);
    EXPECT_FALSE(m.busy) << "no wait after a failed stop";
    EXPECT_EQ(m.message, kGenericFailure) << "the failure shows";
    EXPECT_TRUE(m.messageError);
    EXPECT_TRUE(logged("toggle").contains("taskkill failed"));
    EXPECT_TRUE(m.connected) << "the poll decides";

    // during the clean-up of a failed connect it is only logged
    fake.tunnel.running = false;
    // With the core marked as gone, this gives the poll time to notice, so that the next toggle is
    // a connect and not another disconnect.
    clock.advance(3000);
    // These three are the whole candidate list, so the connect fails. The throwing stop is still
    // installed and now hits the clean-up, which must drop the link all the same.
    failing({"a", "b", "c"});
    toggle();
    EXPECT_TRUE(logged("connect-close").contains("taskkill failed"));
    EXPECT_EQ(m.link, nullptr);
}

// The block comes before a core is started and uses a built-in text unless the update information
// brings its own.
TEST_F(Connect, AForcedUpdateBlocksOnlyTheConnect)
{
    fake.updateNeeded = true;
    fake.updateInfo.force = true;
    AppModel &m = make();
    toggle();
    EXPECT_EQ(m.message, "此版本已过旧，请先更新到最新版本。");
    EXPECT_TRUE(m.messageError);
    EXPECT_EQ(fake.tunnel.count("start"), 0);
    fake.updateInfo.message = "请更新到 2.1";
    toggle();
    EXPECT_EQ(m.message, "请更新到 2.1");

    // The force flag stays set; with no update needed it does not block, so the tunnel can come up
    // for the last step.
    fake.updateNeeded = false;
    toggle();
    ASSERT_TRUE(m.connected);
    fake.updateNeeded = true;
    toggle();
    EXPECT_FALSE(m.connected) << "a connected tunnel can still be disconnected";
}

// Candidate a's core starts and its lines fail, then b's template is refused: whichever flow ran
// the connect, no core stays up, the host never hears "up", and the refusal shows.
TEST_F(Connect, AnErrorAfterACoreStartedLeavesNoCoreBehind)
{
    struct Case {
        const char *name;
        // Whether a tunnel must be up first: the two changes and the line watch act on a running
        // connection, the power button here starts one.
        bool connectFirst;
        std::function<void(AppModel &)> run;
    };
    const Case cases[] = {
        {"power button", false, [](AppModel &m) { detach(m.toggle(), "test"); }},
        {"setting change", true, [](AppModel &m) { detach(m.setDns("google"), "test"); }},
        {"way of working", true, [](AppModel &m) { detach(m.setNetMode("proxy"), "test"); }},
        {"line watch", true, [this](AppModel &) { fake.health = {false, false, false}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.onCheck = {};
        fake.onFetch = {};
        fake.health.clear();
        fake.tunnel.running = false;
        fake.proxy.running = false;
        // Settings and stored data outlive the model. The second and third cases change them, and
        // a stored last node could displace a from the first place.
        saveSetting("dns", "auto");
        saveSetting("netmode", "tun");
        deleteData("last-node");
        AppModel &m = make();
        if (c.connectFirst) {
            toggle();
            ASSERT_TRUE(m.connected);
            ASSERT_EQ(m.currentNode, "a");
        }
        // Emptied after the first connect, whose "up" would otherwise be the last state found
        // below. The failures are also set up only now, so that this first connect can succeed.
        fake.toHost.clear();
        failing({"a"});
        fake.onFetch = [](const QString &node) {
            if (node == "b")
                throw RYError("切换节点太多，请稍后再试");
        };
        c.run(m);
        clock.advance(100'000);
        // The list may begin with the fetch of the first connect, for example a, a, b. From the
        // last a onward it must be a, b: the refusal at b ends the loop, so c is not tried.
        EXPECT_EQ(fake.fetched.mid(fake.fetched.lastIndexOf("a")), (QStringList{"a", "b"}));
        EXPECT_FALSE(fake.tunnel.running);
        EXPECT_FALSE(fake.proxy.running);
        EXPECT_FALSE(m.connected);
        EXPECT_NE(fake.lastTunnelState(), true);
        EXPECT_EQ(m.link, nullptr);
        EXPECT_EQ(m.message, "切换节点太多，请稍后再试");
        EXPECT_TRUE(m.messageError);
        EXPECT_FALSE(m.busy);
        EXPECT_EQ(setting("dns", ""), "auto") << "the old value is back";
        // make() is called in each round, so the old model is shut down and released before the
        // next one is built.
        model->dispose();
        model.reset();
    }
}

// Not busy, not connected and no message together read as "disconnected". If busy were released
// before the closing poll had confirmed the tunnel, that state would show for up to 800 ms;
// looking every 50 ms is fine enough to catch it.
TEST_F(Connect, TheCaptionNeverSaysDisconnectedWhileAConnectEnds)
{
    fake.tunnel.checkMs = 800; // a slow state check: the closing poll takes a while
    AppModel &m = make();
    clock.advance(1000);
    detach(m.toggle(), "test");
    // What the main screen's caption is made of, looked at every 50 ms of the connect.
    for (int step = 0; step < 400 && !m.connected; ++step) {
        clock.advance(50);
        if (!m.busy && !m.connected && m.message.isEmpty()) {
            ADD_FAILURE() << "the caption says disconnected at " << clock.now() << " ms";
            // ADD_FAILURE does not leave the test, so the break keeps one gap from being reported
            // at every further step.
            break;
        }
    }
    EXPECT_TRUE(m.connected);
    clock.advance(5000);
    EXPECT_FALSE(m.busy);
}

// A StateError keeps its own text on screen, unlike the std::runtime_error in TemplateErrors,
// which is replaced by the generic one.
TEST_F(Connect, AnUnreadableTemplateShowsTheReason)
{
    fake.onBuild = []() -> QString { throw StateError(kNoTemplate); };
    AppModel &m = make();
    toggle();
    EXPECT_EQ(m.message, kNoTemplate);
    EXPECT_TRUE(m.messageError);
    EXPECT_FALSE(m.connected);
}

} // namespace
