#include "endpoints.h"

namespace kestro::testsvc {

void addDefaultEndpoints(TestService &svc)
{
    addConfigEndpoints(svc);
    addRuleEndpoints(svc);
}

} // namespace kestro::testsvc
