/*
 * Makes the page for a screen of the choice group; the three option lists share one page class,
 * and a screen outside the group gives a null pointer.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/choice/center_page.h"
#include "pages/choice/country_page.h"
#include "pages/choice/list_page.h"
#include "pages/page.h"
#include "pages/choice/regions_page.h"
#include "pages/choice/tags_page.h"

namespace kestro {

Page *createChoicePage(AppModel &model, Screen screen)
{
    // Created without a parent argument, so the caller has to own the page.
    switch (screen) {
    case Screen::center:
        return new CenterPage(model);
    case Screen::protocols:
    case Screen::exits:
    case Screen::mode:
        return createSheetPage(model, screen);
    case Screen::tags:
        return new TagsPage(model);
    case Screen::regions:
        return new RegionsPage(model);
    case Screen::country:
        return new CountryPage(model);
    default:
        return nullptr;
    }
}

} // namespace kestro
