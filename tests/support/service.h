// Tests against the local test service: a running kestro-testsvc with the service client pointed at
// it over pinned TLS, and helpers to drive real network I/O together with virtual time.
#pragma once

#include "core/service/api.h"
#include "fixtures.h"
#include "testsvc.h"

#include <QCoreApplication>
#include <functional>
#include <memory>

namespace kestro::test {

// A data-folder test with one started test service `svc` (strict failures become test failures)
// and the service client configured for it alone (bases {svc.base()}, pin svc.pin()).
class ServiceTest : public DataDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts another service (for several entrances); it lives until the test ends.
    testsvc::TestService &extraService(testsvc::Identity identity = testsvc::Identity::Service);
    // The client's configuration for these bases with the test service's pin.
    ApiConfig configFor(const QStringList &bases) const;

    testsvc::TestService svc;

private:
    std::vector<std::unique_ptr<testsvc::TestService>> _extra;
};

// Hooks a service's unexpected requests to ADD_FAILURE.
void failOnUnexpected(testsvc::TestService &service);

// Points the two lines of the service's template (ports 20001 and 20002) at the given ports; false
// when the template has no such line.
bool pointTemplateLines(testsvc::TestService &service, quint16 p1, quint16 p2);

// An https base on 127.0.0.1 whose port refuses connections.
QString refusingBase();

} // namespace kestro::test
