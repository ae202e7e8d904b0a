// The signed-in account: its device list and unbinding, password change (a new token), deletion,
// invitations, support tickets with replies; and the public notice, contact and version.
//
// State (svc.state(), beside identity.cpp's "accounts" and "tokens"):
//   "accounts": {email: {..., "tickets": [{"id", "subject", "status", "updated_at", "order_no",
//                "messages": [{"from", "body", "at"}]}], "invites": [{...}], "invite_days": n}}
//   "notice", "contact": texts of GET /api/v1/notice
//   "next_ticket": counter of ticket ids
#include "endpoints.h"

#include <QDateTime>

namespace kestro::testsvc {

namespace {

// Answers the requests a device makes about its own account and lets tests act as support or grant
// invitations. The handlers read and change the JSON tree of svc.state() in place, so a change
// shows in the next request. Most routes go through signedIn, which turns the bearer token into an
// account before the inner handler runs; deletion does that check itself, and notice and version
// need no token. Tickets pass back and forth: a user's message leaves one "open", answerTicket
// leaves it "answered".
constexpr const char *kSignInAgain = "请重新登录。";

std::string s8(const QString &text)
{
    return text.toStdString();
}

// UTC with milliseconds, finer than the whole seconds that device entries in identity.cpp carry.
std::string nowText()
{
    return s8(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
}

// Missing or wrongly typed values become an empty array inside the state itself, so even a GET
// handler may add the key. The reference points into parent and lasts only as long as that value
// does.
Json &arrayAt(Json &parent, const char *key)
{
    Json &v = parent[key];
    if (!v.is_array())
        v = Json::array();
    return v;
}

// The e-mail of the request's bearer token ("" when the token is unknown).
std::string emailOf(const Request &r, TestService &s)
{
    // This check comes first because operator[] below would add an entry for an unknown token;
    // after it the entry is known to exist.
    if (!accountOf(r, s))
        return {};
    return s.state()["tokens"][s8(r.bearer())].value("email", "");
}

// Searches one account, so an id that belongs to another account is not found. The pointer leads
// into the "tickets" array and must not be kept across a push_back or erase there.
Json *ticketOf(Json &account, const std::string &id)
{
    for (Json &t : arrayAt(account, "tickets")) {
        if (t.value("id", "") == id)
            return &t;
    }
    return nullptr;
}

// A handler that needs a signed-in device; the others are refused as the service does.
Handler signedIn(std::function<Answer(const Request &, TestService &, Json &account)> inner)
{
    // The account is looked up again on each request, and the reference handed to inner points
    // into the live state, so handlers can edit it without writing it back.
    return [inner = std::move(inner)](const Request &r, TestService &s) {
        Json *account = accountOf(r, s);
        if (!account)
            return Answer::refuse(QString::fromUtf8(kSignInAgain));
        return inner(r, s, *account);
    };
}

} // namespace

void answerTicket(TestService &svc, const QString &email, const QString &ticketId, const QString &body)
{
    // Expects the e-mail of an existing account, since operator[] adds an entry for any other.
    Json &account = svc.state()["accounts"][s8(email)];
    Json *ticket = ticketOf(account, s8(ticketId));
    if (!ticket)
        return;
    // One time for both the message and the ticket, so "updated_at" equals the "at" of the newest
    // message.
    const std::string at = nowText();
    arrayAt(*ticket, "messages").push_back({{"from", "support"}, {"body", s8(body)}, {"at", at}});
    (*ticket)["status"] = "answered";
    (*ticket)["updated_at"] = at;
}

void addInvite(TestService &svc, const QString &email, const Json &item)
{
    Json &account = svc.state()["accounts"][s8(email)];
    arrayAt(account, "invites").push_back(item);
    // A running total kept beside the list: items of 3 and 7 days give 10, and an item without
    // "days" adds 0. GET invites reports this number and does not add up the list, so a direct
    // edit of "invites" leaves it unchanged.
    account["invite_days"] = account.value("invite_days", 0) + item.value("days", 0);
}

void addAccountEndpoints(TestService &svc)
{
    svc.route(QStringLiteral("GET /api/v1/account"), signedIn([](const Request &r, TestService &s, Json &account) {
        // Points into the same "devices" array that the loop walks by reference, so comparing
        // addresses finds the caller's own entry. Looping over copies would leave "online" and
        // "current" false throughout.
        const Json *self = deviceOf(r, s);
        Json list = Json::array();
        for (const Json &d : arrayAt(account, "devices")) {
            // "info" exists once the device has posted device/info. Its "device_model" wins over
            // the model given at enrolment, which serves as the fallback.
            const Json info = d.contains("info") && d["info"].is_object() ? d["info"] : Json::object();
            list.push_back({{"address", d.value("address", "")}, {"name", d.value("name", "")},
                            {"type", d.value("type", "")}, {"model", info.value("device_model", d.value("model", ""))},
                            {"app_version", d.value("app_version", "")}, {"online", self == &d},
                            {"current", self == &d}, {"added_at", d.value("added_at", "")},
                            {"last_login_at", d.value("last_login_at", "")}, {"last_seen", d.value("last_seen", "")}});
        }
        return Answer::ok({{"device_limit", account.value("limit", 3)}, {"devices", list}});
    }));

    // Removing the entry also signs that device out, because accountOf accepts a token only while
    // a device with its address is listed.
    svc.route(QStringLiteral("POST /api/v1/devices/unbind"), signedIn([](const Request &r, TestService &, Json &account) {
        const std::string address = s8(r.field(QStringLiteral("address")));
        Json &devices = arrayAt(account, "devices");
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            // An entry without an address reads as "", so an empty request field must not count as
            // a match.
            if (it->value("address", "") == address && !address.empty()) {
                devices.erase(it);
                // Leaves at once, because erase invalidates the iterator and the loop's end.
                return Answer::ok();
            }
        }
        return Answer::refuse(QStringLiteral("设备不存在。"));
    }));

    svc.route(QStringLiteral("POST /api/v1/password"), signedIn([](const Request &r, TestService &s, Json &account) {
        if (account.value("password", "") != s8(r.field(QStringLiteral("current"))))
            return Answer::refuse(QStringLiteral("当前密码不正确。"));
        const QString next = r.field(QStringLiteral("new"));
        // Counts UTF-16 units: 7 are refused, 8 are accepted. Both checks come before any change,
        // so a refusal leaves password and token as they were.
        if (next.size() < 8)
            return Answer::refuse(QStringLiteral("新密码至少 8 个字符。"));
        account["password"] = s8(next);
        // The old token ends; the device goes on with a new one.
        const std::string old = s8(r.bearer());
        Json &tokens = s.state()["tokens"];
        // A copy, because the erase on the next line destroys the entry while its e-mail and
        // address are still needed. Keeping the address ties the new token to the same listed
        // device.
        const Json owner = tokens[old];
        tokens.erase(old);
        const std::string token = issueToken(s, owner.value("email", ""), owner.value("address", ""));
        return Answer::ok({{"token", token}});
    }));

    svc.route(QStringLiteral("POST /api/v1/account/delete"), [](const Request &r, TestService &s) {
        Json *account = accountOf(r, s);
        if (!account)
            return Answer::refuse(QString::fromUtf8(kSignInAgain));
        // The empty case is tested separately because an account without a stored password reads
        // as "" and would otherwise match it.
        if (r.field(QStringLiteral("password")).isEmpty() || account->value("password", "") != s8(r.field(QStringLiteral("password"))))
            return Answer::refuse(QStringLiteral("密码不正确。"));
        // Must be read before the account goes: emailOf relies on accountOf, which finds nothing
        // afterwards. The account pointer is dead after the erase as well.
        const std::string email = emailOf(r, s);
        s.state()["accounts"].erase(email);
        Json &tokens = s.state()["tokens"];
        // Drops the tokens of all the account's devices, not just the caller's. erase already
        // returns the next element, so the iterator advances only when nothing was removed.
        for (auto it = tokens.begin(); it != tokens.end();) {
            if (it->value("email", "") == email)
                it = tokens.erase(it);
            else
                ++it;
        }
        return Answer::ok();
    });

    svc.route(QStringLiteral("GET /api/v1/invites"), signedIn([](const Request &, TestService &, Json &account) {
        return Answer::ok({{"items", arrayAt(account, "invites")}, {"total_days", account.value("invite_days", 0)}});
    }));

    svc.route(QStringLiteral("GET /api/v1/tickets"), signedIn([](const Request &, TestService &, Json &account) {
        return Answer::ok({{"tickets", arrayAt(account, "tickets")}});
    }));

    svc.route(QStringLiteral("POST /api/v1/tickets"), signedIn([](const Request &r, TestService &s, Json &account) {
        const QString subject = r.field(QStringLiteral("subject"));
        const QString body = r.field(QStringLiteral("body"));
        if (subject.trimmed().isEmpty() || body.trimmed().isEmpty())
            return Answer::refuse(QStringLiteral("标题和内容都要填写。"));
        // The counter starts at 1 and is shared by all accounts: the first ticket is T1 and the
        // next T2, whoever opens it, so ids do not repeat between accounts.
        const int n = s.state().value("next_ticket", 1);
        s.state()["next_ticket"] = n + 1;
        const std::string at = nowText();
        Json ticket = {{"id", "T" + std::to_string(n)}, {"subject", s8(subject)}, {"status", "open"},
                       {"updated_at", at}, {"order_no", s8(r.field(QStringLiteral("order_no")))},
                       {"messages", Json::array({Json{{"from", "user"}, {"body", s8(body)}, {"at", at}}})}};
        arrayAt(account, "tickets").push_back(ticket);
        return Answer::ok({{"id", ticket["id"]}});
    }));

    svc.route(QStringLiteral("POST /api/v1/tickets/reply"), signedIn([](const Request &r, TestService &, Json &account) {
        // The pointer stays good to the end of the handler, since only this ticket's own
        // "messages" grow and not the "tickets" array.
        Json *ticket = ticketOf(account, s8(r.field(QStringLiteral("ticket_id"))));
        if (!ticket)
            return Answer::refuse(QStringLiteral("工单不存在。"));
        const QString body = r.field(QStringLiteral("body"));
        if (body.trimmed().isEmpty())
            return Answer::refuse(QStringLiteral("请填写内容。"));
        const std::string at = nowText();
        // The text is stored as sent; trimming serves just to detect a blank one. A reply also
        // turns an answered ticket back to "open".
        arrayAt(*ticket, "messages").push_back({{"from", "user"}, {"body", s8(body)}, {"at", at}});
        (*ticket)["status"] = "open";
        (*ticket)["updated_at"] = at;
        return Answer::ok();
    }));

    svc.route(QStringLiteral("GET /api/v1/notice"), [](const Request &, TestService &s) {
        return Answer::ok({{"notice", s.state().value("notice", "")}, {"contact", s.state().value("contact", "")}});
    });

    svc.route(QStringLiteral("GET /api/v1/version"), [](const Request &, TestService &) {
        return Answer::ok({{"build", 61}, {"version", "2.0.61"}});
    });
}

} // namespace kestro::testsvc
