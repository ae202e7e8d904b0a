// Texts of the service pages (orders, invitations, tickets): their own English table, the provider
// labels, and what an order card shows.
#pragma once

#include "model/records.h"

#include <QColor>
#include <QDateTime>
#include <QString>

namespace kestro {

// A fixed text of the service pages in the interface language: the pages' English table (else L) in
// English, the Traditional form in Traditional Chinese, else unchanged.
QString serviceText(const QString &source);

// The label of a payment provider: the remote configuration's label, else the built-in one, else
// the id itself.
QString providerLabel(const QString &provider);

// The state pill of an order.
struct OrderPill {
    QString text; // translated
    QColor color;
};
OrderPill orderPill(const Order &order, const QDateTime &now);

// The one detail line after the provider: payment time, deadline with the time left, "not chosen",
// or the lapse time; none when nothing applies.
struct DetailLine {
    QString key;   // object name
    QString label; // translated
    QString value;
};
std::optional<DetailLine> orderTimeLine(const Order &order, const QDateTime &now);

// "剩余 3 分 5 秒" / "3m 5s left" of the whole seconds (0 when negative).
QString leftText(qint64 seconds);

} // namespace kestro
