/*
 * Builds the login or the scan page, passing it no parent, and returns null for a screen that is
 * neither.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/signin/login_page.h"
#include "pages/page.h"
#include "pages/signin/scan_page.h"

namespace kestro {

Page *createSignInPage(AppModel &model, Screen screen)
{
    switch (screen) {
    case Screen::login:
        return new LoginPage(model);
    case Screen::scan:
        return new ScanPage(model);
    default:
        return nullptr;
    }
}

} // namespace kestro
