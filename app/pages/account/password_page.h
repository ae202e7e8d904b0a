// Changes the account's password: the current one, the new one and its repetition, all masked.
#pragma once

#include "pages/page.h"

#include <qcoro/qcorotask.h>

namespace kestro {

class PageFrame;
class RyButton;
class RyField;
class StatusSlot;

class PasswordPage : public Page {
public:
    explicit PasswordPage(AppModel &model, QWidget *parent = nullptr);

    void refresh() override;
    PageFrame *frame() const { return _frame; }
    RyField *current() const { return _current; }
    RyField *next() const { return _next; }
    RyField *repeated() const { return _repeated; }
    RyButton *save() const { return _save; }

private:
    // Sends the three texts as typed; the fields are emptied once the change went through.
    QCoro::Task<> submit();

    AppModel &_model;
    PageFrame *_frame = nullptr;
    RyField *_current = nullptr;
    RyField *_next = nullptr;
    RyField *_repeated = nullptr;
    RyButton *_save = nullptr;
    StatusSlot *_status = nullptr;
};

} // namespace kestro
