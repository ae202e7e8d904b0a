// The payment of one order: plan and price, the methods to choose from, the transfer details of a
// crypto method or the browser steps of a CNY method, then paid or closed. Everything shown comes
// from the model's payment map through payView; the page keeps no state and runs no clock.
#pragma once

#include "pages/page.h"
#include "pages/shown_key.h"

#include <QImage>
#include <QPointer>

namespace kestro {

class AppModel;
class PageFrame;
class PlainLabel;
struct PayView;

class PayPage : public Page {
public:
    explicit PayPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    // The QR picture of a Base64 PNG text; a null image when it is not one.
    static QImage qrPicture(const QString &base64);

private:
    QWidget *paidCard(const PayView &view);
    QWidget *closedCard();
    QList<QWidget *> pendingCards(const PayView &view);
    void copied(const QString &label, const QString &value);

    AppModel &_model;
    PageFrame *_frame = nullptr;
    ShownState _shown;
    MessageSight _message;
    // The times of the running countdowns, which change in place.
    QPointer<PlainLabel> _transferTime;
    QPointer<PlainLabel> _browserTime;
};

} // namespace kestro
