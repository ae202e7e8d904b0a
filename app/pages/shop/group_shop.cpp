/*
 * Creates the page object for a shop screen and gives null for a screen outside this group. The
 * page has no parent yet, so the caller has to take ownership of it.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/shop/add_devices_page.h"
#include "pages/shop/member_page.h"
#include "pages/shop/orders_page.h"
#include "pages/page.h"
#include "pages/shop/pay_page.h"

namespace kestro {

Page *createShopPage(AppModel &model, Screen screen)
{
    switch (screen) {
    case Screen::member:
        return new MemberPage(model);
    case Screen::pay:
        return new PayPage(model);
    case Screen::orders:
        return new OrdersPage(model);
    case Screen::addDevices:
        return new AddDevicesPage(model);
    default:
        return nullptr;
    }
}

} // namespace kestro
