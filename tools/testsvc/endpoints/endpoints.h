// The endpoint groups of kestro-testsvc, one file each. A new group: add its file here, declare its
// add...Endpoints function below and call it from addDefaultEndpoints (endpoints.cpp).
#pragma once

#include "../testsvc.h"

namespace kestro::testsvc {

// Every group below.
void addDefaultEndpoints(TestService &svc);

// GET /api/v1/config: the answer is state()["config"] (an object; {"ok": true} when unset).
void addConfigEndpoints(TestService &svc);

// GET /api/v1/rules/<name>: the file <stateDir>/rules/<name>; 404 when there is none.
void addRuleEndpoints(TestService &svc);
// Stores a rule set for the rules endpoint and gives its {"name", "sha256"} entry for the
// configuration's "rules" list.
Json putRuleSet(TestService &svc, const QString &name, const QByteArray &bytes);

} // namespace kestro::testsvc
