/*
 * Maps the support screens to newly created pages. Each call builds a new page and passes it no
 * parent, so the caller has to take ownership.
 */
#include "pages/page_groups.h"

#include "model/app_model.h"
#include "pages/support/info_pages.h"
#include "pages/support/invites_page.h"
#include "pages/page.h"
#include "pages/support/ticket_pages.h"

namespace kestro {

Page *createSupportPage(AppModel &model, Screen screen)
{
    switch (screen) {
    case Screen::contact:
        return new ContactPage(model);
    case Screen::announce:
        return new AnnouncePage(model);
    case Screen::help:
        return new HelpPage(model);
    case Screen::invites:
        return new InvitesPage(model);
    case Screen::tickets:
        return new TicketsPage(model);
    case Screen::ticketNew:
        return new TicketNewPage(model);
    case Screen::ticketDetail:
        return new TicketDetailPage(model);
    // Screens outside this group give null, which the caller must check before using the page.
    default:
        return nullptr;
    }
}

} // namespace kestro
