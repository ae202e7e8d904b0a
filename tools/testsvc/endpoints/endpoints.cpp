/*
 * Registers the endpoint groups on one service; the identity and catalogue groups also seed absent
 * state.
 */
#include "endpoints.h"

namespace kestro::testsvc {

void addDefaultEndpoints(TestService &svc)
{
    addConfigEndpoints(svc);
    addRuleEndpoints(svc);
    addIdentityEndpoints(svc);
    addCatalogEndpoints(svc);
    addAccountEndpoints(svc);
    addMembershipEndpoints(svc);
    addDiagEndpoints(svc);
}

} // namespace kestro::testsvc
