// The account's signed-in devices: how many against the limit, the entry to buy more slots, and one
// card per device; any device but this one can be unbound after a confirmation.
#pragma once

#include "pages/page.h"

#include "model/records.h"

#include <qcoro/qcorotask.h>

namespace kestro {

class PageFrame;

class DevicesPage : public Page {
public:
    explicit DevicesPage(AppModel &model, QWidget *parent = nullptr);

    void refresh() override;
    PageFrame *frame() const { return _frame; }

private:
    QWidget *countCard() const;
    QWidget *deviceCard(const Device &device);
    // Asks with the red confirm card and unbinds the device when the user confirms.
    QCoro::Task<> unbind(Device device);
    // What the page shows, to rebuild only when it changes.
    QString snapshot() const;

    AppModel &_model;
    PageFrame *_frame = nullptr;
    MessageSight _message;
    QString _shown;
};

} // namespace kestro
