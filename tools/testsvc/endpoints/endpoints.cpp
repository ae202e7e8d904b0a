#include "endpoints.h"

namespace kestro::testsvc {

void addDefaultEndpoints(TestService &svc)
{
    addConfigEndpoints(svc);
    addRuleEndpoints(svc);
    addIdentityEndpoints(svc);
    addCatalogEndpoints(svc);
    addAccountEndpoints(svc);
}

} // namespace kestro::testsvc
