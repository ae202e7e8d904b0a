// The client probe: the rtt rule, the target, the pending file and the report.
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/engine/probe.h"
#include "core/platform/scheduler.h"
#include "support/fixtures.h"
#include "support/service.h"

#include <QDateTime>
#include <QTcpServer>

using namespace kestro;
using namespace kestro::test;

namespace {

// The expected values are the middle sample in sorted order, rounded and held between 1 and 20000.
// Of 12.9, 25.5 and 40.2 that is 25.5, so 26; of two samples the upper one counts, so 10.0 and
// 30.4 give 30 and not their mean.
TEST(ClientProbeRtt, MedianRule)
{
    EXPECT_EQ(ClientProbe::rttOf({40.2, 12.9, 25.5}), Json(26));
    EXPECT_EQ(ClientProbe::rttOf({0.3, 0.3, 0.3}), Json(1));
    EXPECT_EQ(ClientProbe::rttOf({10.0, 30.4}), Json(30));
    EXPECT_EQ(ClientProbe::rttOf({7.5}), Json(8));
    EXPECT_EQ(ClientProbe::rttOf({99999.0}), Json(20000));
    // Null stands for no answer at all, which keeps it apart from the lowest result, 1.
    EXPECT_TRUE(ClientProbe::rttOf({}).is_null());
}

TEST(ClientProbeTarget, FirstP1ElseFirst)
{
    EXPECT_EQ(ClientProbe::target(R"({"outbounds":[{"tag":"direct"},{"tag":"p2","server":"a","server_port":1},{"tag":"p1","server":"b","server_port":2}]})"),
        (QPair<QString, int>{"b", 2}));
    EXPECT_EQ(ClientProbe::target(R"({"outbounds":[{"tag":"p2","server":"a","server_port":1},{"tag":"p3","server":"c","server_port":3}]})"),
        (QPair<QString, int>{"a", 1}));
    // A port given as a text is not converted; the line gives no target.
    EXPECT_EQ(ClientProbe::target(R"({"outbounds":[{"tag":"p1","server":"a","server_port":"1"}]})"), std::nullopt);
    EXPECT_EQ(ClientProbe::target("not json"), std::nullopt);
}

class ClientProbeFile : public DataDirTest {
protected:
    void runConfig(int port)
    {
        put(QStringLiteral("kestro-run.json"),
            QByteArray(R"({"outbounds":[{"tag":"p1","server":"127.0.0.1","server_port":)") + QByteArray::number(port) + "}]}");
    }
};

// The first 21 nodes exceed the limit by one and push out node0. Measuring node5 again replaces
// its entry and moves it to the end, so the list still begins with node1; a second entry for node5
// would have pushed node1 out as well.
TEST_F(ClientProbeFile, MeasureKeepsOnePerNodeAndTheNewestTwenty)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    writeData(QString::fromLatin1(kTemplateFile), QStringLiteral("{}"));
    runConfig(server.serverPort());
    for (int i = 0; i < 21; ++i) {
        // The result is stored under the node named in this file when measuring, so one server can
        // stand for all the nodes.
        writeData(QString::fromLatin1(kTemplateNodeFile), QStringLiteral("node%1").arg(i));
        run(ClientProbe::measure(file(QStringLiteral("kestro-run.json"))));
    }
    writeData(QString::fromLatin1(kTemplateNodeFile), QStringLiteral("node5"));
    run(ClientProbe::measure(file(QStringLiteral("kestro-run.json"))));
    const Json list = ClientProbe::pending();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0]["node_id"], "node1"); // node0 was pushed out by the 21st
    EXPECT_EQ(list[19]["node_id"], "node5");
    EXPECT_EQ(list[19]["answered"], 3);
    EXPECT_GE(list[19]["rtt_ms"].get<int>(), 1);
    EXPECT_EQ(list[19].size(), 5u);

    // A refusing server: nothing answered, still stored.
    const int closed = server.serverPort();
    server.close();
    runConfig(closed);
    run(ClientProbe::measure(file(QStringLiteral("kestro-run.json"))));
    const Json after = ClientProbe::pending();
    EXPECT_EQ(after.back()["answered"], 0);
    EXPECT_TRUE(after.back()["rtt_ms"].is_null());
}

TEST_F(ClientProbeFile, ReportSendsRecentResultsOnlyWhenDownAndIdle)
{
    // A fixed clock makes the ages exact: the entry n is one second old, while old dates from the
    // first millisecond of 1970.
    VirtualScheduler clock(1'800'000'000'000LL);
    ScopedScheduler use(clock);
    writeData(QString::fromLatin1(kTemplateFile), QStringLiteral("{}"));
    put(QString::fromLatin1(kProbeFile),
        R"([{"node_id":"old","tries":3,"answered":1,"rtt_ms":5,"at":1},{"node_id":"n","tries":3,"answered":3,"rtt_ms":9,"at":1799999999000}])");
    QList<QList<QPair<QString, QString>>> sent;
    bool accept = false;
    // The sender captures this test's variables by reference and stays set between calls, so it is
    // cleared at the end; left in place it would refer to variables that are gone.
    ClientProbe::setPoster([&](QString path, QList<QPair<QString, QString>> form) -> QCoro::Task<bool> {
        EXPECT_EQ(path, QStringLiteral("/api/v1/probe/report"));
        sent << form;
        co_return accept;
    });
    // Either condition alone holds the report back: here the second argument is true, next the
    // callback returns false. A request goes out only once both are the other way round.
    run(ClientProbe::report([] { return true; }, true));
    EXPECT_TRUE(sent.isEmpty());
    run(ClientProbe::report([] { return false; }, false));
    EXPECT_TRUE(sent.isEmpty());
    run(ClientProbe::report([] { return true; }, false));
    ASSERT_EQ(sent.size(), 1);
    // The entry old is filtered out, and at stays behind: the service gets the other four fields.
    EXPECT_EQ(sent[0][0].second, QStringLiteral(R"([{"node_id":"n","tries":3,"answered":3,"rtt_ms":9}])"));
    EXPECT_EQ(sent[0][1], (QPair<QString, QString>{"channel", "direct"}));
    EXPECT_TRUE(exists(QString::fromLatin1(kProbeFile))); // refused: kept
    accept = true;
    run(ClientProbe::report([] { return true; }, false));
    EXPECT_FALSE(exists(QString::fromLatin1(kProbeFile)));
    // Nothing recent: the file goes without a request.
    put(QString::fromLatin1(kProbeFile), R"([{"node_id":"old","at":5}])");
    run(ClientProbe::report([] { return true; }, false));
    EXPECT_FALSE(exists(QString::fromLatin1(kProbeFile)));
    EXPECT_EQ(sent.size(), 2);
    ClientProbe::setPoster({});
}

// Without a test sender the report goes to the service: a POST with the sign-in token and the two
// fields; a refusal or an unreachable service keeps the file.
class ClientProbeService : public ServiceTest {};

TEST_F(ClientProbeService, ReportReachesTheServiceAndARefusalKeepsTheFile)
{
    writeData(QString::fromLatin1(kTemplateFile), QStringLiteral("{}"));
    writeData(QStringLiteral("token"), QStringLiteral("tok-7"));
    // This test sets no virtual clock, so the entry carries the real time to count as recent.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray pending = QStringLiteral(R"([{"node_id":"n1","tries":3,"answered":2,"rtt_ms":31,"at":%1}])").arg(now).toUtf8();
    const QString key = QStringLiteral("POST /api/v1/probe/report");

    struct Case {
        const char *name;
        testsvc::Answer answer;
        bool kept;
    };
    const QList<Case> cases = {
        {"refused", testsvc::Answer::refuse(QStringLiteral("no")), true},
        {"not JSON", testsvc::Answer::text("<html>"), true},
        {"accepted", testsvc::Answer::ok(), false},
    };
    for (const Case &c : cases) {
        // The file is put back for each case because an accepted report removes it, and the log is
        // cleared so that the last request belongs to this case.
        put(QString::fromLatin1(kProbeFile), pending);
        svc.clearLog();
        svc.answer(key, c.answer);
        run(ClientProbe::report([] { return true; }, false));
        EXPECT_EQ(exists(QString::fromLatin1(kProbeFile)), c.kept) << c.name;
        // constLast() needs a non-empty list, so the test stops here if nothing was sent.
        ASSERT_FALSE(svc.requests().isEmpty()) << c.name;
        const testsvc::Request &r = svc.requests().constLast();
        EXPECT_EQ(r.key(), key) << c.name;
        EXPECT_EQ(r.bearer(), QStringLiteral("tok-7")) << c.name;
        EXPECT_EQ(r.field(QStringLiteral("results")), QStringLiteral(R"([{"node_id":"n1","tries":3,"answered":2,"rtt_ms":31}])"));
        EXPECT_EQ(r.field(QStringLiteral("channel")), QStringLiteral("direct"));
    }

    // No service at all: nothing is lost.
    put(QString::fromLatin1(kProbeFile), pending);
    Api::configure(configFor({refusingBase()}));
    run(ClientProbe::report([] { return true; }, false));
    // The file has to be the same byte for byte, so a failed attempt neither drops nor rewrites
    // entries.
    EXPECT_EQ(get(QString::fromLatin1(kProbeFile)), pending);
}

} // namespace
