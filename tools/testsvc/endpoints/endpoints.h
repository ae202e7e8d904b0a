// The endpoint groups of kestro-testsvc, one file each. A new group: add its file here, declare its
// add...Endpoints function below and call it from addDefaultEndpoints (endpoints.cpp).
#pragma once

#include "../testsvc.h"

namespace kestro::testsvc {

// Every group below.
void addDefaultEndpoints(TestService &svc);

// GET /api/v1/config: the answer is state()["config"] (an object; {"ok": true} when unset).
void addConfigEndpoints(TestService &svc);
// A configuration as the service sends it: every flag, this service as an entrance with its pin
// (lower case, as the service writes it), catalogue ages, links, option lists, a revision and the
// two rule sets the core ships with, stored for the rules endpoint with their digests. Call it
// after start() (the entrance names the port).
Json defaultConfig(TestService &svc);

// GET /api/v1/rules/<name>: the file <stateDir>/rules/<name>; 404 when there is none.
void addRuleEndpoints(TestService &svc);
// Stores a rule set for the rules endpoint and gives its {"name", "sha256"} entry for the
// configuration's "rules" list.
Json putRuleSet(TestService &svc, const QString &name, const QByteArray &bytes);

// The account the seeded state holds (limit 2 devices, none signed in) and the codes the service
// "mails" for a password reset and a sign-up.
inline constexpr const char *kTestUser = "user@example.com";
inline constexpr const char *kTestPassword = "secret1";
inline constexpr const char *kResetCode = "246810";
inline constexpr const char *kSignupCode = "135790";

// Accounts and devices: POST enroll (e-mail and QR), qr/new, qr/info and qr/approve (with token),
// reset/code, reset/confirm,
// signup/challenge, signup/code (checks the proof of work against state()["signup"]["bits"]),
// signup/register, device/info (identity.cpp).
void addIdentityEndpoints(TestService &svc);
// Marks a QR code as approved by the account (what another signed-in device does).
void approveQr(TestService &svc, const QString &code, const QString &email);
// Makes a QR code run out before its time.
void expireQr(TestService &svc, const QString &code);
// A new bearer token for a device of the account.
std::string issueToken(TestService &svc, const std::string &email, const std::string &address);
// Signs a new device of the account in without an enrolment; gives its token.
QString signInDevice(TestService &svc, const QString &email = QString::fromLatin1(kTestUser));
// The account (or device) of the request's bearer token; nullptr when the token is unknown or its
// device was unbound.
Json *accountOf(const Request &request, TestService &svc);
Json *deviceOf(const Request &request, TestService &svc);

// The signed-in account (account.cpp): GET account (devices and limit), POST devices/unbind,
// POST password (the old token ends, the answer carries a new one), POST account/delete, GET
// invites, GET and POST tickets, POST tickets/reply; without token GET notice (state()["notice"],
// state()["contact"]) and GET version. A missing or unknown token is refused with "请重新登录。".
void addAccountEndpoints(TestService &svc);
// What support does: a reply on the account's ticket.
void answerTicket(TestService &svc, const QString &email, const QString &ticketId, const QString &body);
// An invitation record of the account ({"friend", "state", "registered_at", "rewarded_at", "days"}).
void addInvite(TestService &svc, const QString &email, const Json &item);

// GET tags, nodes (with token), signal; the nodes carry country codes, the tags domains
// (catalog.cpp).
void addCatalogEndpoints(TestService &svc);
// GET /api/v1/config?node=...: the template (six placeholders) with the lines and the node; "auto"
// stands for the first node; an unknown node is refused. Needs a token.
bool isTemplateRequest(const Request &request);
Answer templateAnswer(const Request &request, TestService &svc);
// The template text of the seeded state.
std::string defaultTemplate();

// Membership with plans, device upgrades and swaps; orders, payment methods, the payment poll, the
// QR picture and reopening; the order list (membership.cpp). An order is paid when a test calls
// markOrderPaid or POSTs its "token" (or "order_id") to the test-only /test/orders/paid.
void addMembershipEndpoints(TestService &svc);
// Marks the order with this token or id paid and gives the account what it bought; false when
// there is no such order.
bool markOrderPaid(TestService &svc, const QString &tokenOrId);

// GET version; POST diag/report, each report also kept in state()["reports"] (diag.cpp).
void addDiagEndpoints(TestService &svc);

} // namespace kestro::testsvc
