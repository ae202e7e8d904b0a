// The invitation records: how many friends signed up with the user's code, the reward days in all,
// and one card per friend with the state of the reward. Display only.
#pragma once

#include "pages/support/support_parts.h"

namespace kestro {

class AppModel;

class InvitesPage : public FramedPage {
public:
    explicit InvitesPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

private:
    AppModel &_model;
};

} // namespace kestro
