/*
 * Turns the values a page shows into one byte string and tells whether it differs from the last
 * one. The record overloads break a record down into its fields, which all go to the same stream
 * in a fixed order. ShownState then compares the finished bytes and keeps a copy.
 */
#include "pages/shown_key.h"

#include "i18n/i18n.h"

#include <QIODevice>

namespace kestro {

ShownKey::ShownKey() : _out(&_bytes, QIODevice::WriteOnly)
{
    _out << isEnglish() << isTraditional();
}

ShownKey &ShownKey::operator<<(const char *text)
{
    // QByteArray is written with its length, so "ab", "c" and "a", "bc" give different keys.
    _out << QByteArray(text);
    return *this;
}

ShownKey &ShownKey::operator<<(const Json &json)
{
    _out << QByteArray::fromStdString(json.dump());
    return *this;
}

// A field not written here can change without causing a rebuild.
ShownKey &ShownKey::operator<<(const MPlan &p)
{
    return *this << p.id << p.name << p.currency << p.durationDays << p.priceMinor << p.originalMinor << p.saveMinor
                 << p.discount << p.recommended;
}

ShownKey &ShownKey::operator<<(const MUpgrade &u)
{
    return *this << u.devices << u.amountMinor << u.currency << u.expiresAt << u.swapExpiresAt;
}

ShownKey &ShownKey::operator<<(const Order &o)
{
    return *this << o.id << o.planName << o.currency << o.status << o.provider << o.orderNo << o.cnAmount << o.createdAt
                 << o.paidAt << o.payExpiresAt << o.resumable << o.lapsed << o.amountMinor;
}

ShownKey &ShownKey::operator<<(const TicketMessage &m)
{
    return *this << m.fromSupport << m.body << m.at;
}

ShownKey &ShownKey::operator<<(const Ticket &t)
{
    return *this << t.id << t.subject << t.status << t.updatedAt << t.messages << t.orderNo;
}

ShownKey &ShownKey::operator<<(const InviteRecord &r)
{
    return *this << r.friend_ << r.state << r.registeredAt << r.rewardedAt << r.days;
}

bool ShownState::changed(const ShownKey &key)
{
    // Until _known is set, the first key counts as changed whatever its bytes.
    if (_known && key.bytes() == _last)
        return false;
    _last = key.bytes();
    _known = true;
    return true;
}

} // namespace kestro
