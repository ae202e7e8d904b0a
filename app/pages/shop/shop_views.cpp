/*
 * Turns model records and the Json payment map into plain values that widgets can show, without
 * touching any widget or the model. The plan functions build on one another: planMonths feeds
 * perMonthText, which feeds featuredSubtitle. On the payment side, payView reads the map through
 * small tolerant readers (member, objectAt, mapsIn, payText), so a missing or mistyped entry
 * becomes an empty text or an absent row. The current time is passed in, so the same input gives
 * the same countdown. The add-devices functions pick an upgrade option, turn it into template
 * values and fill those into a translated text.
 */
#include "pages/shop/shop_views.h"

#include "i18n/format.h"
#include "i18n/i18n.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace kestro {

// ---- membership plans

PlanLayout planLayout(const QList<MPlan> &plans)
{
    PlanLayout layout;
    for (const MPlan &plan : plans) {
        if (plan.recommended) {
            // The first recommended plan stays featured; later recommended ones do not replace it
            // and do not go to others either. Plans A, B (recommended), C give featured B and
            // others C, A.
            if (!layout.featured)
                layout.featured = plan;
        } else {
            layout.others.prepend(plan);
        }
    }
    return layout;
}

QString planTitle(const MPlan &plan, bool english)
{
    if (english)
        return plan.name;
    // The tests run from the longest term to the shortest and the first hit wins, so a 90-day plan
    // whose name contains "year" gets the yearly title. The day ranges leave room for calendar
    // differences: 89 to 92 days all count as a quarter, 28 to 31 as a month. A plan that fits no
    // range and no word keeps its own name.
    const qint64 n = plan.durationDays;
    const QString t = plan.name.toLower();
    if (n >= 360 || t.contains(QLatin1String("12 month")) || t.contains(QLatin1String("year")))
        return QStringLiteral("包年套餐");
    if ((n >= 85 && n <= 95) || t.contains(QLatin1String("3 month")) || t.contains(QLatin1String("quarter")))
        return QStringLiteral("季度套餐");
    if ((n >= 28 && n <= 32) || t.contains(QLatin1String("1 month")))
        return QStringLiteral("月度套餐");
    return plan.name;
}

qint64 planMonths(const MPlan &plan)
{
    // 365 / 30 = 12.17 gives 12, and 45 / 30 = 1.5 gives 2. The division has to be in double,
    // since an integer one would cut 45 days down to 1.
    return std::llround(double(plan.durationDays) / 30.0);
}

QString perMonthText(const MPlan &plan, bool english)
{
    const qint64 months = planMonths(plan);
    // This also keeps zero out of the division below: a plan under 15 days rounds to 0 months.
    if (months < 2)
        return english ? QStringLiteral("Flexible monthly billing") : QStringLiteral("按月灵活订阅");
    // Rounded to a whole minor unit: 11988 over 12 months is 999.
    const qint64 per = std::llround(double(plan.priceMinor) / double(months));
    const QString m = money(per, plan.currency);
    return english ? m + QStringLiteral(" / mo") : QStringLiteral("折合 ") + m + QStringLiteral(" / 月");
}

QString featuredSubtitle(const MPlan &plan, bool english)
{
    const QString per = perMonthText(plan, english);
    if (plan.durationDays < 360)
        return per;
    return per + QStringLiteral(" · ") + (english ? QStringLiteral("Best value") : QStringLiteral("最划算"));
}

QString discountPill(const MPlan &plan, bool english)
{
    // saveMinor decides whether there is a pill; discount only supplies its number, with one
    // decimal.
    if (plan.saveMinor <= 0)
        return {};
    const QString d = QString::number(plan.discount, 'f', 1);
    return english ? QStringLiteral("Best · ") + d + QStringLiteral(" off") : QStringLiteral("推荐 · ") + d + QStringLiteral(" 折");
}

bool canBuyFeatured(bool busy, bool crypto) { return !busy && crypto; }

// ---- payment

namespace {

// Looks up a key without ever failing: a map that is not an object, or a key it lacks, gives a
// shared static null value. Callers can therefore test the type of the result directly. The
// reference otherwise points into the map, so it is valid only while the map lives unchanged.
const Json &member(const Json &map, const char *key)
{
    static const Json none;
    if (!map.is_object())
        return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

const Json *objectAt(const Json &map, const char *key)
{
    // The pointer is into the caller's map, not to a copy; null stands for a missing entry and for
    // one of another type.
    const Json &v = member(map, key);
    return v.is_object() ? &v : nullptr;
}

QList<Json> mapsIn(const Json &map, const char *key)
{
    QList<Json> out;
    const Json &v = member(map, key);
    if (!v.is_array())
        return out;
    for (const Json &entry : v) {
        // Entries that are not objects are dropped, so the result can be shorter than the array.
        if (entry.is_object())
            out.append(entry);
    }
    return out;
}

// Texts joined by the separator, empty ones left out.
QString joined(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    for (const QString &p : parts) {
        if (!p.isEmpty())
            kept << p;
    }
    return kept.join(separator);
}

// Text that does not parse to a valid time is treated like no time at all, so callers need just
// one check.
std::optional<QDateTime> timeOf(const Json &map, const char *key)
{
    const QDateTime t = parseIsoDateTime(payText(map, key));
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// The hint of a discounted crypto method: (100 - percent) / 10 as a real number ("9.5", "9.0").
QString discountHint(const Json &info)
{
    const Json &percent = member(info, "discount_percent");
    if (!percent.is_number())
        return {};
    // 5 percent gives (100 - 5) / 10 = 9.5, and 10 percent gives 9.
    const double d = (100.0 - percent.get<double>()) / 10.0;
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    // The shortest form of a whole number has no decimal point, so 9 gets ".0" here; text with an
    // exponent is left alone.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return L(QStringLiteral("使用 USDC 支付，享受")) + QLatin1Char(' ') + text + QLatin1Char(' ') + L(QStringLiteral("折优惠"));
}

} // namespace

QString payText(const Json &map, const char *key)
{
    // Lists, maps and null match none of the type tests below and fall through to the empty text.
    const Json &v = member(map, key);
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number())
        return QString::fromStdString(v.dump());
    return {};
}

QString trimAmount(const QString &text)
{
    // The group must end in exactly two decimals and be followed by zeros only. "12.300000"
    // becomes "12.30", while "12.345000" stays whole because a 5 follows the second decimal, so no
    // significant digit is ever cut.
    static const QRegularExpression re(QStringLiteral("^(.*\\.\\d\\d)0+$"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1) : text;
}

Countdown countdownOf(const Json &method, const QDateTime &now)
{
    Countdown c;
    const std::optional<QDateTime> at = timeOf(method, "expires_at");
    if (!at)
        return c;
    // Whole seconds, cut towards zero: 125500 ms gives 125, shown as 2 minutes 5 seconds. With
    // less than a second left the result is 0, which already counts as ended.
    const qint64 s = now.msecsTo(*at) / 1000;
    if (s > 0) {
        c.kind = Countdown::Kind::running;
        c.minutes = s / 60;
        c.seconds = s % 60;
    } else {
        c.kind = Countdown::Kind::ended;
    }
    return c;
}

PayView payView(const PayInputs &in)
{
    PayView v;
    // The checks run in order of precedence: no map means loading, then paid wins over whatever
    // order status the map holds, then anything not pending is closed. Only the pending state
    // fills the cards below.
    if (!in.info) {
        v.state = PayState::loading;
        return v;
    }
    const Json &info = *in.info;
    if (in.paid) {
        v.state = PayState::paid;
        if (const Json *granted = objectAt(info, "granted")) {
            // The time is parsed first so that unreadable text leaves the line out instead of
            // being formatted.
            if (timeOf(*granted, "expires_at"))
                v.grantedUntil = localTimeText(payText(*granted, "expires_at"));
        }
        return v;
    }
    const QString orderStatus = payText(info, "order_status");
    // The payment methods answer comes before any order exists and carries no order status: the
    // methods are on offer, so it is a payment still to be made.
    const bool methodsOffered = !in.hasOrder && orderStatus.isEmpty()
        && (member(info, "methods").is_array() || member(info, "cn_methods").is_array());
    // An empty status passes only while no order is held; with an order it leads to closed.
    if (orderStatus != QLatin1String("pending") && !methodsOffered) {
        v.state = PayState::closed;
        return v;
    }
    v.state = PayState::pending;

    const Json *selected = objectAt(info, "selected");
    const Json *cnSelected = objectAt(info, "cn_selected");
    // The method already settled on, where a crypto selection takes precedence over a CNY one.
    // While it is empty every tile is listed; once set, only the tile with that id remains.
    QString chosen;
    if (selected)
        chosen = payText(*selected, "method");
    else if (cnSelected)
        chosen = payText(*cnSelected, "method");
    // True when the model still knows what is being bought, a plan or a number of devices. Both
    // the change link and the retry with a new order depend on it.
    const bool purchase = !in.payPlanId.isEmpty() || in.payDevices > 0;

    // the order card
    v.plan = payText(info, "plan");
    v.listPrice = joined({payText(info, "currency"), payText(info, "list_price")}, QStringLiteral(" "));
    const QString orderNo = payText(info, "order_no");
    if (!orderNo.isEmpty())
        v.orderNo = CopyRowView{QStringLiteral("copy-order-no"), QStringLiteral("订单号"), orderNo, false};
    const QList<Json> methods = mapsIn(info, "methods");
    const QList<Json> cnMethods = mapsIn(info, "cn_methods");
    const QString currency = payText(info, "currency");
    const QString selectedMethod = selected ? payText(*selected, "method") : QString();
    for (const Json &m : methods) {
        PayTile t;
        t.id = payText(m, "id");
        t.crypto = true;
        t.title = joined({payText(m, "token"), payText(m, "network")}, QStringLiteral(" · "));
        const QString price = payText(m, "price");
        if (!price.isEmpty())
            t.price = joined({currency, price}, QStringLiteral(" "));
        // The type is tested before get<bool>, which throws on a value that is not a boolean.
        if (member(m, "discounted").is_boolean() && member(m, "discounted").get<bool>()) {
            t.oldPrice = v.listPrice;
            t.hint = discountHint(info);
        }
        t.selected = !selectedMethod.isEmpty() && selectedMethod == t.id;
        if (chosen.isEmpty() || t.id == chosen)
            v.tiles.append(t);
    }
    for (const Json &m : cnMethods) {
        PayTile t;
        t.id = payText(m, "id");
        t.crypto = false;
        t.title = payText(m, "label");
        const QString price = payText(m, "price");
        if (!price.isEmpty())
            t.price = QStringLiteral("¥ ") + price;
        // A CNY tile is also marked by the model's payMethod, so it can show as selected before
        // the map carries a cn_selected entry. A tile without an id is never marked, even when
        // payMethod is empty too.
        t.selected = !t.id.isEmpty() && (in.payMethod == t.id || chosen == t.id);
        if (chosen.isEmpty() || t.id == chosen)
            v.tiles.append(t);
    }
    v.changeLink = !chosen.isEmpty() && purchase;
    // Taken from the full lists, not from the filtered tiles, so a chosen id that matches no tile
    // does not count as having no methods.
    v.noMethods = methods.isEmpty() && cnMethods.isEmpty();

    // the transfer card
    if (selected) {
        v.transfer = true;
        v.token = payText(*selected, "token");
        const QString network = joined({v.token, payText(*selected, "network")}, QStringLiteral(" · "));
        if (!network.isEmpty())
            v.network = CopyRowView{QStringLiteral("copy-network"), QStringLiteral("网络"), network, false};
        const QString address = payText(*selected, "address");
        if (!address.isEmpty())
            v.address = CopyRowView{QStringLiteral("copy-address"), QStringLiteral("收款地址"), address, false};
        // The trimmed text serves both the amount field and the copy row, so what is shown and
        // what is copied are the same.
        v.amount = trimAmount(payText(*selected, "amount"));
        if (!v.amount.isEmpty())
            v.amountRow = CopyRowView{QStringLiteral("copy-amount"),
                                      QStringLiteral("转账金额（请按此金额转账，含小数点后的尾数）"), v.amount, true};
        v.transferCountdown = countdownOf(*selected, in.now);
    }

    // the browser-payment card
    if (cnSelected || !in.payMethod.isEmpty()) {
        v.browser = true;
        // Stands in when only payMethod is set: it has no claimed flag and no expiry, so the step
        // comes out as open. It must outlive cn, which is a reference to it.
        const Json empty = Json::object();
        const Json &cn = cnSelected ? *cnSelected : empty;
        const bool claimed = member(cn, "claimed").is_boolean() && member(cn, "claimed").get<bool>();
        const std::optional<QDateTime> expiry = timeOf(cn, "expires_at");
        // Claimed is tested before the expiry, so a claimed payment does not turn to expired when
        // its time runs out.
        if (claimed)
            v.browserStep = BrowserStep::claimed;
        else if (expiry && *expiry <= in.now)
            v.browserStep = BrowserStep::expired;
        else
            v.browserStep = BrowserStep::open;
        v.retryNewOrder = purchase;
        if (cnSelected)
            v.browserCountdown = countdownOf(*cnSelected, in.now);
    }
    return v;
}

// ---- add devices

std::optional<MUpgrade> chosenOption(const Member &member, std::optional<qint64> chosen)
{
    if (member.upgrades.isEmpty())
        return std::nullopt;
    if (chosen) {
        // A chosen count that is no longer among the options falls through to the first one.
        for (const MUpgrade &u : member.upgrades) {
            if (u.devices == *chosen)
                return u;
        }
    }
    return member.upgrades.first();
}

namespace {
QString dateText(const std::optional<QDateTime> &time) { return time ? minuteText(*time) : QString(); }
} // namespace

TemplateValues templateValues(const Member &member, const MUpgrade &option)
{
    // Without an amount the value is empty, with no lone plus sign.
    const QString p = option.amountMinor ? QStringLiteral("+") + money(*option.amountMinor, option.currency) : QString();
    // The option's own expiry goes first and the member's is the fallback; if neither is set, d0
    // is empty.
    const QString d0 = dateText(option.expiresAt ? option.expiresAt : member.expiresAt);
    return {{QStringLiteral("a"), QString::number(member.maxDevices)},
            {QStringLiteral("b"), QString::number(option.devices)},
            {QStringLiteral("p"), p},
            {QStringLiteral("d0"), d0},
            {QStringLiteral("d1"), dateText(option.swapExpiresAt)}};
}

QString fillTemplate(const QString &source, const TemplateValues &values)
{
    // The template is looked up with its placeholders still in it; filling them first would change
    // the text L is asked for.
    QString text = L(source);
    // Each pass scans the whole text, including values put in earlier, so a value containing a
    // later {key} would be replaced as well.
    for (const auto &[key, value] : values)
        text.replace(QLatin1Char('{') + key + QLatin1Char('}'), value);
    return text;
}

bool wayOpen(const QString &way, const std::optional<MUpgrade> &option, bool crypto)
{
    if (!option)
        return false;
    // Only paying depends on crypto being offered; swapping needs just a swap expiry, and an
    // unknown way is closed.
    if (way == QLatin1String("pay"))
        return option->amountMinor.has_value() && crypto;
    if (way == QLatin1String("swap"))
        return option->swapExpiresAt.has_value();
    return false;
}

} // namespace kestro
