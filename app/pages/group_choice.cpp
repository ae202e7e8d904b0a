/*
 * Returns nullptr for every screen it is asked about, without using the model.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/page.h"

namespace kestro {

Page *createChoicePage(AppModel &model, Screen screen)
{
    Q_UNUSED(model);
    switch (screen) {
    default:
        return nullptr;
    }
}

} // namespace kestro
