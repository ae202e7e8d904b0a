// About the product: the wordmark, build and description, the privacy policy and terms of service,
// and the way to the account deletion.
#pragma once

#include "pages/page.h"

namespace kestro {

class PageFrame;
class StatusSlot;

// The built-in pages of the product web site that the two links open unless the service names others.
QString defaultPrivacyUrl();
QString defaultTermsUrl();

class AboutPage : public Page {
public:
    explicit AboutPage(AppModel &model, QWidget *parent = nullptr);

    void refresh() override;
    PageFrame *frame() const { return _frame; }
    StatusSlot *status() const { return _status; }

private:
    void build();

    AppModel &_model;
    PageFrame *_frame = nullptr;
    StatusSlot *_status = nullptr;
};

} // namespace kestro
