// Reading the service's answers into records: the field rules, defaults and the order getters.
#include "core/service/api.h"
#include "model/records.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

Json parse(const char *text) { return Json::parse(text); }

// One object holds the awkward kinds of value, so the readers can be compared on the same input.
// They differ on a wrong type: integer throws, while flag, object, objects and time quietly give
// false, an empty value or nothing.
TEST(Records, FieldRules)
{
    const Json o = parse(R"({"s":"x","n":12,"d":7.9,"neg":-7.9,"big":1e300,"z":null,"b":true,"bs":"true",
                              "arr":[1,{"a":1},"x",{"b":2}],"obj":{"k":1},"t":"2026-01-02T03:04:05Z","bad":"soon"})");
    EXPECT_EQ(field::text(o, "s"), "x");
    // Numbers are accepted as text in their JSON spelling, because an id or code may arrive
    // unquoted. Null counts as absent, so both give the default.
    EXPECT_EQ(field::text(o, "n"), "12");
    EXPECT_EQ(field::text(o, "d"), "7.9");
    EXPECT_EQ(field::text(o, "z", "dflt"), "dflt");
    EXPECT_EQ(field::text(o, "absent", "dflt"), "dflt");
    EXPECT_EQ(field::integer(o, "n"), 12);
    // The fraction is cut toward zero: 7.9 gives 7 and -7.9 gives -7, where rounding down would
    // give -8.
    EXPECT_EQ(field::integer(o, "d"), 7);
    EXPECT_EQ(field::integer(o, "neg"), -7);
    // 1e300 does not fit 64 bits. The reader must clamp before converting, since a plain C++ cast
    // of such a value is undefined.
    EXPECT_EQ(field::integer(o, "big"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(field::integer(o, "z", 5), 5);
    EXPECT_EQ(field::integer(o, "absent", 5), 5);
    // A default covers only a missing or null value. Text or a boolean where a number belongs
    // fails loudly instead of turning into 0.
    EXPECT_THROW(field::integer(o, "s"), RYError);
    EXPECT_THROW(field::integer(o, "b"), RYError);
    EXPECT_TRUE(field::flag(o, "b"));
    // Only the JSON value true counts. The text "true" and the number 12 both read as false, and
    // neither throws.
    EXPECT_FALSE(field::flag(o, "bs"));
    EXPECT_FALSE(field::flag(o, "n"));
    // The 1 and the "x" in the array are skipped, which leaves two objects. A lone object is not
    // treated as a list of one.
    EXPECT_EQ(field::objects(o, "arr").size(), 2);
    EXPECT_TRUE(field::objects(o, "obj").isEmpty());
    EXPECT_TRUE(field::object(o, "arr").empty());
    EXPECT_EQ(field::time(o, "t")->toUTC(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // Unreadable text and a bare number both mean no time. displayTime falls back to the raw text,
    // so "soon" still reaches the screen.
    EXPECT_EQ(field::time(o, "bad"), std::nullopt);
    EXPECT_EQ(field::time(o, "n"), std::nullopt);
    EXPECT_EQ(field::displayTime(o, "bad"), "soon");
    EXPECT_EQ(field::displayTime(o, "absent"), "");
    // a reader never throws on something that is not an object
    EXPECT_EQ(field::text(Json::array(), "s"), "");
}

// Checks the membership answer from the bare minimum up to a full one, including how malformed
// list entries are dropped while a malformed number rejects the whole answer.
TEST(Records, Membership)
{
    const Member empty = Member::fromAnswer(parse(R"({"ok":true})"));
    EXPECT_FALSE(empty.isActive);
    EXPECT_EQ(empty.secondsLeft, 0);
    EXPECT_EQ(empty.expiresAt, std::nullopt);
    EXPECT_EQ(empty.maxDevices, 0);

    const Member m = Member::fromAnswer(parse(R"({
        "subscription": {"active": true, "seconds_left": 90061.8, "expires_at": "2026-03-01T00:00:00Z", "max_devices": 5},
        "plans": [{"id": "m1", "name": "Month", "price_minor": 999, "duration_days": 30},
                  {"id": "y1", "discount": 7.5, "recommended": true, "currency": null}, "junk"],
        "providers": {"usdc": true, "crypto": 1},
        "invite": {"enabled": true, "code": 4711, "inviter": "ann"},
        "upgrade": [{"devices": 2, "amount_minor": 500, "expires_at": "2026-01-01T10:00:00Z"},
                    {"devices": 0, "amount_minor": 1}, {"amount_minor": 1}, {"devices": 3}]
    })"));
    EXPECT_TRUE(m.isActive);
    // 90061.8 seconds lose their fraction under the same rule as field::integer.
    EXPECT_EQ(m.secondsLeft, 90061);
    ASSERT_TRUE(m.expiresAt);
    EXPECT_EQ(m.maxDevices, 5);
    // The third entry, "junk", is not an object and is dropped without failing the answer.
    ASSERT_EQ(m.plans.size(), 2);
    // The first plan names neither discount nor currency, so it shows their defaults, 10 and
    // "USD". The second plan's null currency gets the same default.
    EXPECT_EQ(m.plans[0].discount, 10);
    EXPECT_EQ(m.plans[0].currency, "USD");
    EXPECT_EQ(m.plans[0].priceMinor, 999);
    EXPECT_EQ(m.plans[1].discount, 7.5);
    EXPECT_EQ(m.plans[1].currency, "USD");
    EXPECT_TRUE(m.plans[1].recommended);
    EXPECT_TRUE(m.usdc);
    // A provider is on only for a real true, so the 1 given for crypto leaves it off.
    EXPECT_FALSE(m.crypto);
    EXPECT_TRUE(m.inviteEnabled);
    EXPECT_EQ(m.inviteCode, "4711");
    // An upgrade needs a device count above zero. Of the four entries, those with 2 and 3 devices
    // stay; the one with 0 and the one without a count are dropped.
    ASSERT_EQ(m.upgrades.size(), 2);
    EXPECT_EQ(m.upgrades[0].devices, 2);
    EXPECT_EQ(m.upgrades[0].amountMinor, 500);
    EXPECT_EQ(m.upgrades[0].expiresAt->timeSpec(), Qt::LocalTime);
    // This is the entry for 3 devices. A missing amount stays empty instead of becoming 0, so it
    // cannot be mistaken for a free upgrade.
    EXPECT_EQ(m.upgrades[1].amountMinor, std::nullopt);

    // "subscription" of the wrong shape counts as empty; an integer holding text fails the answer
    EXPECT_EQ(Member::fromAnswer(parse(R"({"subscription": [1,2]})")).secondsLeft, 0);
    EXPECT_THROW(Member::fromAnswer(parse(R"({"subscription": {"seconds_left": "90"}})")), RYError);
    EXPECT_THROW(Member::fromAnswer(parse(R"({"upgrade": [{"devices": 2, "amount_minor": "5"}]})")), RYError);
}

TEST(Records, Device)
{
    const Device d = Device::fromMap(parse(R"({"address": "10.1.2.3", "name": "PC", "type": "windows",
        "last_seen": "2026-01-01T00:00:00Z", "online": true, "added_at": "2026-01-01T12:00:00Z", "last_login_at": ""})"));
    // The map has no id, so the address takes its place.
    EXPECT_EQ(d.id, "10.1.2.3");
    EXPECT_EQ(d.address, "10.1.2.3");
    EXPECT_EQ(d.typeLabel, "Windows");
    // lastSeen keeps the service's text untouched, while addedAt below is reformatted in local
    // time.
    EXPECT_EQ(d.lastSeen, "2026-01-01T00:00:00Z");
    EXPECT_TRUE(d.online);
    EXPECT_FALSE(d.current);
    const QDateTime added(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    // The expected text goes through toLocalTime too, so the test passes in any time zone.
    EXPECT_EQ(d.addedAt, added.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(d.lastLoginAt, "");
}

class Orders : public ::testing::Test {
protected:
    // Noon of a day, local time.
    QDateTime noon = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::LocalTime);
    // Builds a pending order and lays the row's fields over it, so a row lists only what matters
    // to it and can still replace the status.
    Order order(Json fields)
    {
        Json o = {{"id", "o1"}, {"status", "pending"}};
        for (auto &[k, v] : fields.items())
            o[k] = v;
        return Order::fromMap(o);
    }
    static std::string iso(const QDateTime &t) { return t.toUTC().toString(Qt::ISODate).toStdString(); }
};

// Checks deadline, isLapsed and canResume against a time passed in, so no row depends on the real
// clock.
TEST_F(Orders, Getters)
{
    struct Case {
        const char *name;
        Json fields;
        qint64 nowAfterNoonSecs;
        std::optional<qint64> deadlineAfterNoon;
        bool lapsed;
        bool resume;
    };
    const std::string at1 = iso(noon.addSecs(3600));
    const Case cases[] = {
        {"pending, created at noon", {{"created_at", iso(noon)}}, 60, 86400, false, false},
        {"paid", {{"status", "paid"}, {"lapsed", true}, {"created_at", iso(noon)}}, 60, 86400, false, false},
        {"lapsed flag", {{"lapsed", true}}, 0, std::nullopt, true, false},
        {"resumable, deadline passed", {{"resumable", true}, {"pay_expires_at", at1}}, 3600, 3600, true, false},
        {"resumable, deadline ahead", {{"resumable", true}, {"pay_expires_at", at1}}, 3599, 3600, false, true},
        {"resumable, no deadline", {{"resumable", true}}, 0, std::nullopt, false, true},
        {"resumable and lapsed", {{"resumable", true}, {"lapsed", true}}, 0, std::nullopt, true, true},
        {"deadline not text", {{"resumable", true}, {"pay_expires_at", 1767225600}}, 0, std::nullopt, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Order o = order(c.fields);
        const QDateTime now = noon.addSecs(c.nowAfterNoonSecs);
        // Without pay_expires_at the deadline is a day after creation: 86400 seconds past noon. A
        // pay_expires_at that is a number is ignored, which leaves no deadline.
        if (c.deadlineAfterNoon) {
            ASSERT_TRUE(o.deadline());
            EXPECT_EQ(*o.deadline(), noon.addSecs(*c.deadlineAfterNoon));
        } else {
            EXPECT_EQ(o.deadline(), std::nullopt);
        }
        // Reaching the deadline already counts: at 3600 of 3600 seconds the order has lapsed, at
        // 3599 it has not. A paid order does not lapse even with the flag set.
        EXPECT_EQ(o.isLapsed(now), c.lapsed);
        // A passed deadline ends resuming, but the lapsed flag alone does not, so one order can be
        // both lapsed and resumable.
        EXPECT_EQ(o.canResume(now), c.resume);
    }
}

TEST_F(Orders, Fields)
{
    const Order o = Order::fromMap(parse(R"({"id": 7, "plan_name": "Year", "amount_minor": 1999.9, "cn_amount": 138.5})"));
    EXPECT_EQ(o.id, "7");
    EXPECT_EQ(o.currency, "USD");
    // The whole-number amount drops its fraction, while cn_amount is kept as text and so keeps its
    // .5.
    EXPECT_EQ(o.amountMinor, 1999);
    EXPECT_EQ(o.cnAmount, "138.5");
    EXPECT_EQ(o.createdAt, std::nullopt);
    EXPECT_THROW(Order::fromMap(parse(R"({"amount_minor": "12"})")), RYError);
}

TEST(Records, TicketsKeepRecentMessages)
{
    const QDateTime now(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
    const auto ago = [&](int hours) { return now.addSecs(-hours * 3600).toString(Qt::ISODate); };
    // The limit is inclusive: a message exactly 24 hours old is still recent.
    EXPECT_TRUE(isRecent(ago(24), now));
    EXPECT_FALSE(isRecent(ago(25), now));
    // A time that cannot be read counts as recent, so a message is not hidden merely because its
    // date is bad or missing.
    EXPECT_TRUE(isRecent("yesterday", now));
    EXPECT_TRUE(isRecent("", now));

    Json t = {{"id", "t1"}, {"subject", "Help"}, {"status", "open"}, {"updated_at", "later"},
              {"messages", Json::array({Json{{"from", "support"}, {"body", "hi"}, {"at", ago(1).toStdString()}},
                                        Json{{"from", "user"}, {"body", "old"}, {"at", ago(30).toStdString()}},
                                        Json{{"from", "user"}, {"body", "undated"}},
                                        "junk"})}};
    const Ticket ticket = Ticket::fromMap(t, now);
    EXPECT_EQ(ticket.updatedAt, "later");
    // Of four entries, the one from 30 hours ago is too old and "junk" is not an object. The
    // undated message stays and becomes the second.
    ASSERT_EQ(ticket.messages.size(), 2);
    EXPECT_TRUE(ticket.messages[0].fromSupport);
    EXPECT_EQ(ticket.messages[0].body, "hi");
    EXPECT_FALSE(ticket.messages[1].fromSupport);
    EXPECT_EQ(ticket.messages[1].at, "");
}

TEST(Records, InvitesAndReportStates)
{
    const InviteRecord r = InviteRecord::fromMap(parse(R"({"friend": "b@c.d", "state": "rewarded", "days": 3.7, "rewarded_at": "x"})"));
    // The underscore is needed because friend is a C++ keyword.
    EXPECT_EQ(r.friend_, "b@c.d");
    EXPECT_EQ(r.days, 3);
    EXPECT_EQ(r.rewardedAt, "x");
    EXPECT_EQ(r.registeredAt, "");
    EXPECT_THROW(InviteRecord::fromMap(parse(R"({"days": true})")), RYError);
    // The text carries the type's name as a prefix, not just the state.
    EXPECT_EQ(reportStateText(ReportState::running), "ReportState.running");
    EXPECT_EQ(ReportStep{}.state, ReportState::pending);
}

} // namespace
