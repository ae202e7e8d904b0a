// The boot and diagnostics reports: POST diag/report, whose
// reports are kept in state()["reports"] (besides the request log).
#include "endpoints.h"

namespace kestro::testsvc {

// Accepts a device's report when its token, kind and steps hold up, and appends it to
// state()["reports"] for tests to inspect.
void addDiagEndpoints(TestService &svc)
{
    svc.route(QStringLiteral("POST /api/v1/diag/report"), [](const Request &r, TestService &s) {
        if (!deviceOf(r, s))
            return Answer::refuse(QStringLiteral("请重新登录。"));
        const QString kind = r.field(QStringLiteral("kind"));
        // With exceptions turned off, malformed text yields a discarded value, which is no object
        // and so gets the ordinary refusal.
        const Json steps = Json::parse(r.field(QStringLiteral("steps")).toStdString(), nullptr, false);
        if (kind.isEmpty() || !steps.is_object() || steps.empty())
            return Answer::refuse(QStringLiteral("报告内容不完整。"));
        Json report = Json::object();
        for (const auto &[k, v] : r.form())
            report[k.toStdString()] = v.toStdString();
        // Has to follow the loop, which stored "steps" as plain text; this puts the parsed object
        // in its place.
        report["steps"] = steps;
        Json &reports = s.state()["reports"];
        if (!reports.is_array())
            reports = Json::array();
        reports.push_back(report);
        return Answer::ok();
    });
}

} // namespace kestro::testsvc
