// Remote configuration (and, with a node in the query, that node's template: catalog.cpp).
#include "endpoints.h"

namespace kestro::testsvc {

void addConfigEndpoints(TestService &svc)
{
    svc.route(QStringLiteral("GET /api/v1/config"), [](const Request &r, TestService &s) {
        if (isTemplateRequest(r))
            return templateAnswer(r, s); // a node's connection template
        const Json &config = s.state()["config"];
        return config.is_object() ? Answer::json(config) : Answer::ok();
    });
}

} // namespace kestro::testsvc
