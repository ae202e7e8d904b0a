// The read-only pages of service texts: contact (support inquiries and the ways to reach support),
// the current notice, and the help centre (questions of the remote configuration and the notice).
#pragma once

#include "pages/support/support_parts.h"

namespace kestro {

class AppModel;

class ContactPage : public FramedPage {
public:
    explicit ContactPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    AppModel &_model;
};

class AnnouncePage : public FramedPage {
public:
    explicit AnnouncePage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    AppModel &_model;
};

class HelpPage : public FramedPage {
public:
    explicit HelpPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    AppModel &_model;
};

} // namespace kestro
