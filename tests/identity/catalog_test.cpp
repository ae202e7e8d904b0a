/*
 * Checks how the catalogue reads its stored nodes, tags and signals, when it decides to fetch them
 * again, and how it times a TCP connection. Most tests write raw JSON with put or a time with
 * saveSetting, then compare what Catalog returns. The fixture installs a virtual scheduler, so
 * data grows old by advancing that clock or by storing another time, without real waiting. The
 * refresh decision is tested as a plain function of a state value, with neither files nor network,
 * while the latency tests use real sockets on the loopback address.
 */
#include "core/platform/async.h"
#include "core/engine/catalog.h"
#include "core/storage/datafiles.h"
#include "core/platform/scheduler.h"
#include "support/fixtures.h"
#include "support/service.h"

#include <QTcpServer>
#include <limits>

using namespace kestro;
using namespace kestro::test;

namespace {

class CatalogTest : public DataDirTest {
protected:
    VirtualScheduler clock;
    ScopedScheduler use{clock};
};

TEST_F(CatalogTest, EmptyOrBrokenNodeListGivesBuiltInNode)
{
    // The null entry stands for a missing file and has to come first, because the later entries
    // leave a file behind.
    for (const QByteArray &content : {QByteArray(), QByteArray("[]"), QByteArray("{}"), QByteArray("[1,\"x\"]"),
                                      QByteArray("garbage")}) {
        SCOPED_TRACE(content.toStdString());
        if (!content.isNull())
            put("nodes.json", content);
        const QList<Node> nodes = Catalog::nodes();
        ASSERT_EQ(nodes.size(), 1);
        EXPECT_EQ(nodes[0].id, "la");
        EXPECT_EQ(nodes[0].code, "US");
        EXPECT_EQ(nodes[0].name, "洛杉矶-VIP101");
        EXPECT_TRUE(nodes[0].tags.isEmpty());
        EXPECT_FALSE(nodes[0].load || nodes[0].signal || nodes[0].bars || nodes[0].hot);
    }
    EXPECT_TRUE(Catalog::tags().isEmpty()) << "there is no built-in tag";
}

TEST_F(CatalogTest, NodeAndTagFieldsAreReadAsTextAndBadNumbersReadAsNone)
{
    put("nodes.json", R"([{"id":7,"name":"东京","country":"日本","code":"jp","continent":"亚洲","host":"h.example",
        "tags":["a",3,null],"load":0.5,"signal":2.9,"bars":"5","hot":"true","extra":1},
        {"id":null,"tags":"notalist","load":null,"hot":true}])");
    const QList<Node> nodes = Catalog::nodes();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].id, "7");
    EXPECT_EQ(nodes[0].code, "jp");
    EXPECT_EQ(nodes[0].tags, (QStringList{"a", "3", ""}));
    EXPECT_EQ(nodes[0].load, 0.5);
    // The fraction is cut off: 2.9 gives 2, not 3.
    EXPECT_EQ(nodes[0].signal, 2);
    EXPECT_FALSE(nodes[0].bars) << "a text is not a number";
    EXPECT_FALSE(nodes[0].hot) << "only the JSON value true";
    EXPECT_EQ(nodes[1].id, "");
    EXPECT_TRUE(nodes[1].tags.isEmpty());
    EXPECT_TRUE(nodes[1].hot);

    put("tags.json", R"([{"id":"stream","name":"流媒体","domains":["a.com",1],"icon":"tv","color":"#fff","category":"影音"},
        "skip", {"id":2}])");
    const QList<Tag> tags = Catalog::tags();
    // The text between the two objects is dropped without affecting its neighbours, so three
    // entries give two tags.
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0].domains, (QStringList{"a.com", "1"}));
    EXPECT_EQ(tags[0].category, "影音");
    EXPECT_EQ(tags[1].id, "2");
    EXPECT_TRUE(tags[1].domains.isEmpty());
}

TEST_F(CatalogTest, FreshSignalsReplaceAllFourSignalFieldsStaleOnesAreIgnored)
{
    put("nodes.json", R"([{"id":"a","load":0.9,"signal":1,"bars":2,"hot":true,"name":"A"},
                          {"id":"b","load":0.1,"bars":5}])");
    // Holds two entries for "a" and one for "zz", which is not a known node. The unknown id must
    // not add a node, so the list keeps its size of two.
    put("signals.json", R"([{"id":"a","bars":4},{"id":"a","load":0.3,"name":"A2"},{"id":"zz","bars":1}])");
    saveSetting("signals-at", clock.wallNow());

    QList<Node> nodes = Catalog::nodes();
    ASSERT_EQ(nodes.size(), 2);
    // The later entry for "a" wins whole; what it lacks becomes none.
    EXPECT_EQ(nodes[0].load, 0.3);
    EXPECT_FALSE(nodes[0].bars);
    EXPECT_FALSE(nodes[0].signal);
    EXPECT_FALSE(nodes[0].hot);
    EXPECT_EQ(nodes[0].name, "A2");
    EXPECT_EQ(nodes[1].bars, 5) << "no signal entry: own values";

    // With the lowest value a plain subtraction from the current time would overflow, so this also
    // covers the range check. The second value is one minute ahead of the clock.
    for (const qint64 at : {std::numeric_limits<qint64>::min(), clock.wallNow() + 60'000}) {
        saveSetting("signals-at", at);
        EXPECT_TRUE(Catalog::nodeSignals().isEmpty()) << at << ": out of range or ahead counts as old";
    }
    saveSetting("signals-at", clock.wallNow());
    // One millisecond past the limit is enough to make the signals stale.
    clock.advance(Catalog::signalMaxAge() + 1);
    EXPECT_TRUE(Catalog::nodeSignals().isEmpty());
    nodes = Catalog::nodes();
    EXPECT_EQ(nodes[0].load, 0.9);
    EXPECT_EQ(nodes[0].bars, 2);
    EXPECT_TRUE(nodes[0].hot);
}

// The list is taken whole or not at all: a fifth number is not cut off, and one text among the
// numbers discards the other three as well.
TEST_F(CatalogTest, RttStepsNeedExactlyFourNumbers)
{
    const QList<double> defaults{80, 150, 220, 300};
    EXPECT_EQ(Catalog::rttSteps(), defaults) << "missing file";
    struct Case {
        const char *json;
        QList<double> want;
    } cases[] = {
        {R"({"rtt_steps_ms":[50,100.5,200,400]})", {50, 100.5, 200, 400}},
        {R"({"rtt_steps_ms":[50,100,200]})", defaults},
        {R"({"rtt_steps_ms":[50,100,200,400,500]})", defaults},
        {R"({"rtt_steps_ms":[50,"100",200,400]})", defaults},
        {R"({"rtt_steps_ms":null})", defaults},
        {R"([50,100,200,400])", defaults},
        {R"(not json)", defaults},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        put("signal.json", c.json);
        EXPECT_EQ(Catalog::rttSteps(), c.want);
    }
}

TEST_F(CatalogTest, RefreshPlanTable)
{
    const qint64 min = 60000;
    // The current time is minute 100 and both stored times are minute 99, so everything is one
    // minute old. The limits are 1440 minutes for the tags and 30 for the nodes.
    Catalog::CatalogState fresh{100 * min, 99 * min, 99 * min, "61.2", true, true, 1440 * min, 30 * min};
    struct Case {
        const char *what;
        Catalog::CatalogState state;
        bool force;
        bool tags, nodes;
    };
    // Changes a copy of the fresh state, so each case differs from it only in what its lambda
    // sets.
    auto with = [&](auto change) {
        Catalog::CatalogState s = fresh;
        change(s);
        return s;
    };
    // Whatever calls for the tags also calls for the nodes, but not the other way round. An age
    // equal to the limit is already too old: a catalogue time of 100 - 30 = minute 70 leads to a
    // request.
    const Case cases[] = {
        {"all fresh", fresh, false, false, false},
        {"forced", fresh, true, true, true},
        {"old tags build", with([](auto &s) { s.tagsBuild = "61.1"; }), false, true, true},
        {"no tags", with([](auto &s) { s.tagsPresent = false; }), false, true, true},
        {"tags too old", with([&](auto &s) { s.tagsAt = s.now - 1440 * min; }), false, true, true},
        {"catalog too old", with([&](auto &s) { s.catalogAt = s.now - 30 * min; }), false, false, true},
        {"no nodes", with([](auto &s) { s.nodesPresent = false; }), false, false, true},
        // Stored times are outside input: one in the future or out of range counts as long ago.
        {"tags time lowest", with([](auto &s) { s.tagsAt = std::numeric_limits<qint64>::min(); }), false, true, true},
        {"catalog time lowest", with([](auto &s) { s.catalogAt = std::numeric_limits<qint64>::min(); }), false, false,
         true},
        {"tags time in 2100", with([](auto &s) { s.tagsAt = 4'102'444'800'000; }), false, true, true},
        {"catalog time a minute ahead", with([&](auto &s) { s.catalogAt = s.now + min; }), false, false, true},
        {"catalog time highest", with([](auto &s) { s.catalogAt = std::numeric_limits<qint64>::max(); }), false, false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = Catalog::planRefresh(c.state, c.force);
        EXPECT_EQ(plan.requestTags, c.tags);
        EXPECT_EQ(plan.requestNodes, c.nodes);
    }
}

TEST_F(CatalogTest, TcpLatencyMeasuresLoopbackAndGivesNoneWhenRefused)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto rtt = run(Catalog::tcpLatency("127.0.0.1", server.serverPort(), 2000));
    ASSERT_TRUE(rtt.has_value());
    EXPECT_GE(*rtt, 0.0);
    EXPECT_LT(*rtt, 2000.0);

    // Read before close(), since a server that no longer listens reports port 0. Nothing listens
    // there afterwards, so the connection is refused.
    const quint16 port = server.serverPort();
    server.close();
    EXPECT_FALSE(run(Catalog::tcpLatency("127.0.0.1", port, 2000)).has_value());
    EXPECT_FALSE(run(Catalog::tcpLatency("", 443, 2000)).has_value());
}

// A probe as the node list starts them: left to finish on its own, its result kept by whoever
// started it. The probe ends inside the socket's own signal, and the socket must outlive that.
QCoro::Task<> probeInto(QString host, quint16 port, std::shared_ptr<QList<std::optional<double>>> out)
{
    // The parameters are taken by value, so the coroutine keeps its own host and its share of the
    // list after the caller has gone on.
    auto task = Catalog::tcpLatency(std::move(host), port, 2000);
    const std::optional<double> rtt = co_await std::move(task);
    out->append(rtt);
}

TEST_F(CatalogTest, ProbesLeftToRunOnTheirOwnEndCleanly)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));
    // Opened and closed again only to get a port number on which nothing listens.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const quint16 refused = gone.serverPort();
    gone.close();

    // Shared with the probes, so the list outlives the test body if the wait below fails while
    // some of them are still running.
    auto results = std::make_shared<QList<std::optional<double>>>();
    for (int i = 0; i < 4; ++i) {
        detach(probeInto("127.0.0.1", open.serverPort(), results), "probe");
        detach(probeInto("127.0.0.1", refused, results), "probe");
    }
    // Refused probes add an empty entry, so eight entries mean that all have ended. Exactly the
    // four to the open port carry a time.
    ASSERT_TRUE(pumpUntil([&] { return results->size() == 8; }));
    EXPECT_EQ(std::count_if(results->begin(), results->end(), [](const auto &r) { return r.has_value(); }), 4);
    // Sockets handed back to the event loop are gone once it has turned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
