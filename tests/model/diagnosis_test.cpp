// The network diagnosis: its steps, limits and run counter against scripted probes in virtual
// time, the report text, the template's server addresses and the HTTP date.
#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "model/diagnosis.h"
#include "scripted_services.h"

using namespace kestro;
using namespace kestro::test;

namespace {

// QString copies of the built-in probe addresses, since the scripted replies are keyed by QString
// and the tests compare against the same keys.
const QString kDomestic = QString::fromLatin1(kDomesticProbe);
const QString kForeignSite = QString::fromLatin1(kForeignSiteProbe);
const QString kForeignIp = QString::fromLatin1(kForeignIpProbe);
const QString kVersion = "/api/v1/version";
const QString kAccount = "/api/v1/account";
const QString kReport = "/api/v1/diag/report";

const char *const kTemplate = R"({"outbounds": [
  {"type": "vless", "tag": "p1", "server": "a.example.net", "server_port": 443},
  {"type": "hysteria2", "tag": "p2", "server": "b.example.net", "server_port": 8443}]})";

// The step states in short form: the text for a state starts with "ReportState.", which is cut
// off, so "ReportState.ok" becomes "ok".
QStringList states(const AppModel &m)
{
    QStringList out;
    for (const ReportStep &s : m.reportSteps)
        out << reportStateText(s.state).mid(QStringLiteral("ReportState.").size());
    return out;
}

// The baseline is a network on which the ten steps pass, so a test breaks one thing and sees what
// follows from it. Replies are scripted before the model is made.
class Diagnosis : public ScriptedModelTest {
protected:
    void SetUp() override
    {
        ScriptedModelTest::SetUp();
        // every step passes
        api.http[kDomestic] = {200};
        api.http[kForeignSite] = {204};
        // The server date equals the virtual wall clock, so the clock step sees no difference.
        api.date = QDateTime::fromMSecsSinceEpoch(clock.wallNow(), Qt::UTC);
        api.standing[kVersion] = Reply::ok({{"version", "61"}});
        api.standing[kAccount] = Reply::ok();
        api.standing[kReport] = Reply::ok();
        api.templateText = QString::fromUtf8(kTemplate);
        // Of the template's two servers only the first answers, which is enough for step 9.
        api.connects["a.example.net:443"] = 35.0;
    }
};

// The foreign site gives no answer and the foreign address gives 503, so both attempts of step 10
// fail. A failed step does not hold back the report, which carries it as "global":false.
TEST_F(Diagnosis, StepsRunInOrderAndTheRunReportsWhatPassed)
{
    saveSetting("mode", "smart");
    api.http[kForeignSite] = {std::nullopt};
    api.http[kForeignIp] = {503};
    AppModel &m = make();
    start(m.runReport());
    EXPECT_TRUE(m.reportRunning);
    clock.advance(1'000);
    EXPECT_FALSE(m.reportRunning);
    EXPECT_EQ(states(m), (QStringList{"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "fail"}));
    // The order shows how the steps probe: the domestic address is asked twice, by GET for the
    // local network and by HEAD for the clock. The foreign address is asked after the foreign site
    // failed.
    EXPECT_EQ(api.probed, (QStringList{"GET " + kDomestic, "DNS www.baidu.com", "HEAD " + kDomestic,
                                       "GET " + kForeignSite, "GET " + kForeignIp}));
    // The version request goes out without the sign-in, so the server step can pass for a
    // signed-out user. The account request carries it, because that is what its step tests.
    EXPECT_FALSE(api.sent(kVersion)[0].auth);
    EXPECT_TRUE(api.sent(kAccount)[0].auth);
    EXPECT_EQ(api.fetched, QStringList{"auto"});

    const auto reports = api.sent(kReport);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].keys(), (QStringList{"kind", "mode", "tunnel_up", "build", "channel", "steps"}));
    EXPECT_EQ(reports[0].field("kind"), "diag");
    EXPECT_EQ(reports[0].field("mode"), "smart");
    EXPECT_EQ(reports[0].field("tunnel_up"), "0");
    EXPECT_EQ(reports[0].field("build"), "61");
    EXPECT_EQ(reports[0].field("channel"), "direct");
    EXPECT_EQ(reports[0].field("steps"),
              R"({"local":true,"dns":true,"clock":true,"server":true,"account":true,"remote":true,"nodes":true,"config":true,"tunnel":true,"global":false})");
    EXPECT_TRUE(m.reportText.startsWith("Kestro Build 61 · 智能 · 未连接\n1/10 本地网络: 成功\n"));
    EXPECT_TRUE(m.reportText.endsWith("\n10/10 海外访问: 失败"));
}

// A fault fails its own step and leaves the other nine at ok. A refused template, for instance,
// fails step 8 while step 9 still finds its servers in the stored one.
TEST_F(Diagnosis, EachStepFailsOnItsOwnFault)
{
    struct Case {
        const char *name;
        // The clock is passed in because the date fault is relative to it: a server date 61 s back
        // means that the local clock is 61 s ahead.
        std::function<void(ScriptedServices &, VirtualScheduler &)> fault;
        int step; // 0-based
    };
    const Case cases[] = {
        {"local 404", [](ScriptedServices &s, VirtualScheduler &) { s.http[kDomestic] = {404}; }, 0},
        {"name does not resolve", [](ScriptedServices &s, VirtualScheduler &) { s.resolves = false; }, 1},
        {"no date", [](ScriptedServices &s, VirtualScheduler &) { s.date.reset(); }, 2},
        {"clock 61 s ahead",
         [](ScriptedServices &s, VirtualScheduler &c) { s.date = QDateTime::fromMSecsSinceEpoch(c.wallNow() - 61'000, Qt::UTC); }, 2},
        {"service refuses", [](ScriptedServices &s, VirtualScheduler &) { s.standing[kVersion] = Reply::fail("x"); }, 3},
        {"signed out", [](ScriptedServices &s, VirtualScheduler &) { s.standing[kAccount] = Reply::fail("请重新登录"); }, 4},
        {"empty catalogue", [](ScriptedServices &s, VirtualScheduler &) { s.nodes.clear(); }, 6},
        {"template refused", [](ScriptedServices &s, VirtualScheduler &) { s.onFetch = [](const QString &) { throw RYError("x"); }; }, 7},
        {"no server answers", [](ScriptedServices &s, VirtualScheduler &) { s.connects.clear(); }, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh services for each case, filled from the fixture's baseline, so a fault cannot
        // carry over into the next case.
        ScriptedServices services(clock);
        services.nodes = api.nodes;
        services.http = api.http;
        services.date = api.date;
        services.standing = api.standing;
        // the main-screen start's own requests
        for (const char *path : {"/api/v1/membership", "/api/v1/device/info", "/api/v1/diag/report"})
            if (!services.standing.contains(QString::fromLatin1(path)))
                services.standing.insert(QString::fromLatin1(path), Reply::ok());
        services.templateText = api.templateText;
        services.connects = api.connects;
        // Applied after the copying, which would otherwise overwrite the fault.
        c.fault(services, clock);
        AppModel m(services);
        start(m.runReport());
        clock.advance(1'000);
        QStringList expected(10, "ok");
        expected[c.step] = "fail";
        EXPECT_EQ(states(m), expected);
        m.dispose();
    }
}

// The version answer takes 20 s, but the step is given up at exactly 8 s and the run moves on
// without waiting. When the answer does come it must not turn the failed step back to ok.
TEST_F(Diagnosis, ASlowStepFailsAfter8SecondsAndTheRunGoesOn)
{
    api.standing[kVersion] = Reply::ok({}, 20'000);
    AppModel &m = make();
    start(m.runReport());
    clock.advance(7'999);
    EXPECT_EQ(m.reportSteps[3].state, ReportState::running);
    clock.advance(1);
    EXPECT_EQ(m.reportSteps[3].state, ReportState::fail);
    EXPECT_EQ(m.reportSteps[4].state, ReportState::ok) << "the next step ran at once";
    clock.advance(1'000);
    EXPECT_FALSE(m.reportRunning);
    EXPECT_EQ(api.sent(kReport).size(), 1);
    clock.advance(20'000); // the late answer changes nothing
    EXPECT_EQ(m.reportSteps[3].state, ReportState::fail);
}

// The run counter decides who may write. The first run waits in step 4 for an answer due at 5 s;
// the second starts at 1 s, raises the counter to 2 and finishes. When the first one wakes, the
// counter is no longer its own, so it ends without touching the steps and without a report.
TEST_F(Diagnosis, ASecondRunDuringTheFourthStepTakesOver)
{
    // Handed out in order: the slow answer goes to the first run, the failure to the second. 5 s
    // stays below the step limit of 8 s, so the first run ends its wait by the answer and not by
    // the limit.
    api.queued[kVersion] = {Reply::ok({}, 5'000), Reply::fail("down")};
    AppModel &m = make();
    start(m.runReport());
    clock.advance(1'000);
    ASSERT_EQ(m.reportSteps[3].state, ReportState::running);
    start(m.runReport());
    clock.advance(1'000);
    EXPECT_EQ(m.reportRun, 2);
    EXPECT_EQ(states(m), (QStringList{"ok", "ok", "ok", "fail", "ok", "ok", "ok", "ok", "ok", "ok"}));
    EXPECT_FALSE(m.reportRunning);
    clock.advance(10'000); // the first run's step 4 ends now and writes nothing
    EXPECT_EQ(m.reportSteps[3].state, ReportState::fail);
    EXPECT_FALSE(m.reportRunning);
    const auto reports = api.sent(kReport);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].field("steps").contains(R"("server":false)"));
    EXPECT_EQ(api.sent(kAccount).size(), 1) << "the first run stopped after its fourth step";
}

// A running tunnel is taken as proof for step 9, so it passes without a connection to a server.
// The report and the text's first line state that the tunnel was up.
TEST_F(Diagnosis, WithTheTunnelUpStep9DoesNotProbe)
{
    api.tunnel.running = true;
    AppModel &m = make();
    start(m.runReport());
    clock.advance(1'000);
    EXPECT_TRUE(m.reportTunnelUp);
    EXPECT_EQ(m.reportSteps[8].state, ReportState::ok);
    EXPECT_TRUE(api.connectTried.isEmpty());
    EXPECT_EQ(api.sent(kReport)[0].field("tunnel_up"), "1");
    EXPECT_TRUE(m.reportText.startsWith("Kestro Build 61 · 全局 · 已连接\n"));
}

// Eight servers are listed and only the sixth answers. The step therefore passes only if six are
// probed and one answer is enough, while h7 and h8 must stay untouched.
TEST_F(Diagnosis, Step9ProbesTheFirstSixServersAtOnceAndAnyAnswerPasses)
{
    QString text;
    // The comma after the last entry makes this invalid JSON. That does no harm, as the addresses
    // are found by their pattern in the text.
    for (int i = 1; i <= 8; ++i)
        text += QStringLiteral(R"({"server": "h%1.example.net", "server_port": 443},)").arg(i);
    api.templateText = "[" + text + "]";
    api.connects.clear();
    api.connects["h6.example.net:443"] = 80.0;
    AppModel &m = make();
    start(m.runReport());
    clock.advance(1'000);
    EXPECT_EQ(api.connectTried, (QStringList{"h1.example.net:443", "h2.example.net:443", "h3.example.net:443",
                                             "h4.example.net:443", "h5.example.net:443", "h6.example.net:443"}));
    EXPECT_EQ(m.reportSteps[8].state, ReportState::ok);
}

// With no stored template, step 8 fails without a fetch and step 9 has no servers to probe. The
// run then sends no report, though its other steps did run.
TEST_F(Diagnosis, WithoutATemplateNothingIsReported)
{
    api.templateStored = false;
    AppModel &m = make();
    start(m.runReport());
    clock.advance(1'000);
    EXPECT_EQ(m.reportSteps[7].state, ReportState::fail);
    EXPECT_EQ(m.reportSteps[8].state, ReportState::fail);
    EXPECT_TRUE(api.fetched.isEmpty());
    EXPECT_TRUE(api.sent(kReport).isEmpty());
}

TEST_F(Diagnosis, ProbeAddressesFromTheRemoteConfiguration)
{
    struct Case {
        Json value;
        QString expected;
    };
    const Case cases[] = {
        {"https://cn.example.com/", "https://cn.example.com/"},
        {"http://cn.example.com/", "http://cn.example.com/"},
        {"ftp://cn.example.com/", kDomestic},
        {"HTTPS://cn.example.com/", kDomestic},
        {Json::array({"https://cn.example.com/"}), kDomestic},
        {42, kDomestic},
        {nullptr, kDomestic},
    };
    // One model serves the whole table: the configuration is read at each call, so a changed value
    // takes effect without a restart.
    AppModel &m = make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.dump());
        api.probes = {{"domestic", c.value}};
        EXPECT_EQ(m.probeUrl("domestic", kDomestic), c.expected);
    }
    api.probes = Json::array();
    EXPECT_EQ(m.probeUrl("domestic", kDomestic), kDomestic);
}

TEST_F(Diagnosis, FreshReportText)
{
    const QString text = diagnosisText(diagnosisSteps(), false, false);
    const QStringList lines = text.split('\n');
    // One heading and ten steps. The assertion keeps the fixed indexes below within the list.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "Kestro Build 61 · 全局 · 未连接");
    EXPECT_EQ(lines[1], "1/10 本地网络: 等待中");
    EXPECT_EQ(lines[10], "10/10 海外访问: 等待中");
    for (const QString &line : lines.mid(1))
        EXPECT_TRUE(line.endsWith(": 等待中")) << line.toStdString();
}

// Addresses are read from the text by pattern, so fragments and templates with placeholders work
// too. A port belongs to a host if it follows in the same object and not too far away; it must be
// an unquoted number from 1 to 65535. Host and port together make an entry unique: a:1, a:1, a:2
// gives a:1 and a:2.
TEST(DiagnosisText, TemplateServerAddresses)
{
    using Servers = QList<QPair<QString, int>>;
    struct Case {
        const char *name;
        std::string text; // owned: one case builds its text
        Servers expected;
    };
    const Case cases[] = {
        {"two outbounds", kTemplate, {{"a.example.net", 443}, {"b.example.net", 8443}}},
        {"repeat once", R"({"server":"a","server_port":1} {"server":"a","server_port":1} {"server":"a","server_port":2})",
         {{"a", 1}, {"a", 2}}},
        {"spaces", R"("server" :  "a.example.net" , "x": 1, "server_port" : 443)", {{"a.example.net", 443}}},
        {"credentials in host", R"("server": "user@a.example.net", "server_port": 443)", {}},
        {"empty host", R"("server": "", "server_port": 443)", {}},
        {"port 0", R"("server": "a", "server_port": 0)", {}},
        {"port too large", R"("server": "a", "server_port": 70000)", {}},
        {"port beyond int", R"("server": "a", "server_port": 99999999999999999999)", {}},
        {"port in another object", R"({"server": "a"}, {"server_port": 443})", {}},
        {"port too far", std::string(R"("server": "a", "pad": ")") + std::string(200, 'x') + R"(", "server_port": 443)", {}},
        {"port as text", R"("server": "a", "server_port": "443")", {}},
        {"placeholders", R"("server": "{{server}}", "server_port": 443)", {{"{{server}}", 443}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(templateServers(QString::fromStdString(c.text)), c.expected);
    }
}

// The date must be in the HTTP form and in GMT; spaces around it are allowed. Another zone, the
// ISO form or an impossible day gives no value instead of a guessed one.
TEST(DiagnosisText, HttpDateAndClock)
{
    const QDateTime date = QDateTime(QDate(2026, 1, 1), QTime(8, 0, 0), Qt::UTC);
    EXPECT_EQ(parseHttpDate("Thu, 01 Jan 2026 08:00:00 GMT"), date);
    EXPECT_EQ(parseHttpDate("  Thu, 01 Jan 2026 08:00:00 GMT "), date);
    for (const char *bad : {"", "yesterday", "2026-01-01T08:00:00Z", "Thu, 01 Jan 2026 08:00:00 CET", "Thu, 32 Jan 2026 08:00:00 GMT"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseHttpDate(bad), std::nullopt);
    }
    const qint64 at = date.toMSecsSinceEpoch();
    struct Case {
        qint64 clockMs;
        bool agrees;
    };
    // The difference is cut to whole seconds and may be 60 at most, in either direction: 60'999 ms
    // counts as 60 and agrees, 61'000 ms counts as 61 and does not.
    const Case cases[] = {
        {at, true}, {at + 60'000, true}, {at + 60'999, true}, {at + 61'000, false},
        {at - 60'999, true}, {at - 61'000, false}, {at + 3'600'000, false},
    };
    for (const Case &c : cases) {
        // The trace shows the offset from the date, which is easier to match to its case than the
        // absolute time.
        SCOPED_TRACE(c.clockMs - at);
        EXPECT_EQ(clockAgrees(c.clockMs, date), c.agrees);
    }
}

} // namespace
