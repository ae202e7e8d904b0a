// The support inquiries of the last day: the list with the way to start a new one, the form of a new
// inquiry with an optional linked order, and the conversation of one inquiry with a reply box.
#pragma once

#include "pages/support/support_parts.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace kestro {

class AppModel;
class RyArea;
class RyButton;
class RyField;

class TicketsPage : public FramedPage {
public:
    explicit TicketsPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    void startNew();
    void open(const QString &id);
    AppModel &_model;
};

class TicketNewPage : public FramedPage {
public:
    explicit TicketNewPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    RyField *subjectField() const { return _subject; }
    RyArea *bodyArea() const { return _body; }
    const QString &chosenOrder() const { return _chosen; }
    // A tap on the row of an order number.
    void tapOrder(const QString &orderNo);
    void submit();

private:
    void rebuildOrders();
    AppModel &_model;
    RyField *_subject = nullptr;
    RyArea *_body = nullptr;
    RyButton *_submit = nullptr;
    QVBoxLayout *_orders = nullptr;
    QVBoxLayout *_status = nullptr;
    QString _shownMessage;
    QString _chosen;
    ShownState _ordersShown;
};

class TicketDetailPage : public FramedPage {
public:
    explicit TicketDetailPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    RyArea *replyArea() const { return _reply; }
    void send();

private:
    static QCoro::Task<> sendReply(QPointer<TicketDetailPage> page, AppModel *model, QString id, QString body);
    static QString titleOf(const AppModel &model);
    AppModel &_model;
    QString _title;
    QWidget *_conversation = nullptr;
    RyArea *_reply = nullptr;
    RyButton *_send = nullptr;
    QVBoxLayout *_status = nullptr;
    QString _shownMessage;
    ShownState _messagesShown;
};

} // namespace kestro
