// The catalogue refresh against the test service: which requests it makes, what it writes, and the
// signals merged into the nodes.
#include "core/engine/catalog.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/service/remote.h"
#include "core/platform/scheduler.h"
#include "core/account/session.h"
#include "endpoints/endpoints.h"
#include "requests.h"

using namespace kestro;
using namespace kestro::test;
using testsvc::Answer;

namespace {

// Method and path together are the key under which the test service counts requests and takes
// prepared answers. The query is not part of it and is checked separately.
const QString kTags = QStringLiteral("GET /api/v1/tags");
const QString kNodes = QStringLiteral("GET /api/v1/nodes");
const QString kSignal = QStringLiteral("GET /api/v1/signal");

// Signs a device in and stores its token before each test, so that the nodes request can carry it.
// The counters keep growing during a test, so later steps compare differences, not totals.
class CatalogRefreshTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        saveToken(testsvc::signInDevice(svc));
    }
    int tags() { return svc.count(kTags); }
    int nodes() { return svc.count(kNodes); }
    StubEnv stubs; // the token is stored protected
};

TEST_F(CatalogRefreshTest, RefreshDecisionsCountedInRequests)
{
    run(Catalog::refresh());
    EXPECT_EQ(tags(), 1);
    EXPECT_EQ(nodes(), 1);
    EXPECT_EQ(svc.requests(kNodes)[0].query, "v=2");
    EXPECT_TRUE(svc.requests(kNodes)[0].hasBearer());
    EXPECT_FALSE(svc.requests(kTags)[0].hasBearer());
    const QList<Node> list = Catalog::nodes();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[2].id, "sg 2");
    EXPECT_EQ(list[2].code, "SG");
    EXPECT_EQ(Catalog::tags().size(), 2);
    EXPECT_EQ(Catalog::tags()[0].domains, (QStringList{"video.example", "tv.example"}));
    EXPECT_EQ(readData("tags-build"), "61.2");
    EXPECT_EQ(Catalog::rttSteps(), (QList<double>{60, 120, 200, 280}));
    EXPECT_GT(setting("catalog-at", qint64(0)), 0);
    EXPECT_GT(setting("tags-at", qint64(0)), 0);

    // The steps share one data directory and run in order: each starts from the state that the
    // refresh before it left. That is why a single change is enough to show what triggers a
    // request.
    struct Step {
        const char *what;
        std::function<void()> change;
        bool force;
        int tags, nodes; // requests made by this refresh
    } steps[] = {
        {"everything fresh", [] {}, false, 0, 0},
        {"force", [] {}, true, 1, 1},
        {"another tag format", [] { writeData("tags-build", "61.1"); }, false, 1, 1},
        {"old tags", [] { saveSetting("tags-at", qint64(1)); }, false, 1, 1},
        {"empty tag list", [] { writeData("tags.json", "[]"); }, false, 1, 1},
        {"old nodes only", [] { saveSetting("catalog-at", qint64(1)); }, false, 0, 1},
        {"empty node list", [] { writeData("nodes.json", "[]"); }, false, 0, 1},
        {"catalogue age from the remote tunable",
         [] {
             // One minute is 60,000 ms. Moving the stored time back by 61,000 ms makes the nodes
             // just too old, while the tags have an age limit of their own and stay.
             Remote::replace({{"tunables", {{"catalog_max_age_min", 1}}}});
             saveSetting("catalog-at", setting("catalog-at", qint64(0)) - 61'000);
         },
         false, 0, 1},
        {"a tunable out of range gives the default age",
         [] {
             // The same shift of 61 seconds causes no request now, because 2000 is rejected and
             // the default age is longer than that.
             Remote::replace({{"tunables", {{"catalog_max_age_min", 2000}}}});
             saveSetting("catalog-at", setting("catalog-at", qint64(0)) - 61'000);
         },
         false, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const int t = tags(), n = nodes();
        s.change();
        run(Catalog::refresh(s.force));
        EXPECT_EQ(tags() - t, s.tags);
        EXPECT_EQ(nodes() - n, s.nodes);
    }
}

TEST_F(CatalogRefreshTest, FailedRequestsWriteNothing)
{
    // Content that the service would not send, so an overwrite by any refresh below would show.
    put("nodes.json", "[{\"id\":\"keep\"}]");
    svc.answer(kTags, Answer::refuse("维护中"));
    EXPECT_EQ(failure<RYError>(Catalog::refresh(true)), "维护中");
    EXPECT_EQ(nodes(), 0) << "the nodes are asked for only after the tags";
    EXPECT_EQ(get("nodes.json"), "[{\"id\":\"keep\"}]");

    svc.clearAnswer(kTags);
    // The tags are answered normally this time and only the nodes fail, which is the case where a
    // half-finished refresh could leave new tags beside old nodes.
    svc.answer(kNodes, Answer::drop());
    EXPECT_EQ(failure<RYError>(Catalog::refresh(true)), "无法连接到服务器。");
    EXPECT_FALSE(exists("tags.json")) << "the tags answer is written only when both came";
    EXPECT_EQ(setting("catalog-at", qint64(0)), 0);

    svc.clearAnswer(kNodes);
    saveToken("unknown");
    EXPECT_EQ(failure<RYError>(Catalog::refresh(true)), "请重新登录。");
}

TEST_F(CatalogRefreshTest, AnswersWithoutTheirListsLeaveTheFiles)
{
    put("nodes.json", "[{\"id\":\"keep\"}]");
    // The answer carries signal steps but no node list. Each part is handled on its own: the steps
    // are stored, while the old list and its time stay.
    svc.answer(kNodes, Answer::ok({{"signal", {{"rtt_steps_ms", {1, 2, 3, 4}}}}}));
    run(Catalog::refresh(true));
    EXPECT_EQ(get("nodes.json"), "[{\"id\":\"keep\"}]");
    EXPECT_EQ(setting("catalog-at", qint64(0)), 0) << "no node list, no time";
    EXPECT_EQ(Catalog::rttSteps(), (QList<double>{1, 2, 3, 4}));
    EXPECT_TRUE(exists("tags.json"));
}

TEST_F(CatalogRefreshTest, FreshSignalsMergeIntoTheNodesStaleOnesDoNot)
{
    // The nodes have to be there first, since signals only add to the stored list.
    run(Catalog::refresh());
    run(Catalog::refreshSignals());
    EXPECT_FALSE(svc.requests(kSignal)[0].hasBearer());
    EXPECT_GT(setting("signals-at", qint64(0)), 0);
    QList<Node> list = Catalog::nodes();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].bars, 5);
    EXPECT_EQ(list[0].load, 0.1);
    EXPECT_FALSE(list[0].signal) << "the signal entry replaces all four fields";
    EXPECT_TRUE(list[1].hot);
    EXPECT_FALSE(list[1].load);
    EXPECT_EQ(list[2].bars, 2) << "no signal entry: the node's own values";

    // Older than the signal age (10 minutes by default): the nodes carry their own values again.
    saveSetting("signals-at", Scheduler::instance().wallNow() - 11 * 60'000);
    // The signals are now 11 minutes old against a limit of 10. The node's own values come back,
    // so merging did not overwrite them in the stored list.
    list = Catalog::nodes();
    EXPECT_EQ(list[0].bars, 4);
    EXPECT_EQ(list[0].signal, 2);
    EXPECT_FALSE(list[1].hot);
    EXPECT_EQ(list[1].load, 0.2);
    // With a limit of 30 minutes the same signals count again without a new request: age only
    // hides them and does not delete them.
    Remote::replace({{"tunables", {{"signal_max_age_min", 30}}}});
    EXPECT_EQ(Catalog::nodes()[0].bars, 5) << "a longer age from the remote tunable";
}

TEST_F(CatalogRefreshTest, SignalFailuresAreSwallowed)
{
    // One good refresh first gives a file and a time to compare with. An unreadable body, a
    // refusal and a dropped connection must then leave both as they are.
    run(Catalog::refreshSignals());
    const QByteArray before = get("signals.json");
    const qint64 at = setting("signals-at", qint64(0));
    for (const Answer &a : {Answer::text("not json"), Answer::refuse("忙"), Answer::drop()}) {
        svc.answer(kSignal, a);
        run(Catalog::refreshSignals());
        EXPECT_EQ(get("signals.json"), before);
        EXPECT_EQ(setting("signals-at", qint64(0)), at);
    }
    // Both fields are present but unusable. A text in place of the list leaves the signals alone,
    // and the null leaves the steps stored by the first refresh.
    svc.answer(kSignal, Answer::ok({{"signals", "no list"}, {"signal", nullptr}}));
    run(Catalog::refreshSignals());
    EXPECT_EQ(get("signals.json"), before);
    EXPECT_TRUE(exists("signal.json"));
    EXPECT_EQ(Catalog::rttSteps(), (QList<double>{60, 120, 200, 280}));
}

} // namespace
