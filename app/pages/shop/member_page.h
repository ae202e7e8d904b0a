// The subscription centre: the account and its membership on a blue band, extra devices, the
// featured plan with its buy button, the other plans as cards, and the status message.
#pragma once

#include "pages/page.h"
#include "pages/shown_key.h"

#include "model/records.h"

class QScrollArea;
class QVBoxLayout;

namespace kestro {

class AppModel;
class PlainLabel;

class MemberPage : public Page {
public:
    explicit MemberPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QWidget *featuredCard(const MPlan &plan);
    QWidget *planCard(const MPlan &plan, int top);

    AppModel &_model;
    QWidget *_account = nullptr;
    PlainLabel *_email = nullptr;
    PlainLabel *_line = nullptr;
    PlainLabel *_expiry = nullptr;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_column = nullptr;
    ShownState _shown;
    MessageSight _message;
};

} // namespace kestro
