// Node, tag and country choice on fake core services: what a pick or a choice saves and when it
// switches a running tunnel, the latency probes (late answers of an older run, the cap on parallel
// connects), the catalogue refresh of the tags screen, and the grouping by country.
#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// Node a is the only one with the netflix tag, while a and c share a country, so a filter by tag
// and a grouping by country give different results.
class Choice : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        fake.nodes = {makeNode("a", "JP", {"netflix"}), makeNode("b", "US"), makeNode("c", "JP")};
        fake.tags = {Tag{.id = "native_ip", .name = "原生IP"}, Tag{.id = "netflix", .name = "Netflix"}};
    }
    // The power button, and time until it ended.
    void connectNow(AppModel &m)
    {
        // A running tunnel at this point would make toggle() disconnect instead.
        ASSERT_FALSE(m.connected);
        detach(m.toggle(), "test");
        clock.advance(100'000);
        ASSERT_TRUE(m.connected);
        // Connecting fetches for its own node. Emptying the list here means that an entry found
        // later comes from a switch, which is how the tests below detect one.
        fake.fetched.clear();
    }
};

TEST_F(Choice, PickTag)
{
    struct Case {
        const char *name;
        QString savedTag;
        QString picked;
        QString tagAfter;
        QString nodeAfter;
        bool switches;
    };
    // An empty saved tag and native_ip mean the same, so picking one against the other is no
    // change, and native_ip is saved as an empty string. A real change also puts the node back to
    // auto, since b may not belong to the new tag.
    const Case cases[] = {
        {"the saved tag", "netflix", "netflix", "netflix", "b", false},
        {"native_ip against an empty tag", "", "native_ip", "", "b", false},
        {"another tag", "", "netflix", "netflix", "auto", true},
        {"back to no tag", "netflix", "native_ip", "", "auto", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake tunnel stays up between rounds, and a new model would take it over as
        // connected, which connectNow does not accept.
        fake.tunnel.running = false; // the previous case's core
        saveSetting("tag", c.savedTag);
        saveSetting("node", "b");
        AppModel &m = make();
        connectNow(m);
        detach(m.pickTag(c.picked), "test");
        // Checked before time moves: the regions screen opens at once and does not wait for the
        // switch.
        EXPECT_EQ(m.screen, Screen::regions);
        clock.advance(100'000);
        // The default "-" tells a setting that is missing from one saved as an empty string.
        EXPECT_EQ(setting("tag", "-"), c.tagAfter);
        EXPECT_EQ(setting("node", "-"), c.nodeAfter);
        EXPECT_EQ(!fake.fetched.isEmpty(), c.switches);
        EXPECT_TRUE(m.connected);
        if (c.switches)
            EXPECT_EQ(m.appliedTag, c.tagAfter);
        model->dispose();
    }
}

// Even a pick equal to the saved tag is held as pending until a node is chosen, which clears it.
// Going back to choose another tag drops it too.
TEST_F(Choice, APickedTagIsPendingUntilANodeIsChosen)
{
    AppModel &m = make();
    saveSetting("node", "b");
    // picking the saved tag holds it as pending; the regions screen lists its nodes
    saveSetting("tag", "netflix");
    detach(m.pickTag("netflix"), "test");
    EXPECT_EQ(m.pendingTag, "netflix");
    EXPECT_EQ(m.tagNodes().size(), 1);
    detach(m.chooseNode("c"), "test");
    EXPECT_EQ(m.pendingTag, std::nullopt);
    EXPECT_EQ(setting("node", ""), "c");
    m.pendingTag = "netflix";
    m.rechooseTag();
    EXPECT_EQ(m.pendingTag, std::nullopt);
    EXPECT_EQ(m.screen, Screen::tags);
    m.openCountry("jp");
    // The code is put in capitals, so it matches the form used for grouping.
    EXPECT_EQ(m.shownCountry, "JP");
    EXPECT_EQ(m.screen, Screen::country);
}

TEST_F(Choice, CommitChoice)
{
    struct Case {
        const char *name;
        // nullopt means no pick was made and the saved tag stays; an empty string is a pick of its
        // own, meaning no tag.
        std::optional<QString> pending;
        QString savedTag;
        QString savedNode;
        QString value;
        bool change;
        QString tagAfter;
        QString nodeAfter;
    };
    // A switch happens if the node or the tag ends up different. In the last row the node stays a
    // but the tag goes from netflix to empty, so the tunnel switches. Pending native_ip against an
    // empty tag counts as equal and leaves it alone.
    const Case cases[] = {
        {"same node, same tag", std::nullopt, "netflix", "a", "a", false, "netflix", "a"},
        {"same node, pending tag equal", QString("netflix"), "netflix", "a", "a", false, "netflix", "a"},
        {"another node", std::nullopt, "", "a", "c", true, "", "c"},
        {"same node, another pending tag", QString("netflix"), "", "a", "a", true, "netflix", "a"},
        {"pending native_ip against an empty tag", QString("native_ip"), "", "auto", "auto", false, "", "auto"},
        {"a country", std::nullopt, "", "auto", "country:JP", true, "", "country:JP"},
        {"pending no-tag against a tag", QString(""), "netflix", "a", "a", true, "", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.tunnel.running = false; // the previous case's core
        saveSetting("tag", c.savedTag);
        saveSetting("node", c.savedNode);
        AppModel &m = make();
        connectNow(m);
        // Set after connecting, so the pending tag plays no part in the first connect.
        m.pendingTag = c.pending;
        detach(m.commitChoice(c.value, Screen::main), "test");
        EXPECT_EQ(m.screen, Screen::main);
        EXPECT_EQ(m.pendingTag, std::nullopt);
        clock.advance(100'000);
        EXPECT_EQ(setting("tag", "-"), c.tagAfter);
        EXPECT_EQ(setting("node", "-"), c.nodeAfter);
        EXPECT_EQ(!fake.fetched.isEmpty(), c.change) << "a change switches the running tunnel";
        model->dispose();
    }
}

TEST_F(Choice, ChooseNodeAndCountry)
{
    AppModel &m = make();
    m.goTo(Screen::regions, Screen::center);
    detach(m.chooseNode("a"), "test");
    EXPECT_EQ(m.screen, Screen::center) << "back where the regions screen was opened from";
    EXPECT_EQ(setting("node", ""), "a");
    detach(m.chooseCountry("jp"), "test");
    EXPECT_EQ(setting("node", ""), "country:JP");
    // A country choice lands on the main screen, although the regions screen was opened from the
    // account centre.
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_FALSE(m.busy) << "nothing to switch while disconnected";
}

// The way the choice pages move: back from country returns to regions, back from regions to where
// regions was opened from, also after a country was looked at or an earlier visit came from elsewhere.
TEST_F(Choice, BackTargetsOfTheChoiceScreens)
{
    AppModel &m = make();
    const auto back = [&m](Screen of) { m.goTo(m.backOf(of)); }; // a page's back arrow
    // The centre is passed to goTo as the back target because openTags has just made tags the
    // current screen, which would otherwise be recorded.
    const auto fromCenter = [&m] { // the account centre's "出口位置" row
        m.goTo(Screen::center);
        m.openTags();
        m.goTo(Screen::regions, Screen::center);
    };

    fromCenter();
    // The second round would fail if the first visit to a country had changed the target of the
    // regions screen.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m.openCountry("jp"); // "•••"
        EXPECT_EQ(m.screen, Screen::country);
        m.goTo(Screen::regions); // the country page's back arrow
        EXPECT_EQ(m.screen, Screen::regions);
        EXPECT_EQ(m.backOf(Screen::regions), Screen::center);
    }
    back(Screen::regions);
    EXPECT_EQ(m.screen, Screen::center);

    fromCenter();
    m.openCountry("jp");
    m.goTo(Screen::regions);
    detach(m.chooseNode("auto"), "test");
    EXPECT_EQ(m.screen, Screen::center) << "choosing lands where regions was opened from";

    // the main screen's tag row after an earlier visit from the account centre
    m.goTo(Screen::main);
    // The regions screen still has the account centre as its target from the earlier visit.
    // Picking a tag from here must replace it with main, or the back arrow would lead somewhere
    // this visit never passed.
    m.openTags();
    EXPECT_EQ(m.backOf(Screen::tags), Screen::main);
    detach(m.pickTag("netflix"), "test");
    EXPECT_EQ(m.screen, Screen::regions);
    back(Screen::regions);
    EXPECT_EQ(m.screen, Screen::main);
}

TEST_F(Choice, GroupCountries)
{
    const QList<Node> list = {makeNode("j1", "jp", {}, "日本"), makeNode("u1", "US", {}, "美国"), makeNode("j2", "JP", {}, "Japan")};
    // Codes are compared in capitals, so "jp" and "JP" fall into one group. Countries come in the
    // order of their first node, and nodes keep their order within each.
    const QList<Country> got = AppModel::groupCountries(list);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].code, "JP");
    EXPECT_EQ(got[0].name, "日本") << "the first node names the country";
    EXPECT_EQ(got[0].nodes.size(), 2);
    EXPECT_EQ(got[0].nodes[1].id, "j2");
    EXPECT_EQ(got[1].code, "US");
    EXPECT_EQ(got[1].nodes.size(), 1);
    EXPECT_TRUE(AppModel::groupCountries({}).isEmpty());

    // the model's countries are those of the tag's nodes
    saveSetting("tag", "netflix");
    AppModel &m = make();
    const QList<Country> tagged = m.countries();
    ASSERT_EQ(tagged.size(), 1);
    // Node c is in Japan too but lacks the netflix tag, so the group holds a alone.
    EXPECT_EQ(tagged[0].nodes.size(), 1);
}

TEST_F(Choice, PingNodes)
{
    fake.nodes = {makeNode("a"), makeNode("b"), makeNode("c"), makeNode("none")};
    fake.nodes[0].host = "a.example";
    fake.nodes[1].host = "b.example";
    fake.nodes[2].host = "c.example";
    // Each entry is the delay in ms and the result, where no value means a failed probe. The
    // answers arrive in the order b, c, a.
    fake.latencies = {{"a.example", {300, 41.5}}, {"b.example", {100, std::nullopt}}, {"c.example", {200, 12.0}}};
    AppModel &m = make();
    // A value from an earlier run, which the new run must clear before its first answer comes in.
    m.latency.insert("stale", 1);
    m.pingNodes();
    EXPECT_TRUE(m.latency.isEmpty());
    const int before = notified;
    clock.advance(150);
    // At 150 ms only b, due at 100, has answered.
    EXPECT_EQ(m.probed, QSet<QString>{"b"}) << "a failed probe counts as probed";
    EXPECT_TRUE(m.latency.isEmpty());
    clock.advance(1000);
    EXPECT_EQ(m.probed, (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(m.latency, (QMap<QString, double>{{"a", 41.5}, {"c", 12.0}}));
    EXPECT_EQ(notified - before, 3) << "each answer shows";
    EXPECT_FALSE(fake.probedHosts.contains("")) << "a node without a host is never probed";
}

TEST_F(Choice, LateAnswersOfAnOlderRunAreIgnored)
{
    fake.nodes = {makeNode("a")};
    fake.nodes[0].host = "a.example";
    fake.latencies = {{"a.example", {1000, 99.0}}};
    AppModel &m = make();
    m.pingNodes();
    clock.advance(500);
    fake.latencies = {{"a.example", {1000, 20.0}}};
    // The first answer is due at 1000 ms and the second at 1500. At 1100 the older one has come in
    // and must be dropped, although it is for the same node; at 2100 the newer value of 20 stands.
    m.pingNodes(); // a second run while the first one's probe still runs
    clock.advance(600);
    EXPECT_TRUE(m.probed.isEmpty()) << "the first run's answer does not land";
    EXPECT_TRUE(m.latency.isEmpty());
    clock.advance(1000);
    EXPECT_EQ(m.latency.value("a"), 20.0);
}

TEST_F(Choice, ParallelProbesAreCapped)
{
    fake.nodes.clear();
    for (int i = 0; i < 30; ++i) {
        Node n = makeNode(QString("n%1").arg(i));
        n.host = QString("h%1.example").arg(i);
        fake.latencies.insert(n.host, {1000, double(i)});
        fake.nodes << n;
    }
    AppModel &m = make();
    m.pingNodes();
    // With 8 at a time, 30 probes of 1 second need 4 rounds, so 10 seconds is enough for all of
    // them.
    clock.advance(10'000);
    EXPECT_EQ(m.probed.size(), 30);
    EXPECT_LE(fake.mostProbesInFlight, 8);
    EXPECT_GT(fake.mostProbesInFlight, 1) << "probes still run side by side";
}

// The cached list is shown first, then replaced by the fetched one, and the probes run on the new
// nodes: z is known only after the fetch, yet it gets a latency.
TEST_F(Choice, OpenTagsRefreshesTheCatalogue)
{
    AppModel &m = make();
    Node fresh = makeNode("z", "DE");
    fresh.host = "z.example";
    fake.nodes = {makeNode("a")};
    fake.arriving = QList<Node>{fresh};
    fake.catalogFetches.clear();
    fake.signalRefreshes = 0;
    fake.latencies = {{"z.example", {50, 7.0}}};
    m.openTags();
    EXPECT_EQ(m.screen, Screen::tags);
    EXPECT_EQ(m.backOf(Screen::tags), Screen::main) << "no back target is recorded";
    clock.advance(100);
    EXPECT_EQ(fake.catalogFetches.size(), 1);
    EXPECT_EQ(fake.signalRefreshes, 1);
    ASSERT_EQ(m.nodes.size(), 1);
    EXPECT_EQ(m.nodes[0].id, "z");
    EXPECT_EQ(m.latency.value("z"), 7.0);

    // a failed refresh keeps the cached lists and is logged
    fake.arriving.reset();
    fake.catalogOutcomes = {false};
    fake.nodes = {fresh, makeNode("y")};
    m.openTags();
    clock.advance(100);
    // The cache was changed to two nodes just before the screen opened, so 2 shows that opening
    // reads it again even when the fetch then fails.
    EXPECT_EQ(m.nodes.size(), 2) << "the lists read when the screen opened";
    EXPECT_EQ(logged("catalog").size(), 1) << "the failure is logged";
}

} // namespace
