// The model's state: construction, the start screen, navigation with back targets, the status
// message, the label getters and disposal.
#include "core/platform/async.h"
#include "core/storage/datafiles.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

using namespace kestro;
using namespace kestro::test;

namespace {

using State = ModelTest;

// The comparison depends on order as well as content, so adding, renaming or moving a screen in
// allScreens() fails here until the expected list changes with it.
TEST_F(State, ScreenMembersInOrderWithTheirTextForm)
{
    const QStringList expected = {"login", "boot", "main", "center", "member", "addDevices", "pay", "orders",
        "invites", "tickets", "ticketNew", "ticketDetail", "protocols", "exits", "tags", "regions", "country",
        "settings", "devices", "password", "deleteAccount", "advanced", "rules", "apps", "tools", "report",
        "about", "help", "contact", "announce", "scan", "mode"};
    QStringList names;
    for (Screen s : allScreens())
        names << screenName(s);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(screenText(Screen::ticketDetail), "Screen.ticketDetail");
    EXPECT_EQ(screenFromName("addDevices"), Screen::addDevices);
    // The lookup is exact: a wrong capital or an empty name gives no screen instead of a near
    // match.
    EXPECT_EQ(screenFromName("AddDevices"), std::nullopt);
    EXPECT_EQ(screenFromName(""), std::nullopt);
}

TEST_F(State, ConstructionReadsTheStoredState)
{
    // The stored files and the fake's lists have to be in place before make(), because the
    // constructor is what reads them.
    writeData("last-user.txt", "a@b.c");
    writeData("address.txt", "10.0.0.7");
    // Blanks and the line break around the id must be trimmed; with them, the id would match no
    // node in the catalogue.
    writeData("last-node", "  jp1 \n");
    fake.nodes = {makeNode("jp1")};
    fake.tags = {Tag{.id = "netflix", .name = "Netflix"}};
    AppModel &m = make();
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(m.user, "a@b.c");
    EXPECT_EQ(m.address, "10.0.0.7");
    EXPECT_EQ(m.lastNode, "jp1");
    EXPECT_EQ(m.nodes.size(), 1);
    EXPECT_EQ(m.tags.size(), 1);
    // With a cached catalogue the model opens on the main screen directly, so no boot run is
    // counted.
    EXPECT_EQ(m.bootRun, 0);
    EXPECT_TRUE(m.tickTimer.active());
    EXPECT_TRUE(fake.handler) << "the host's calls are answered";
    // the first poll ran at construction
    EXPECT_EQ(fake.tunnel.count("isRunning"), 1);
    EXPECT_FALSE(m.firstPoll);
}

TEST_F(State, StartScreen)
{
    struct Case {
        const char *name;
        bool hasTemplate;
        bool withNodes;
        // nullopt leaves the variable unset, while an empty string sets it to nothing. Without a
        // template both lead to login.
        std::optional<QString> variable;
        Screen screen;
        int bootRuns;
        bool builtIn = false;
    };
    // A valid name in the variable wins over the template and catalogue checks: "exits" opens
    // without a template. A name that is set but unknown still skips the boot: "Orders" with a
    // template and no nodes gives main and 0 runs, where an unset variable gives boot and 1 run.
    const Case cases[] = {
        {"no template", false, true, std::nullopt, Screen::login, 0},
        {"template", true, true, std::nullopt, Screen::main, 0},
        {"template, no catalogue", true, false, std::nullopt, Screen::boot, 1},
        // the catalogue reads as the one built-in node when no list is cached
        {"template, only the built-in node", true, false, std::nullopt, Screen::boot, 1, true},
        {"orders, no catalogue", true, false, QString("orders"), Screen::orders, 0},
        {"wrong case", true, true, QString("Orders"), Screen::main, 0},
        {"wrong case, no catalogue", true, false, QString("Orders"), Screen::main, 0},
        {"exits", false, true, QString("exits"), Screen::exits, 0},
        {"empty", false, true, QString(""), Screen::login, 0},
        // a boot screen always has a boot run behind it
        {"boot", true, true, QString("boot"), Screen::boot, 1},
        {"boot without template", false, true, QString("boot"), Screen::boot, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.templateStored = c.hasTemplate;
        fake.nodes = c.withNodes ? QList<Node>{makeNode("jp1")} : QList<Node>{};
        // This replaces the empty list chosen above. The catalogue then holds one node, yet the
        // model must boot as if it held none.
        if (c.builtIn)
            fake.nodes = {Catalog::builtInNode()};
        // The fake is shared by all rounds, so a variable left by the previous case would steer
        // this one.
        fake.environment.clear();
        if (c.variable)
            fake.environment["KESTRO_START_SCREEN"] = *c.variable;
        AppModel m(fake);
        EXPECT_EQ(m.screen, c.screen);
        EXPECT_EQ(m.bootRun, c.bootRuns);
        m.dispose();
    }
}

// goTo stores the screen being left as the back target of the screen being entered, unless the
// move is itself a step back. Devices was entered from settings, so returning to settings leaves
// its target at main; storing devices there would make the two back arrows point at each other.
TEST_F(State, GoToRecordsBackTargets)
{
    AppModel &m = make();
    m.goTo(Screen::settings);
    EXPECT_EQ(m.backOf(Screen::settings), Screen::main);
    m.goTo(Screen::devices);
    EXPECT_EQ(m.backOf(Screen::devices), Screen::settings);
    // a step back records no loop
    m.goTo(Screen::settings);
    EXPECT_EQ(m.backOf(Screen::settings), Screen::main);
    EXPECT_EQ(m.screen, Screen::settings);

    // A second argument names the back target outright: the screen being left is settings, yet pay
    // goes back to orders.
    m.goTo(Screen::pay, Screen::orders);
    EXPECT_EQ(m.backOf(Screen::pay), Screen::orders);
    m.goTo(Screen::regions, Screen::main);
    EXPECT_EQ(m.backOf(Screen::regions), Screen::main);
    // Tags was not visited, so it has no stored target and backOf falls back to main.
    EXPECT_EQ(m.backOf(Screen::tags), Screen::main);
    // main, login and boot record nothing; staying on a screen records nothing
    m.goTo(Screen::main);
    m.goTo(Screen::main);
    m.goTo(Screen::login);
    EXPECT_FALSE(m.backTargets.contains(Screen::main));
    EXPECT_FALSE(m.backTargets.contains(Screen::login));
    EXPECT_EQ(m.backOf(Screen::about), Screen::main);
}

// A pending tag survives moves to the regions and country screens, where the node for it is
// chosen. Moving to tags drops it, so an abandoned pick does not go on filtering the node lists.
TEST_F(State, GoToClearsThePendingTagOutsideRegionsAndCountry)
{
    AppModel &m = make();
    for (Screen s : {Screen::regions, Screen::country}) {
        m.pendingTag = "netflix";
        m.goTo(s);
        EXPECT_EQ(m.pendingTag, "netflix") << screenName(s).toStdString();
    }
    m.goTo(Screen::tags);
    EXPECT_EQ(m.pendingTag, std::nullopt);
}

TEST_F(State, MessagesSetElsewhereAreClearedByTheNextScreen)
{
    struct Case {
        Screen setOn;
        // Whether the message is still there after the move to another screen.
        bool kept;
    };
    const Case cases[] = {{Screen::member, false}, {Screen::advanced, false}, {Screen::main, true},
        {Screen::tags, true}, {Screen::regions, true}, {Screen::country, true}, {Screen::mode, true},
        {Screen::protocols, true}};
    AppModel &m = make();
    for (const Case &c : cases) {
        SCOPED_TRACE(screenName(c.setOn).toStdString());
        m.goTo(c.setOn);
        // The message remembers the screen it was set on, and that origin decides what the next
        // move does: set on tags it survives, set on member it is wiped.
        m.setMessage("出错了", true);
        EXPECT_EQ(m.messageScreen, c.setOn);
        m.goTo(c.setOn); // the same screen again changes nothing
        EXPECT_EQ(m.message, "出错了");
        // The target has to differ from the current screen, since a move to the same screen clears
        // nothing.
        m.goTo(c.setOn == Screen::about ? Screen::help : Screen::about);
        EXPECT_EQ(m.message.isEmpty(), !c.kept);
        // The flag was set to true above, so it equals kept: it falls together with the text.
        EXPECT_EQ(m.messageError, c.kept);
        // An empty text also forgets the origin, so the next round starts without the old one.
        m.setMessage("");
        EXPECT_EQ(m.messageScreen, std::nullopt);
    }
}

TEST_F(State, ErrorsBecomeMessages)
{
    AppModel &m = make();
    m.showError(std::make_exception_ptr(RYError("节点已被停用")), "t");
    EXPECT_EQ(m.message, "节点已被停用");
    EXPECT_TRUE(m.messageError);
    // Only the text of an RYError reaches the user unchanged. Other exceptions show the generic
    // sentence, and their own text goes to the log under the tag in the second argument.
    m.showError(std::make_exception_ptr(std::runtime_error("socket closed")), "t");
    EXPECT_EQ(m.message, kGenericFailure);
    EXPECT_TRUE(logged("t").contains("socket closed"));
    // hideError logs as well but shows nothing. It also wipes the generic failure still standing
    // from the step before, together with its error flag.
    m.hideError(std::make_exception_ptr(RYError("不显示")), "t2");
    EXPECT_EQ(m.message, "");
    EXPECT_FALSE(m.messageError);
    EXPECT_EQ(logged("t2"), QStringList{"不显示"});
}

TEST_F(State, ProgressNotifiesOnlyOnChange)
{
    AppModel &m = make();
    // Building the model may already have notified, so the test counts from here.
    const int before = notified;
    m.setProgress("加载节点…");
    m.setProgress("加载节点…");
    EXPECT_EQ(notified, before + 1);
    EXPECT_EQ(m.progress, "加载节点…");
    // The language changes after the model was built, so setProgress has to look it up at the
    // call.
    saveSetting("lang", "en");
    m.setProgress("端口检测…");
    EXPECT_NE(m.progress, "端口检测…") << "progress is translated";
}

// The flags pile up without being reset, so each expectation shows which one wins. Disconnecting
// beats justDisconnected, but reconnecting cancels that and lets justDisconnected show again;
// justConnected then beats them all.
TEST_F(State, ConnectStatus)
{
    AppModel &m = make();
    EXPECT_EQ(m.connectStatus(), "");
    m.justDisconnected = true;
    EXPECT_EQ(m.connectStatus(), "已断开连接");
    m.disconnecting = true;
    EXPECT_EQ(m.connectStatus(), "正在断开…");
    m.reconnecting = true;
    EXPECT_EQ(m.connectStatus(), "已断开连接");
    m.justConnected = true;
    EXPECT_EQ(m.connectStatus(), "连接成功");
    // The token is kept in a variable because dropping it would release the hold at once.
    auto token = m.busy.tryAcquire();
    m.startTicker();
    m.setProgress("检查可用性…");
    EXPECT_EQ(m.connectStatus(), "检查可用性…");
    // Once connected, the progress text gives way although the flag is still held and the text
    // still set. What shows through is justDisconnected, true since the start of the test.
    m.connected = true;
    EXPECT_EQ(m.connectStatus(), "已断开连接") << "the ticker dropped the success flag";
    m.justDisconnected = false;
    EXPECT_EQ(m.connectStatus(), "");
}

TEST_F(State, RemainingText)
{
    struct Case {
        qint64 seconds;
        const char *zh;
        const char *en;
    };
    // The largest unit decides the form: minutes and seconds below 3600, hours and minutes below a
    // day, then days, hours and minutes. 90061 is 86400 + 3600 + 60 + 1, and the last second is
    // dropped. A zero unit in between stays, as in 400 days, 0 hours, 1 minute. Zero or less gives
    // no text.
    const Case cases[] = {
        {0, "", ""},
        {-5, "", ""},
        {59, "0分 59秒", "0 m 59 s"},
        {3599, "59分 59秒", "59 m 59 s"},
        {3600, "1小时 0分", "1 h 0 m"},
        {86399, "23小时 59分", "23 h 59 m"},
        {90061, "1天 1小时 1分", "1 d 1 h 1 m"},
        {400 * 86400 + 61, "400天 0小时 1分", "400 d 0 h 1 m"},
    };
    AppModel &m = make();
    for (const Case &c : cases) {
        saveSetting("lang", "zh");
        EXPECT_EQ(m.remainingText(std::nullopt, c.seconds), QString::fromUtf8(c.zh)) << c.seconds;
        saveSetting("lang", "en");
        EXPECT_EQ(m.remainingText(std::nullopt, c.seconds), QString::fromUtf8(c.en)) << c.seconds;
    }
    saveSetting("lang", "zh");
    // an expiry time wins over the seconds left and counts from the module's clock
    const QDateTime now = m.wallNow();
    // 3661 seconds is 1 hour, 1 minute and 1 second, and the 5 beside it is ignored.
    EXPECT_EQ(m.remainingText(now.addSecs(3661), 5), "1小时 1分");
    // An expiry in the past gives no text, even with 5000 seconds passed as left.
    EXPECT_EQ(m.remainingText(now.addSecs(-10), 5000), "");
}

TEST_F(State, MemberText)
{
    AppModel &m = make();
    EXPECT_EQ(m.memberText(), "");
    m.member.secondsLeft = 90061;
    EXPECT_EQ(m.memberText(), "VIP会员： 1天 1小时 1分");
    saveSetting("lang", "en");
    EXPECT_TRUE(m.memberText().endsWith("1 d 1 h 1 m"));
    // The flag hides the text although the membership still has time left.
    fake.flags["show_remaining"] = false;
    EXPECT_EQ(m.memberText(), "");
}

// Two nodes share a country under the codes "jp" and "JP", and only jp1 carries the netflix tag,
// so the tests can tell filtering by tag from grouping by country.
class Labels : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.nodes = {makeNode("jp1", "jp", {"netflix"}, "日本"), makeNode("us1", "US", {}, "美国"),
                      makeNode("jp2", "JP", {}, "日本")};
        fake.tags = {Tag{.id = "native_ip", .name = "原生IP"}, Tag{.id = "netflix", .name = "Netflix"}};
    }
};

TEST_F(Labels, NodeLabelAndCountryCode)
{
    struct Case {
        const char *name;
        QString node;
        std::optional<QString> last;
        std::optional<QString> current; // the tunnel is up on this node
        QString tag;
        QString label;
        std::optional<QString> code;
    };
    // With auto, the connected node wins over the last one, and the last one counts only if it is
    // in the catalogue and under the saved tag: us1 lacks netflix, so the label stays plain. A
    // country choice names the connected node only if that node is in the country. The code for a
    // country comes from the setting itself, so "country:DE" gives DE without any node there.
    const Case cases[] = {
        {"auto, nothing known", "auto", std::nullopt, std::nullopt, "", "自动", std::nullopt},
        {"auto, last node", "auto", QString("us1"), std::nullopt, "", "自动：Node us1", QString("US")},
        {"auto, last node outside the tag", "auto", QString("us1"), std::nullopt, "netflix", "自动", std::nullopt},
        {"auto, last node gone", "auto", QString("xx"), std::nullopt, "", "自动", std::nullopt},
        {"auto, connected", "auto", QString("us1"), QString("jp2"), "", "自动：Node jp2", QString("JP")},
        {"chosen node", "us1", std::nullopt, std::nullopt, "", "Node us1 · 美国", QString("US")},
        {"chosen node not in the catalogue", "zz9", std::nullopt, std::nullopt, "", "自动", QString("US")},
        {"country", "country:JP", std::nullopt, std::nullopt, "", "日本 · 自动", QString("JP")},
        {"country, connected there", "country:JP", std::nullopt, QString("jp1"), "", "Node jp1", QString("JP")},
        {"country, connected elsewhere", "country:JP", std::nullopt, QString("us1"), "", "日本 · 自动", QString("JP")},
        {"country without nodes", "country:DE", std::nullopt, std::nullopt, "", "自动", QString("DE")},
    };
    AppModel &m = make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        saveSetting("node", c.node);
        saveSetting("tag", c.tag);
        m.lastNode = c.last;
        m.currentNode = c.current;
        // A current node goes with a live tunnel, so both are set together for each case.
        m.connected = c.current.has_value();
        EXPECT_EQ(m.nodeLabel(), c.label);
        EXPECT_EQ(m.countryCode(), c.code);
    }
}

TEST_F(Labels, TagsAndAutoCandidate)
{
    AppModel &m = make();
    // No tag has been saved yet: native_ip is then the current tag and filters nothing, so all 3
    // nodes are listed.
    EXPECT_EQ(m.currentTag()->id, "native_ip");
    EXPECT_EQ(m.tagNodes().size(), 3);
    EXPECT_EQ(m.tagName(), "原生IP");
    saveSetting("tag", "netflix");
    EXPECT_EQ(m.tagName(), "Netflix");
    ASSERT_EQ(m.tagNodes().size(), 1);
    EXPECT_EQ(m.tagNodes().first().id, "jp1");
    // a pending pick shapes the current tag, not the saved one
    m.pendingTag = "native_ip";
    EXPECT_EQ(m.tagNodes().size(), 3);
    EXPECT_EQ(m.savedTag()->id, "netflix");
    // A tag id missing from the list gives no current tag, and the nodes are then left unfiltered
    // instead of the list going empty.
    m.pendingTag = "gone";
    EXPECT_EQ(m.currentTag(), std::nullopt);
    EXPECT_EQ(m.tagNodes().size(), 3);
    m.pendingTag.reset();

    m.lastNode = "jp1";
    EXPECT_EQ(m.autoCandidate()->id, "jp1");
    // The argument lists node ids to leave out. The last node is the sole candidate, so excluding
    // it leaves nothing.
    EXPECT_EQ(m.autoCandidate({"jp1"}), std::nullopt);
    // A candidate exists only while the node setting is auto; a country or a fixed node rules it
    // out.
    saveSetting("node", "country:JP");
    EXPECT_EQ(m.autoCandidate(), std::nullopt);
    EXPECT_EQ(m.countryFilter(), "JP");
    saveSetting("node", "jp1");
    EXPECT_EQ(m.autoCandidate(), std::nullopt);
    EXPECT_EQ(m.countryFilter(), std::nullopt);
}

TEST_F(State, VerdictText)
{
    const std::pair<std::optional<Cause>, const char *> cases[] = {
        {std::nullopt, "已启动隧道，但暂未连通。请检查网络后重试。"},
        {Cause::none, "已启动隧道，但暂未连通。请检查网络后重试。"},
        {Cause::offline, "本机网络不可用，请检查网络连接。"},
        {Cause::nodeUnreachable, "该节点暂时无法连接。"},
        {Cause::tcpBlocked, "部分线路受限，已改用其他线路。"},
        {Cause::udpBlocked, "部分线路受限，已改用其他线路。"},
    };
    AppModel &m = make();
    for (const auto &[cause, text] : cases) {
        // Clearing first keeps an absent verdict apart from a verdict whose cause is none; both
        // must give the same general text.
        m.verdict.reset();
        if (cause)
            m.verdict = failedVerdict(*cause);
        EXPECT_EQ(m.verdictText(), QString::fromUtf8(text));
    }
}

// The addresses are compared, so the test proves which object is returned. The setting is read at
// each call, and a spelling that is not exactly "proxy" gives the tunnel.
TEST_F(State, OpsFollowTheWayOfWorkingAtEveryCall)
{
    AppModel &m = make();
    EXPECT_EQ(&m.ops(), &fake.tunnel);
    saveSetting("netmode", "proxy");
    EXPECT_EQ(&m.ops(), &fake.proxy);
    saveSetting("netmode", "Proxy");
    EXPECT_EQ(&m.ops(), &fake.tunnel);
}

TEST_F(State, ProtoLabelFallsBackToTheFirstChoice)
{
    AppModel &m = make();
    const QString first = m.protoLabel();
    EXPECT_FALSE(first.isEmpty());
    // An id that matches no line must not leave the label empty.
    saveSetting("proto", "no-such-line");
    EXPECT_EQ(m.protoLabel(), first);
    EXPECT_EQ(m.lineIds().isEmpty(), false);
}

TEST_F(State, BusyIsReleasedOnlyByItsOwner)
{
    BusyFlag flag;
    auto first = flag.tryAcquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(flag.tryAcquire()) << "taken once";
    first->release();
    auto second = flag.tryAcquire();
    ASSERT_TRUE(second);
    // The first token gave up its hold before the second was taken, so releasing it again must not
    // free the flag. Otherwise an operation that ends late would let another start beside the one
    // now running.
    first->release(); // a late finisher
    EXPECT_TRUE(flag.held());
    { auto moved = std::move(*second); }
    EXPECT_FALSE(flag.held()) << "a dropped token gives the hold back";
}

// An unknown call is answered without starting anything, while trayToggle works like the power
// button and replies with null.
TEST_F(State, HostCalls)
{
    AppModel &m = make();
    ASSERT_TRUE(fake.handler);
    run(fake.handler("somethingElse", {}));
    EXPECT_EQ(fake.tunnel.count("start"), 0);
    const channel::Value reply = run(fake.handler("trayToggle", {}));
    EXPECT_TRUE(reply.isNull());
    EXPECT_EQ(fake.tunnel.count("start"), 1);
    EXPECT_TRUE(m.connected);
}

TEST_F(State, DisposeStopsEverything)
{
    fake.tunnel.startMs = 5000;
    AppModel &m = make();
    saveSetting("speed", true);
    detach(m.toggle(), "t");
    // The start takes 5000 ms, so after 1000 ms the connect is still under way when the model is
    // disposed.
    clock.advance(1000);
    EXPECT_TRUE(m.busy);
    EXPECT_TRUE(m.elapsedTimer.active());
    const int ticks = m.ticks;
    m.dispose();
    EXPECT_TRUE(m.disposed);
    // Dispose moves the run number on, which makes a boot run still in flight out of date.
    EXPECT_EQ(m.bootRun, 1);
    EXPECT_FALSE(m.tickTimer.active());
    EXPECT_FALSE(m.elapsedTimer.active());
    // This count is taken after dispose, so a notification sent by dispose itself does not matter.
    const int seen = notified;
    clock.advance(20000);
    EXPECT_EQ(m.ticks, ticks);
    EXPECT_EQ(notified, seen);
    EXPECT_FALSE(m.justConnected) << "the connect that finished after dispose left the model alone";
    EXPECT_EQ(m.currentNode, std::nullopt);
}

TEST_F(State, AModelDestroyedMidConnectIsNotTouched)
{
    fake.tunnel.startMs = 5000;
    make();
    detach(model->toggle(), "t");
    clock.advance(1000);
    // The pending start outlives the model here, unlike after dispose, where the object still
    // exists. When it resumes at 5000 ms it must not reach into the freed model.
    model.reset();
    clock.advance(10000); // the start finishes with nobody left to tell
    EXPECT_EQ(fake.tunnel.count("start"), 1);
}

} // namespace
