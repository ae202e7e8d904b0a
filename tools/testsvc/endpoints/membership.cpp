// Membership, plans, orders and payments: GET membership and orders; POST pay/methods, swap, order,
// pay/choose, pay/qr, pay and order/resume; and the test-only POST /test/orders/paid, which marks an
// order paid the way the payment provider's callback would.
//
// State (svc.state()):
//   "plans": [{"id", "name", "currency", "duration_days", "price_minor", ...}]
//   "pay_methods": [{"id", "token", "network", "discounted"}] (a discounted method costs 5 % less)
//   accounts[email]: "expires_ms" (ms since the epoch, absent: never subscribed), "limit" (devices)
//   "orders": [{"id", "order_no", "token", "email", "plan_id", "plan_name", "devices", "method",
//               "status" ("pending" | "paid"), "created_ms", "pay_expires_ms", "paid_ms", "amount_minor",
//               "currency", "paid_minor" (what was paid, at the method's price)}]
#include "endpoints.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <qrcodegen/qrcodegen.hpp>

namespace kestro::testsvc {

namespace {

constexpr qint64 kDayMs = 86'400'000;
// An order gets this span on creation. After it, order/resume refuses the order and the order list
// shows it as lapsed.
constexpr qint64 kPayWindowMs = 2 * 3'600'000;
// Remaining time a swap costs per added device.
constexpr qint64 kSwapCostMs = 7 * kDayMs;
// Three units of currency per device, so two added devices cost 600 minor units.
constexpr qint64 kDevicePriceMinor = 300;
// Marks a device purchase in answers and orders. The default plans have no such id, and
// markOrderPaid tells device orders by their "devices" count, not by this id.
const char *const kUpgradePlan = "device-upgrade";

std::string s8(const QString &text) { return text.toStdString(); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// UTC with a trailing "Z" and whole seconds: 1500 ms gives "1970-01-01T00:00:01Z".
std::string isoTime(qint64 ms)
{
    return s8(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate));
}

// Returns a reference into the parent, so pushing to it changes the state. A missing key, or a
// value that is not an array, is replaced by an empty array; that lets callers loop without a
// check of their own.
Json &arrayAt(Json &parent, const char *key)
{
    Json &v = parent[key];
    if (!v.is_array())
        v = Json::array();
    return v;
}

Answer signedOut() { return Answer::refuse(QStringLiteral("请重新登录。")); }

// Call it only after accountOf has accepted the request, as the routes here do: operator[] adds a
// null entry for an unknown token, and value() throws on null.
std::string emailOf(const Request &r, TestService &s)
{
    return s.state()["tokens"][s8(r.bearer())].value("email", "");
}

// The pointer leads into the state's own array and holds only until "plans" changes; null means an
// unknown id.
const Json *planById(TestService &s, const std::string &id)
{
    for (const Json &p : arrayAt(s.state(), "plans")) {
        if (p.value("id", "") == id)
            return &p;
    }
    return nullptr;
}

// The order and pay/choose routes ask this before they store a method, so that selected() can find
// its entry later.
bool knownMethod(TestService &s, const std::string &id)
{
    for (const Json &m : arrayAt(s.state(), "pay_methods")) {
        if (m.value("id", "") == id)
            return true;
    }
    return false;
}

// A positive whole number from a form field, else 0.
int count(const Request &r, const char *name)
{
    bool ok = false;
    // Empty text, letters and numbers too large for an int leave ok false. They end as 0 like "-3"
    // does, and the callers refuse 0.
    const int n = r.field(QString::fromLatin1(name)).toInt(&ok);
    return ok && n > 0 ? n : 0;
}

// The email must match as well as the key, so an account can't reach another's order; both cases
// look like an unknown order. The pointer is good until "orders" grows, since push_back may move
// the elements.
Json *orderWhere(TestService &s, const char *key, const std::string &value, const std::string &email)
{
    for (Json &o : arrayAt(s.state(), "orders")) {
        if (o.value(key, "") == value && o.value("email", "") == email)
            return &o;
    }
    return nullptr;
}

// Used for the price itself and sent to the client as "discount_percent", so the two agree.
constexpr int kDiscountPercent = 5;
constexpr int kQrModulePx = 8;
constexpr int kQrQuietModules = 4;

// "9.90" of 990 minor units.
std::string priceText(qint64 minor)
{
    // The cents are padded to two digits: 905 gives "9.05", not "9.5".
    return s8(QString::number(minor / 100) + QLatin1Char('.') + QStringLiteral("%1").arg(minor % 100, 2, 10, QLatin1Char('0')));
}

const Json *methodById(TestService &s, const std::string &id)
{
    for (const Json &m : arrayAt(s.state(), "pay_methods")) {
        if (m.value("id", "") == id)
            return &m;
    }
    return nullptr;
}

// Adding 50 before the division rounds to the nearest minor unit, halves up: 990 gives (94050 +
// 50) / 100 = 941, where plain division would give 940. Quotes, the amount to send and
// "paid_minor" all come from here, so they can't drift apart.
qint64 methodPrice(const Json &method, qint64 listMinor)
{
    return method.value("discounted", false) ? (listMinor * (100 - kDiscountPercent) + 50) / 100 : listMinor;
}

// The payment methods of a purchase as the payment map lists them.
Json methodList(TestService &s, qint64 listMinor)
{
    Json list = Json::array();
    for (const Json &m : arrayAt(s.state(), "pay_methods"))
        list.push_back({{"id", m.value("id", "")}, {"token", m.value("token", "")}, {"network", m.value("network", "")},
                        {"price", priceText(methodPrice(m, listMinor))}, {"discounted", m.value("discounted", false)}});
    return list;
}

// The chosen method of an order with its receiving address and the exact amount to send (six
// decimals, as the chain wants it).
Json selected(TestService &s, const Json &order)
{
    const std::string method = order.value("method", "");
    const Json *m = methodById(s, method);
    // An empty method is ruled out separately because methodById would match it to an entry that
    // has no "id". The result is then a JSON null, which pay/qr detects with is_object().
    if (method.empty() || !m)
        return nullptr;
    const qint64 price = methodPrice(*m, order.value("amount_minor", qint64(0)));
    // The price has two decimals, so four zeros make six: 941 becomes "9.410000". The address is
    // made from the order's token, so it stays the same when the method changes.
    return {{"method", method}, {"token", m->value("token", "")}, {"network", m->value("network", "")},
            {"address", "T" + order.value("token", "").substr(0, 12)}, {"amount", priceText(price) + "0000"},
            {"expires_at", isoTime(order.value("pay_expires_ms", qint64(0)))}};
}

// The QR picture of a text as a PNG: black modules on white, kQrModulePx pixels a module, with the
// quiet zone of four modules around it that scanners need.
QByteArray qrPng(const std::string &text)
{
    const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
    // The quiet zone counts on both sides: a code of 21 modules gives (21 + 8) * 8 = 232 pixels.
    const int side = (qr.getSize() + 2 * kQrQuietModules) * kQrModulePx;
    QImage image(side, side, QImage::Format_Grayscale8);
    // With the whole picture white first, only black modules need drawing and the quiet zone needs
    // no code of its own.
    image.fill(Qt::white);
    for (int y = 0; y < qr.getSize(); ++y) {
        for (int x = 0; x < qr.getSize(); ++x) {
            if (!qr.getModule(x, y))
                continue;
            for (int dy = 0; dy < kQrModulePx; ++dy) {
                // Grayscale8 has one byte per pixel, so a pixel offset is also a pointer offset.
                // Module (0, 0) starts 32 pixels in from the left and the top.
                uchar *row = image.scanLine((y + kQrQuietModules) * kQrModulePx + dy);
                std::fill_n(row + (x + kQrQuietModules) * kQrModulePx, kQrModulePx, uchar(0));
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The payment map of an order, as the order, method and poll answers carry it.
Json payMap(TestService &s, const Json &order)
{
    // The list price stays as it was when the order was made; the method prices are worked out
    // from it each time the map is built.
    const qint64 list = order.value("amount_minor", qint64(0));
    Json map = {{"order_status", order.value("status", "")}, {"status", order.value("status", "")},
                {"plan", order.value("plan_name", "")}, {"currency", order.value("currency", "USD")},
                {"list_price", priceText(list)}, {"order_no", order.value("order_no", "")},
                {"amount_minor", list}, {"methods", methodList(s, list)}, {"discount_percent", kDiscountPercent},
                {"expires_at", isoTime(order.value("pay_expires_ms", qint64(0)))}, {"selected", selected(s, order)}};
    // Shows a polling client what the payment brought. The expiry is the account's present one, so
    // later purchases or swaps show here too, and a device order leaves it as it was.
    if (order.value("status", "") == "paid") {
        const Json &account = s.state()["accounts"][order.value("email", "")];
        map["granted"] = {{"expires_at", isoTime(account.value("expires_ms", qint64(0)))}};
    }
    return map;
}

std::string payUrl(const Json &order) { return "https://pay.example.com/checkout/" + order.value("token", ""); }

Json membershipOf(TestService &s, const Json &account)
{
    const qint64 expires = account.value("expires_ms", qint64(0));
    // Whole seconds, never below 0. An account without "expires_ms" counts as expired in 1970, and
    // one with less than a second left already counts as inactive.
    const qint64 left = std::max<qint64>(0, (expires - nowMs()) / 1000);
    // The default limit of 2 is repeated in the swap route and in markOrderPaid; all three must
    // change together.
    Json subscription = {{"active", left > 0}, {"seconds_left", left}, {"max_devices", account.value("limit", 2)}};
    // Left out for an account that never subscribed; one that has lapsed still gets its past date.
    if (expires > 0)
        subscription["expires_at"] = isoTime(expires);
    Json upgrades = Json::array();
    // Offered only while the subscription runs. "swap_expires_at" is the expiry if one device were
    // swapped for time: 30 days left would become 23. With under 7 days left it lies in the past,
    // and the swap route refuses.
    if (left > 0)
        upgrades.push_back({{"devices", 1}, {"amount_minor", kDevicePriceMinor}, {"currency", "USD"},
                            {"expires_at", isoTime(expires)}, {"swap_expires_at", isoTime(expires - kSwapCostMs)}});
    return {{"ok", true}, {"subscription", subscription}, {"plans", arrayAt(s.state(), "plans")},
            {"providers", {{"usdc", true}, {"crypto", true}}},
            {"invite", {{"enabled", true}, {"code", "KESTRO7"}, {"inviter", ""}}}, {"upgrade", upgrades}};
}

} // namespace

// The one place that turns a payment into membership. The account comes from the email in the
// order, as a callback has no signed-in user. False means that no order has this token or id.
bool markOrderPaid(TestService &svc, const QString &tokenOrId)
{
    for (Json &o : arrayAt(svc.state(), "orders")) {
        if (o.value("token", "") != s8(tokenOrId) && o.value("id", "") != s8(tokenOrId))
            continue;
        // A repeated callback succeeds but must not add the time or devices a second time.
        if (o.value("status", "") == "paid")
            return true;
        o["status"] = "paid";
        o["paid_ms"] = nowMs();
        // Paid with the chosen method, at its price (a discounted one costs less than the list).
        const Json *method = methodById(svc, o.value("method", ""));
        // For a list price of 990 this keeps 941 with a discounted method. If the method is no
        // longer in "pay_methods", the list price is taken.
        o["paid_minor"] = method ? methodPrice(*method, o.value("amount_minor", qint64(0))) : o.value("amount_minor", qint64(0));
        Json &account = svc.state()["accounts"][o.value("email", "")];
        const int devices = o.value("devices", 0);
        // Only device orders have a count above 0; plan orders store 0. The count is added to the
        // present limit, so 3 devices on the default of 2 make 5.
        if (devices > 0) {
            account["limit"] = account.value("limit", 2) + devices;
        } else {
            const Json *plan = planById(svc, o.value("plan_id", ""));
            // The duration is the plan's at the time of payment, not of the order. A plan removed
            // since then adds no days, yet the order still counts as paid.
            const qint64 days = plan ? plan->value("duration_days", 0) : 0;
            // Time is added to the later of now and the old expiry: with 10 days left, a 30-day
            // plan gives 40, while a lapsed account starts from now.
            account["expires_ms"] = std::max(nowMs(), account.value("expires_ms", qint64(0))) + days * kDayMs;
        }
        return true;
    }
    return false;
}

void addMembershipEndpoints(TestService &svc)
{
    Json &st = svc.state();
    // Seeded only when absent, so plans already in the state stay. Nothing recomputes the derived
    // figures: for "y1", 11880 is 12 * 990, 3890 is 11880 - 7990, and 6.7 is 7990 / 11880 in
    // tenths. Change them together with a price.
    if (!st.contains("plans"))
        st["plans"] = {{{"id", "m1"}, {"name", "月度会员"}, {"currency", "USD"}, {"duration_days", 30}, {"price_minor", 990},
                        {"original_minor", 990}, {"save_minor", 0}, {"discount", 10}, {"recommended", false}},
                       {{"id", "y1"}, {"name", "年度会员"}, {"currency", "USD"}, {"duration_days", 365}, {"price_minor", 7990},
                        {"original_minor", 11880}, {"save_minor", 3890}, {"discount", 6.7}, {"recommended", true}}};
    // One method at the list price and one discounted: "m1" costs 9.90 with the first and 9.41
    // with the second.
    if (!st.contains("pay_methods"))
        st["pay_methods"] = {{{"id", "usdt"}, {"token", "USDT"}, {"network", "TRON"}, {"discounted", false}},
                             {{"id", "usdc"}, {"token", "USDC"}, {"network", "Base"}, {"discounted", true}}};

    svc.route(QStringLiteral("GET /api/v1/membership"), [](const Request &r, TestService &s) {
        Json *account = accountOf(r, s);
        return account ? Answer::json(membershipOf(s, *account)) : signedOut();
    });

    svc.route(QStringLiteral("POST /api/v1/membership/pay/methods"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        // No order exists yet, so the answer has no order status or number: only what is bought and
        // the methods on offer.
        Json answer = Json::object();
        qint64 list = 0;
        // Exactly "1" selects a device purchase; any other value, or none, is read as a plan
        // purchase. The order route uses the same test, so a quote and its order agree.
        if (r.field(QStringLiteral("upgrade")) == QLatin1String("1")) {
            const int devices = count(r, "devices");
            if (devices == 0)
                return Answer::refuse(QStringLiteral("请选择设备数量。"));
            list = devices * kDevicePriceMinor;
            answer["plan_id"] = kUpgradePlan;
            answer["plan"] = "增加设备";
        } else {
            const Json *plan = planById(s, s8(r.field(QStringLiteral("plan_id"))));
            if (!plan)
                return Answer::refuse(QStringLiteral("套餐不存在。"));
            list = plan->value("price_minor", qint64(0));
            answer["plan"] = plan->value("name", "");
        }
        answer["currency"] = "USD";
        answer["list_price"] = priceText(list);
        answer["amount_minor"] = list;
        answer["methods"] = methodList(s, list);
        answer["discount_percent"] = kDiscountPercent;
        return Answer::ok(answer);
    });

    svc.route(QStringLiteral("POST /api/v1/membership/swap"), [](const Request &r, TestService &s) {
        Json *account = accountOf(r, s);
        if (!account)
            return signedOut();
        // "devices" is the new device limit; each added device costs remaining time.
        const int wanted = count(r, "devices");
        const int limit = account->value("limit", 2);
        // Also refuses a missing or malformed count, which arrives as 0.
        if (wanted <= limit)
            return Answer::refuse(QStringLiteral("设备数量无效。"));
        // Going from 2 devices to 4 costs 2 * 7 = 14 days.
        const qint64 cost = (wanted - limit) * kSwapCostMs;
        const qint64 expires = account->value("expires_ms", qint64(0));
        // An exact match is refused too, so some time is always left after a swap. Lapsed and
        // never subscribed accounts fail here as well. Both checks come before the writes, so a
        // refusal leaves the account unchanged.
        if (expires - nowMs() <= cost)
            return Answer::refuse(QStringLiteral("剩余时间不足，无法兑换。"));
        (*account)["expires_ms"] = expires - cost;
        (*account)["limit"] = wanted;
        return Answer::ok();
    });

    svc.route(QStringLiteral("POST /api/v1/membership/order"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        const std::string method = s8(r.field(QStringLiteral("method")));
        if (!knownMethod(s, method))
            return Answer::refuse(QStringLiteral("不支持的付款方式。"));
        // Built as a local value and stored only at the end, so a refusal below leaves no
        // half-made order. The email ties the order to its account for orderWhere and
        // markOrderPaid.
        Json order = {{"email", emailOf(r, s)}, {"method", method}, {"status", "pending"},
                      {"provider", s8(r.field(QStringLiteral("provider")))}, {"currency", "USD"}};
        if (r.field(QStringLiteral("upgrade")) == QLatin1String("1")) {
            const int devices = count(r, "devices");
            if (devices == 0)
                return Answer::refuse(QStringLiteral("请选择设备数量。"));
            order["devices"] = devices;
            order["plan_id"] = kUpgradePlan;
            order["plan_name"] = "增加设备";
            order["amount_minor"] = devices * kDevicePriceMinor;
        } else {
            const Json *plan = planById(s, s8(r.field(QStringLiteral("plan_id"))));
            if (!plan)
                return Answer::refuse(QStringLiteral("套餐不存在。"));
            // Zero tells markOrderPaid to extend the time instead of raising the device limit.
            order["devices"] = 0;
            order["plan_id"] = plan->value("id", "");
            order["plan_name"] = plan->value("name", "");
            // The list price is stored without a discount, because pay/choose may still change the
            // method.
            order["amount_minor"] = plan->value("price_minor", 0);
        }
        Json &orders = arrayAt(s.state(), "orders");
        // Numbers follow the size of the array, so the first order is "o1" with "KS20260001". They
        // stay unique only while orders are appended and none is removed.
        const std::string n = std::to_string(orders.size() + 1);
        order["id"] = "o" + n;
        order["order_no"] = "KS" + std::to_string(20260000 + orders.size() + 1);
        order["token"] = "pay" + n + "-" + std::to_string(QRandomGenerator::global()->bounded(100000, 999999));
        order["created_ms"] = nowMs();
        order["pay_expires_ms"] = nowMs() + kPayWindowMs;
        // The state gets a copy: changes to the local order after this line would not be kept.
        orders.push_back(order);
        return Answer::ok({{"token", order["token"]}, {"url", payUrl(order)}, {"pay", payMap(s, order)}});
    });

    svc.route(QStringLiteral("POST /api/v1/membership/pay/choose"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        // Only the method is stored. payMap then works out the amount anew, so switching from
        // "usdt" to "usdc" turns 9.90 into 9.41, and switching back restores it.
        Json *order = orderWhere(s, "token", s8(r.field(QStringLiteral("token"))), emailOf(r, s));
        if (!order)
            return Answer::refuse(QStringLiteral("订单不存在。"));
        const std::string method = s8(r.field(QStringLiteral("method")));
        if (!knownMethod(s, method))
            return Answer::refuse(QStringLiteral("不支持的付款方式。"));
        (*order)["method"] = method;
        return Answer::ok(payMap(s, *order));
    });

    svc.route(QStringLiteral("POST /api/v1/membership/pay/qr"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        const Json *order = orderWhere(s, "token", s8(r.field(QStringLiteral("token"))), emailOf(r, s));
        if (!order)
            return Answer::refuse(QStringLiteral("订单不存在。"));
        // The receiving address of the order's method, as a wallet scans it.
        const Json method = selected(s, *order);
        if (!method.is_object())
            return Answer::refuse(QStringLiteral("不支持的付款方式。"));
        // JSON can't hold raw bytes, so the PNG goes as base64. The code carries the address
        // alone, without the amount.
        return Answer::ok({{"png", qrPng(method.value("address", "")).toBase64().toStdString()}});
    });

    svc.route(QStringLiteral("POST /api/v1/membership/pay"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        Json *order = orderWhere(s, "token", s8(r.field(QStringLiteral("token"))), emailOf(r, s));
        if (!order)
            return Answer::refuse(QStringLiteral("订单不存在。"));
        // Changes nothing in the order, so a client can poll it until the status turns to "paid"
        // and "granted" appears.
        return Answer::ok(payMap(s, *order));
    });

    svc.route(QStringLiteral("POST /api/v1/membership/order/resume"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        // Looked up by id, since the order list gives out ids and not tokens. The answer supplies
        // the token that the pay routes ask for.
        Json *order = orderWhere(s, "id", s8(r.field(QStringLiteral("order_id"))), emailOf(r, s));
        if (!order)
            return Answer::refuse(QStringLiteral("订单不存在。"));
        // The moment of expiry itself already counts as closed, as it does for "lapsed" in the
        // order list.
        if (order->value("status", "") != "pending" || order->value("pay_expires_ms", qint64(0)) <= nowMs())
            return Answer::refuse(QStringLiteral("订单已关闭，请重新下单。"));
        return Answer::ok({{"token", (*order)["token"]}, {"url", payUrl(*order)}});
    });

    svc.route(QStringLiteral("GET /api/v1/orders"), [](const Request &r, TestService &s) {
        if (!accountOf(r, s))
            return signedOut();
        const std::string email = emailOf(r, s);
        Json list = Json::array();
        for (const Json &o : arrayAt(s.state(), "orders")) {
            if (o.value("email", "") != email)
                continue;
            // "lapsed" needs this too, so a paid order does not turn lapsed when its payment
            // window ends.
            const bool pending = o.value("status", "") == "pending";
            // The order is const here, so operator[] can't add a missing key: orders put into the
            // state by hand need all of these fields, as the order route writes them. The amount
            // is what was paid once that is known, such as 941 instead of 990.
            Json entry = {{"id", o["id"]}, {"plan_name", o["plan_name"]}, {"currency", o["currency"]},
                          {"status", o["status"]}, {"provider", o["provider"]}, {"order_no", o["order_no"]},
                          {"created_at", isoTime(o.value("created_ms", qint64(0)))},
                          {"pay_expires_at", isoTime(o.value("pay_expires_ms", qint64(0)))},
                          {"resumable", pending}, {"lapsed", pending && o.value("pay_expires_ms", qint64(0)) <= nowMs()},
                          {"amount_minor", o.contains("paid_minor") ? o["paid_minor"] : o["amount_minor"]}};
            if (o.contains("paid_ms"))
                entry["paid_at"] = isoTime(o["paid_ms"].get<qint64>());
            list.push_back(entry);
        }
        return Answer::ok({{"orders", list}});
    });

    // Test-only: the payment provider's callback. Form "token" or "order_id".
    svc.route(QStringLiteral("POST /test/orders/paid"), [](const Request &r, TestService &s) {
        // The token wins if both are sent. markOrderPaid compares the text with tokens and ids
        // alike, so it need not know which one it got.
        QString which = r.field(QStringLiteral("token"));
        if (which.isEmpty())
            which = r.field(QStringLiteral("order_id"));
        return markOrderPaid(s, which) ? Answer::ok() : Answer::refuse(QStringLiteral("订单不存在。"));
    });
}

} // namespace kestro::testsvc
