/*
 * Turns the service's parsed JSON answers into plain value records. The readers in the field
 * namespace look a key up through member(), so a missing key and an explicit null behave alike,
 * and the fromMap and fromAnswer functions build on them. Most malformed values fall back to a
 * default, but a non-number where an integer is expected throws RYError, which abandons the record
 * being built and the answer around it. The Order methods and isRecent() take the current time as
 * an argument instead of reading the clock.
 */
#include "model/records.h"

#include "core/service/api.h"
#include "core/storage/errors.h"
#include "i18n/format.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace kestro {

namespace field {

namespace {
// The returned pointer refers into object itself, so it must not outlive object or a change to it.
// Null stands for a missing key, a JSON null and a non-object alike.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Drops the fraction towards zero, so 7.9 gives 7 and -7.9 gives -7. The caller must have checked
// that value is a number.
qint64 truncated(const Json &value)
{
    if (value.is_number_integer()) {
        // The unsigned case comes first because a value above the signed maximum would wrap to a
        // negative number if read as qint64; here it is capped.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
        }
        return value.get<qint64>();
    }
    // The limits below sit slightly inside the qint64 range (about 9.223e18), because converting
    // an out-of-range double to an integer is undefined behaviour. A decimal of 9.21e18 therefore
    // already becomes the maximum.
    const double d = std::trunc(value.get<double>());
    // Out-of-range decimals saturate rather than overflow.
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}
} // namespace

QString text(const Json &object, const char *key, const QString &def)
{
    const Json *v = member(object, key);
    if (!v)
        return def;
    // Decimals in their shortest form (7.9, not 7.9000000000000004).
    if (v->is_number_float())
        return QString::number(v->get<double>(), 'g', QLocale::FloatingPointShortest);
    return valueText(*v);
}

qint64 integer(const Json &object, const char *key, qint64 def)
{
    const auto v = optInteger(object, key);
    return v ? *v : def;
}

// Keeps "absent" apart from 0, which integer() merges into its default. Quoted digits such as "5"
// and booleans count as the wrong type and throw; decimals are accepted and truncated.
std::optional<qint64> optInteger(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw RYError(QString::fromUtf8(kUnrecognisedAnswer));
    return truncated(*v);
}

// Strict about type: 1 or "true" reads as false, and nothing throws.
bool flag(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Unlike the integer readers, a value that cannot be parsed gives none instead of making the whole
// answer fail.
std::optional<QDateTime> time(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    const QDateTime t = parseIsoDateTime(valueText(*v));
    if (!t.isValid())
        return std::nullopt;
    return t;
}

std::optional<QDateTime> localTime(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    const QDateTime t = parseIsoDateTime(QString::fromStdString(v->get<std::string>()));
    if (!t.isValid())
        return std::nullopt;
    // Changes the representation and not the instant, so comparisons with another QDateTime are
    // unaffected.
    return t.toLocalTime();
}

QString displayTime(const Json &object, const char *key)
{
    const QString raw = text(object, key);
    return raw.isEmpty() ? raw : localTimeText(raw);
}

// Returns a copy, and an empty object is a valid input for the other readers, so callers can read
// a missing section without testing for it.
Json object(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v && v->is_object() ? *v : Json::object();
}

QList<Json> objects(const Json &object, const char *key)
{
    QList<Json> out;
    const Json *v = member(object, key);
    if (!v || !v->is_array())
        return out;
    // Entries of other types are skipped without an error; the rest are copied in their original
    // order.
    for (const Json &entry : *v) {
        if (entry.is_object())
            out.append(entry);
    }
    return out;
}

} // namespace field

MPlan MPlan::fromMap(const Json &map)
{
    MPlan p;
    p.id = field::text(map, "id");
    p.name = field::text(map, "name");
    p.currency = field::text(map, "currency", QStringLiteral("USD"));
    p.durationDays = field::integer(map, "duration_days");
    p.priceMinor = field::integer(map, "price_minor");
    p.originalMinor = field::integer(map, "original_minor");
    p.saveMinor = field::integer(map, "save_minor");
    // Read directly because integer() would cut 8.5 down to 8. A missing or non-numeric value
    // leaves the record's default of 10 in place and does not throw.
    const auto it = map.find("discount");
    if (it != map.end() && it->is_number())
        p.discount = it->get<double>();
    p.recommended = field::flag(map, "recommended");
    return p;
}

MUpgrade MUpgrade::fromMap(const Json &map)
{
    MUpgrade u;
    u.devices = field::integer(map, "devices");
    // Stays empty when the service names no amount, so that case is not mistaken for an amount of
    // 0.
    u.amountMinor = field::optInteger(map, "amount_minor");
    u.currency = field::text(map, "currency", QStringLiteral("USD"));
    u.expiresAt = field::localTime(map, "expires_at");
    u.swapExpiresAt = field::localTime(map, "swap_expires_at");
    return u;
}

// One badly typed integer in any plan or upgrade throws out of here, so no partly filled Member is
// returned.
Member Member::fromAnswer(const Json &answer)
{
    Member m;
    const Json sub = field::object(answer, "subscription");
    const Json providers = field::object(answer, "providers");
    const Json invite = field::object(answer, "invite");
    m.isActive = field::flag(sub, "active");
    m.secondsLeft = field::integer(sub, "seconds_left");
    m.expiresAt = field::time(sub, "expires_at");
    for (const Json &entry : field::objects(answer, "plans"))
        m.plans.append(MPlan::fromMap(entry));
    m.usdc = field::flag(providers, "usdc");
    m.inviteEnabled = field::flag(invite, "enabled");
    m.inviteCode = field::text(invite, "code");
    m.inviter = field::text(invite, "inviter");
    m.maxDevices = field::integer(sub, "max_devices");
    for (const Json &entry : field::objects(answer, "upgrade")) {
        MUpgrade u = MUpgrade::fromMap(entry);
        // An entry with a missing, zero or negative device count is left out.
        if (u.devices > 0)
            m.upgrades.append(std::move(u));
    }
    m.crypto = field::flag(providers, "crypto");
    return m;
}

Device Device::fromMap(const Json &map)
{
    Device d;
    // The address also serves as the id, so both fields hold the same text.
    d.id = field::text(map, "address");
    d.name = field::text(map, "name");
    d.typeLabel = deviceTypeLabel(field::text(map, "type"));
    d.address = field::text(map, "address");
    // Kept as the service sent it, whereas addedAt and lastLoginAt are converted to local display
    // text.
    d.lastSeen = field::text(map, "last_seen");
    d.online = field::flag(map, "online");
    d.current = field::flag(map, "current");
    d.addedAt = field::displayTime(map, "added_at");
    d.model = field::text(map, "model");
    d.appVersion = field::text(map, "app_version");
    d.lastLoginAt = field::displayTime(map, "last_login_at");
    return d;
}

Order Order::fromMap(const Json &map)
{
    Order o;
    o.id = field::text(map, "id");
    o.planName = field::text(map, "plan_name");
    o.currency = field::text(map, "currency", QStringLiteral("USD"));
    o.status = field::text(map, "status");
    o.provider = field::text(map, "provider");
    o.orderNo = field::text(map, "order_no");
    o.cnAmount = field::text(map, "cn_amount");
    o.createdAt = field::localTime(map, "created_at");
    o.paidAt = field::localTime(map, "paid_at");
    o.payExpiresAt = field::localTime(map, "pay_expires_at");
    o.resumable = field::flag(map, "resumable");
    o.lapsed = field::flag(map, "lapsed");
    o.amountMinor = field::integer(map, "amount_minor");
    return o;
}

std::optional<QDateTime> Order::deadline() const
{
    if (payExpiresAt)
        return payExpiresAt;
    // 86400 seconds is 24 hours: an order created on 3 May at 10:00 with no payment deadline gets
    // 4 May at 10:00, unless the local clock shifts in between.
    if (createdAt)
        return createdAt->addSecs(86400);
    return std::nullopt;
}

bool Order::isLapsed(const QDateTime &now) const
{
    if (status != QLatin1String("pending"))
        return false;
    // Uses payExpiresAt itself and not deadline(), so the 24-hour fallback does not make an order
    // lapse. A deadline equal to now has already passed here, and canResume() agrees by requiring
    // a later one.
    return lapsed || (resumable && payExpiresAt && *payExpiresAt <= now);
}

bool Order::canResume(const QDateTime &now) const
{
    // Without a payment deadline, a pending resumable order has no time limit.
    return status == QLatin1String("pending") && resumable && (!payExpiresAt || *payExpiresAt > now);
}

bool isRecent(const QString &timeText, const QDateTime &now)
{
    const QDateTime t = parseIsoDateTime(timeText);
    if (!t.isValid())
        return true;
    // An age of 86400 seconds still counts and 86401 does not. A time after now gives a negative
    // difference and so counts as recent.
    return t.secsTo(now) <= 86400;
}

TicketMessage TicketMessage::fromMap(const Json &map)
{
    TicketMessage m;
    // Any other sender, or none, counts as not from support.
    m.fromSupport = field::text(map, "from") == QLatin1String("support");
    m.body = field::text(map, "body");
    m.at = field::displayTime(map, "at");
    return m;
}

Ticket Ticket::fromMap(const Json &map, const QDateTime &now)
{
    Ticket t;
    t.id = field::text(map, "id");
    t.subject = field::text(map, "subject");
    t.status = field::text(map, "status");
    t.updatedAt = field::displayTime(map, "updated_at");
    for (const Json &entry : field::objects(map, "messages")) {
        // Tests the raw text from the service, since the display text made by
        // TicketMessage::fromMap is meant for reading and need not parse again. Messages with an
        // unparseable time are kept.
        if (isRecent(field::text(entry, "at"), now))
            t.messages.append(TicketMessage::fromMap(entry));
    }
    t.orderNo = field::text(map, "order_no");
    return t;
}

InviteRecord InviteRecord::fromMap(const Json &map)
{
    InviteRecord r;
    // The trailing underscore is needed because friend is a C++ keyword.
    r.friend_ = field::text(map, "friend");
    r.state = field::text(map, "state");
    r.registeredAt = field::displayTime(map, "registered_at");
    r.rewardedAt = field::displayTime(map, "rewarded_at");
    r.days = field::integer(map, "days");
    return r;
}

QString reportStateText(ReportState state)
{
    switch (state) {
    case ReportState::pending: return QStringLiteral("ReportState.pending");
    case ReportState::running: return QStringLiteral("ReportState.running");
    case ReportState::ok: return QStringLiteral("ReportState.ok");
    case ReportState::fail: return QStringLiteral("ReportState.fail");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return {};
}

} // namespace kestro
