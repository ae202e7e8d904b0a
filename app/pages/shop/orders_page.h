// The order history: one card per order with plan, amount, state, number and dates; a pending
// order that can still be paid reopens its payment when tapped.
#pragma once

#include "pages/page.h"
#include "pages/shown_key.h"

#include "model/records.h"

#include <QHash>
#include <QPointer>

namespace kestro {

class AppModel;
class PageFrame;
class PlainLabel;

class OrdersPage : public Page {
public:
    explicit OrdersPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    QWidget *orderCard(const Order &order, int top);

    AppModel &_model;
    PageFrame *_frame = nullptr;
    ShownState _shown;
    MessageSight _message;
    QHash<QString, QPointer<PlainLabel>> _timeValues; // order id -> the value of its time line
};

} // namespace kestro
