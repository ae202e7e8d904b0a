// The page makers of the screen groups. Each gives the page of a screen of its group, or nullptr for
// a screen it does not own; the root view asks them in turn.
#pragma once

namespace kestro {

class AppModel;
class Page;
enum class Screen;

Page *createSignInPage(AppModel &model, Screen screen);    // login, scan
Page *createChoicePage(AppModel &model, Screen screen);    // center, protocols, exits, mode, tags, regions, country
Page *createShopPage(AppModel &model, Screen screen);      // member, pay, orders, addDevices
Page *createSettingsPage(AppModel &model, Screen screen);  // settings, advanced, rules, apps, tools, report
Page *createAccountPage(AppModel &model, Screen screen);   // devices, password, deleteAccount, about
Page *createSupportPage(AppModel &model, Screen screen);   // help, contact, announce, invites, tickets, ticketNew, ticketDetail

} // namespace kestro
