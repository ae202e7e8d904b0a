/*
 * Builds the page that belongs to an account screen, or returns null for a screen this group does
 * not handle.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/account/about_page.h"
#include "pages/account/delete_account_page.h"
#include "pages/account/devices_page.h"
#include "pages/page.h"
#include "pages/account/password_page.h"

namespace kestro {

Page *createAccountPage(AppModel &model, Screen screen)
{
    // The pages are created without a parent, so the caller has to give them one or delete them.
    switch (screen) {
    case Screen::devices:
        return new DevicesPage(model);
    case Screen::about:
        return new AboutPage(model);
    case Screen::password:
        return new PasswordPage(model);
    case Screen::deleteAccount:
        return new DeleteAccountPage(model);
    default:
        return nullptr;
    }
}

} // namespace kestro
