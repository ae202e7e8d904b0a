// Deletes the account for good once the user has typed the password under the warning.
#pragma once

#include "pages/page.h"

namespace kestro {

class FlatButton;
class PageFrame;
class RyField;
class StatusSlot;

class DeleteAccountPage : public Page {
public:
    explicit DeleteAccountPage(AppModel &model, QWidget *parent = nullptr);

    void refresh() override;
    PageFrame *frame() const { return _frame; }
    RyField *password() const { return _password; }
    FlatButton *button() const { return _button; }

private:
    AppModel &_model;
    PageFrame *_frame = nullptr;
    RyField *_password = nullptr;
    FlatButton *_button = nullptr;
    StatusSlot *_status = nullptr;
};

} // namespace kestro
