// The domain rules page: the direct and proxy domain lists edited on two tabs (add several at once,
// mark and delete, clear) and stored together with one save.
#pragma once

#include "pages/page.h"
#include "pages/settings/rule_parts.h"

#include <QString>

class QVBoxLayout;

namespace kestro {

class AppModel;
class PageFrame;
class StatusSlot;
class PlainLabel;
class RyArea;

class RulesPage : public Page {
public:
    explicit RulesPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    const DomainRules &rules() const { return _rules; }
    RyArea *input() const { return _input; }

    // The add button and Enter in the field.
    void addInline();
    void switchTab(bool direct);
    // Adds a pending input first; stores both lists unless that input was unreadable.
    void save();

private:
    void rebuild();
    void fitInput();

    AppModel &_model;
    DomainRules _rules;
    PageFrame *_frame;
    QWidget *_tabsHolder;
    RyArea *_input;
    PlainLabel *_error;
    QWidget *_listHolder;
    StatusSlot *_status;
};

} // namespace kestro
