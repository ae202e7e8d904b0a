// A diagnosis run against the test service: the service steps are real and its report arrives.
#include "core/platform/async.h"
#include "service_integration.h"

using namespace kestro;
using namespace kestro::test;

namespace {

using DiagnosisService = LoopbackModelTest;

TEST_F(DiagnosisService, TheRunsReportArrivesInTheRequestLog)
{
    AppModel &m = make();
    run(m.runReport());
    // The finished run does not prove that its report has arrived, so the test waits for the
    // request log. The assertion also makes index 0 below valid.
    ASSERT_TRUE(pumpUntil([&] { return svc.count("POST /api/v1/diag/report") == 1; }));
    EXPECT_FALSE(m.reportRunning);
    const auto report = svc.requests("POST /api/v1/diag/report")[0];
    EXPECT_EQ(report.bearer(), readData(QStringLiteral("token")));
    EXPECT_EQ(report.field("kind"), "diag");
    EXPECT_EQ(report.field("tunnel_up"), "0");
    const Json steps = Json::parse(report.field("steps").toStdString());
    // One entry per step of the run. The test looks closer at the three that depend on the
    // service.
    EXPECT_EQ(steps.size(), 10u);
    EXPECT_EQ(steps["server"], true) << "GET version answered";
    EXPECT_EQ(steps["nodes"], true) << "the catalogue came from the service";
    EXPECT_EQ(steps["config"], true) << "the template came from the service";
    EXPECT_EQ(svc.count("GET /api/v1/version"), 1);
    // The request log shows what was sent; the service's own state shows that it also accepted and
    // kept the report.
    ASSERT_TRUE(svc.state()["reports"].is_array());
    EXPECT_EQ(svc.state()["reports"].size(), 1u);
}

} // namespace
