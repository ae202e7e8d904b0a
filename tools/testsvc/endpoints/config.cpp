// Remote configuration.
#include "endpoints.h"

namespace kestro::testsvc {

void addConfigEndpoints(TestService &svc)
{
    svc.route(QStringLiteral("GET /api/v1/config"), [](const Request &, TestService &s) {
        const Json &config = s.state()["config"];
        return config.is_object() ? Answer::json(config) : Answer::ok();
    });
}

} // namespace kestro::testsvc
