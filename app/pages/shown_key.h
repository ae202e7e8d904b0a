// The values a page shows, gathered into one key on each refresh: a page rebuilds a part only when
// its key changed, so that a tap in progress, a selected text and the scroll position survive the
// model's notifications that change nothing shown there.
#pragma once

#include "core/storage/settings.h"
#include "model/records.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <optional>

namespace kestro {

class ShownKey {
public:
    // Starts with the interface language, which every translated text follows.
    ShownKey();
    ShownKey(const ShownKey &) = delete;
    ShownKey &operator=(const ShownKey &) = delete;

    template <typename T>
    ShownKey &operator<<(const T &value)
    {
        _out << value;
        return *this;
    }
    template <typename T>
    ShownKey &operator<<(const std::optional<T> &value)
    {
        _out << value.has_value();
        if (value)
            *this << *value;
        return *this;
    }
    template <typename T>
    ShownKey &operator<<(const QList<T> &values)
    {
        _out << qint64(values.size());
        for (const T &value : values)
            *this << value;
        return *this;
    }
    ShownKey &operator<<(const char *text);
    ShownKey &operator<<(const Json &json);
    ShownKey &operator<<(const MPlan &plan);
    ShownKey &operator<<(const MUpgrade &upgrade);
    ShownKey &operator<<(const Order &order);
    ShownKey &operator<<(const TicketMessage &message);
    ShownKey &operator<<(const Ticket &ticket);
    ShownKey &operator<<(const InviteRecord &record);

    const QByteArray &bytes() const { return _bytes; }

private:
    QByteArray _bytes;
    QDataStream _out;
};

// The last key a part of a page was built for.
class ShownState {
public:
    // True (and remembers key) when key differs from the last one: the part is to be rebuilt.
    bool changed(const ShownKey &key);
    // Forgets the last key, so the next refresh rebuilds.
    void reset() { _known = false; }

private:
    QByteArray _last;
    bool _known = false;
};

} // namespace kestro
