/*
 * Builds the page for a settings-side screen: settings itself, advanced, rules, apps, tools or
 * report. Each call makes a new page and passes it no parent, so the caller takes it over; for
 * another screen it returns nullptr.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/advanced_page.h"
#include "pages/apps_page.h"
#include "pages/page.h"
#include "pages/report_page.h"
#include "pages/rules_page.h"
#include "pages/settings_page.h"
#include "pages/tools_page.h"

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
    default:
        return nullptr;
    }
}

} // namespace kestro
