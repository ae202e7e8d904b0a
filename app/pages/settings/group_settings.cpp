/*
 * Builds the page of the settings group that belongs to a screen and hands each one the shared
 * AppModel.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/settings/advanced_page.h"
#include "pages/settings/apps_page.h"
#include "pages/page.h"
#include "pages/settings/report_page.h"
#include "pages/settings/rules_page.h"
#include "pages/settings/settings_page.h"
#include "pages/settings/tools_page.h"

namespace kestro {

Page *createSettingsPage(AppModel &model, Screen screen)
{
    switch (screen) {
    case Screen::settings:
        return new SettingsPage(model);
    case Screen::advanced:
        return new AdvancedPage(model);
    case Screen::rules:
        return new RulesPage(model);
    case Screen::apps:
        return new AppsPage(model);
    case Screen::tools:
        return new ToolsPage(model);
    case Screen::report:
        return new ReportPage(model);
    // A screen outside this group gives null, so the caller must check before using the result. No
    // parent is passed.
    default:
        return nullptr;
    }
}

} // namespace kestro
