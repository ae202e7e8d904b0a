// What the contact, announcement, help, invitation and ticket pages derive from the model: the
// service pages' translation, the pills of invitation records and tickets, the orders a new inquiry
// can link, the ticket shown and the help page's cards.
#pragma once

#include "model/records.h"
#include "pages/service_text.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

namespace kestro {

struct Pill {
    QString text; // translated
    QColor color;
    bool operator==(const Pill &) const = default;
};

// The pill of an invitation record by its state ("rewarded", "paid", "none", anything else).
Pill invitePill(const InviteRecord &record);
// The grey line under a friend: the reward time once rewarded (when known), else the registration.
QString inviteWhen(const InviteRecord &record);

// The pill of a ticket by its status ("resolved", "pending", anything else).
Pill ticketPill(const QString &status);
// The grey line under a ticket's subject: the update time and the linked order number.
QString ticketWhen(const Ticket &ticket);

// The orders a new inquiry can link: the first five with an order number, in list order.
QList<Order> linkableOrders(const QList<Order> &orders);
// The chosen order number after a tap on a row: the row's number, or none when it was chosen.
QString toggleOrder(const QString &chosen, const QString &tapped);
// The label of a linkable order: number, plan and amount.
QString orderChoiceText(const Order &order);

// The ticket shown on the detail page: the first with the id, else none.
const Ticket *findTicket(const QList<Ticket> &tickets, const QString &id);

// A card of the help page: a heading above a text (both translated as notice texts).
struct HelpCard {
    QString heading;
    QString text;
    bool empty = false; // the "nothing yet" card (heading and text are interface texts)
    bool operator==(const HelpCard &) const = default;
};
// The help page's cards: one per question, then the notice; the empty card when there are neither.
QList<HelpCard> helpCards(const QList<QPair<QString, QString>> &faq, const QString &notice);

} // namespace kestro
