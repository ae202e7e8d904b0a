// Renders the settings group's pages in their main states, in Chinese and English, through the root
// view to build/artifacts/screens/<screen>-<state>[-en].png.
#include "gallery_fixture.h"
#include "pages/settings/apps_page.h"
#include "pages/settings/report_page.h"
#include "pages/settings/rules_page.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "model/diagnosis.h"
#include "ui/widgets.h"

#include <QScrollBar>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Drives the root view through the settings group's pages and saves a picture of each state. A
// test stores settings, opens a screen with start(), changes the model, the remote configuration
// or the page itself, lets the view settle and then calls shoot(). The steps of a pass build on
// each other, so a picture can depend on what an earlier step left behind. The same sequence runs
// once per language, which is why state that would spoil the next pass is written again at its
// start or put back at its end. The assertions guard page names and widgets being present.
QList<InstalledApp> samplePrograms()
{
    return {{"Chrome", "chrome.exe"},     {"Code", "Code.exe"},       {"Discord", "Discord.exe"},
            {"firefox", "firefox.exe"},   {"Steam", "steam.exe"},     {"Telegram", "Telegram.exe"},
            {"WeChat", "WeChat.exe"},     {"qBittorrent", "qbittorrent.exe"}};
}

class SettingsGallery : public GalleryTest<> {
protected:
    void SetUp() override
    {
        GalleryTest::SetUp();
        // The language choices name themselves in their own language.
        serviceData({QStringLiteral("简体中文"), QStringLiteral("繁體中文")});
        AppsPage::setDefaultSource([this]() -> QCoro::Task<QList<InstalledApp>> {
            // Copied into the coroutine, so a load keeps waiting on the completion it began with
            // even after a test assigns a fresh one to programs. Once resumed, the coroutine uses
            // nothing but its own frame.
            auto wait = programs;
            co_return co_await wait;
        });
    }
    void TearDown() override
    {
        // The root goes first, while the program source and the remote configuration its pages may
        // use are still in place.
        closeRoot();
        // The source is static and its lambda holds this fixture's pointer, so leaving it set
        // would let a later test call into a destroyed object.
        AppsPage::setDefaultSource({});
        Remote::reset();
        GalleryTest::TearDown();
    }

    // Settings a page should start from are saved before this call. The user is set ahead of go(),
    // so the screen opens with it.
    AppModel &start(Screen screen)
    {
        AppModel &m = openRoot();
        m.user = QStringLiteral("lin.wei@example.com");
        settle();
        go(screen);
        return m;
    }
    void go(Screen screen)
    {
        app->model().goTo(screen);
        settle();
    }
    // For fields written directly on the model: such a write announces nothing, so the signal that
    // makes the page look again is sent by hand.
    void changed()
    {
        emit app->model().changed();
        settle();
    }
    // Can return null after recording a failure, because ASSERT macros need a void function.
    // Callers assert on the result themselves before using it.
    template <typename P>
    P *pageAs()
    {
        auto *p = dynamic_cast<P *>(app->page());
        EXPECT_NE(p, nullptr);
        return p;
    }

    // What the program source waits for. Unset, it keeps the apps page loading; set() delivers the
    // list. A new state needs a fresh completion, assigned before the page opens and asks.
    Completion<QList<InstalledApp>> programs;
};

const char *const kLangs[] = {"zh", "en"};

TEST_F(SettingsGallery, SettingsPage)
{
    for (const char *lang : kLangs) {
        language(lang);
        // Written in both passes, since the first one ends with smart, true and background stored.
        saveSetting("mode", "global");
        saveSetting("autostart", false);
        saveSetting("close", "quit");
        AppModel &m = start(Screen::settings);
        ASSERT_EQ(app->page()->objectName(), "settings-page");
        shoot("settings-plain");

        m.member.inviteEnabled = true;
        m.member.inviteCode = QStringLiteral("KX7P2Q");
        m.member.inviter = QStringLiteral("zhang.san@example.com");
        saveSetting("mode", "smart");
        saveSetting("autostart", true);
        saveSetting("close", "background");
        changed();
        shoot("settings-invites");

        auto *pill = app->page()->findChild<QWidget *>("copy-pill");
        ASSERT_NE(pill, nullptr);
        QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(4, 4));
        settle();
        // Far beyond the range on purpose: the scroll bar limits it to its maximum, which is the
        // end of the page.
        app->page()->findChild<PageFrame *>()->scrollArea()->verticalScrollBar()->setValue(10000);
        settle();
        shoot("settings-copied");

        // The other language chosen on this page: the page shows it at once, its title too. The
        // picture is named after the language it shows.
        const bool english = QLatin1String(lang) == QLatin1String("en");
        // Removes the notice left by the copy, which was worded before the language changed.
        m.setMessage(QString());
        m.setLang(QString::fromLatin1(english ? "zh" : "en"));
        settle();
        app->page()->findChild<PageFrame *>()->scrollArea()->verticalScrollBar()->setValue(0);
        settle();
        // In the zh pass the page now shows English, so the picture takes the en suffix, and the
        // other way round in the en pass. The suffix is put back after the shot.
        suffix = suffixOf(english ? "zh" : "en");
        shoot("settings-language-switched");
        suffix = suffixOf(lang);
    }
}

TEST_F(SettingsGallery, AdvancedPage)
{
    for (const char *lang : kLangs) {
        language(lang);
        saveSetting("netmode", "tun");
        saveSetting("speed", false);
        saveSetting("bt", "direct");
        AppModel &m = start(Screen::advanced);
        ASSERT_EQ(app->page()->objectName(), "advanced-page");
        shoot("advanced-plain");

        // Offers two DNS choices in a new order and tun alone as network mode. With proxy stored
        // below, the current mode is not among the choices, so its row has no marked segment.
        Remote::replace(Json{{"options", {{"dns", Json::array({"quad9", "auto"})}, {"net_mode", Json::array({"tun"})}}}});
        saveSetting("netmode", "proxy");
        saveSetting("speed", true);
        saveSetting("bt", "block");
        m.setMessage(QStringLiteral("切换失败，已回到原设置。"), true);
        settle();
        shoot("advanced-remote-failed");
        Remote::reset();
        // An empty configuration brings back the full built-in choices for the next pass's plain
        // picture.
        Remote::replace(Json::object());
    }
}

TEST_F(SettingsGallery, RulesPage)
{
    for (const char *lang : kLangs) {
        language(lang);
        saveSetting("direct", "");
        saveSetting("proxy", "");
        start(Screen::rules);
        ASSERT_EQ(app->page()->objectName(), "rules-page");
        shoot("rules-empty");

        // One domain per line; the overlong last one shows what a row does with text that hardly
        // fits.
        saveSetting("direct", "baidu.com\nqq.com\nbilibili.com\ntaobao.com\njd.com\nzhihu.com\nweibo.com\n"
                              "a-very-long-subdomain.example-company.com.cn");
        saveSetting("proxy", "github.com");
        // Leaves and comes back so that the page opens on the lists just saved. The page pointer
        // is fetched after that, as it must belong to the page now showing.
        go(Screen::advanced);
        go(Screen::rules);
        auto *page = pageAs<RulesPage>();
        ASSERT_NE(page, nullptr);
        // One well-formed domain and one with characters a host name cannot have, to bring up the
        // error.
        page->input()->setPlainText(QStringLiteral("good.com bad_domain!"));
        page->addInline();
        settle();
        shoot("rules-error");

        page->input()->clear();
        // rules() hands out a const reference, hence the cast. The two domains are picked on the
        // rules object itself, not by clicking rows.
        for (const QString &d : {QStringLiteral("qq.com"), QStringLiteral("jd.com")})
            const_cast<DomainRules &>(page->rules()).toggle(d);
        page->switchTab(true);
        settle();
        shoot("rules-selected");
    }
}

TEST_F(SettingsGallery, AppsPage)
{
    for (const char *lang : kLangs) {
        language(lang);
        // Mixes both separators, and names one program, custom-tool.exe, that is missing from the
        // installed list.
        saveSetting("apps-direct", "WeChat.exe;steam.exe,custom-tool.exe");
        programs = {};
        start(Screen::apps);
        ASSERT_EQ(app->page()->objectName(), "apps-page");
        shoot("apps-loading");

        programs.set(samplePrograms());
        settle();
        shoot("apps-listed");

        auto *page = pageAs<AppsPage>();
        ASSERT_NE(page, nullptr);
        page->search()->setText(QStringLiteral("zzz"));
        settle();
        shoot("apps-no-match");

        saveSetting("apps-direct", "");
        // The old completion already carries the sample list; a fresh one lets the reopened page
        // receive an empty list instead.
        programs = {};
        go(Screen::advanced);
        go(Screen::apps);
        programs.set({});
        settle();
        shoot("apps-none-installed");
    }
}

TEST_F(SettingsGallery, ToolsPage)
{
    for (const char *lang : kLangs) {
        language(lang);
        AppModel &m = start(Screen::tools);
        ASSERT_EQ(app->page()->objectName(), "tools-page");
        shoot("tools-plain");
        m.setMessage(QStringLiteral("本地缓存已清除。"));
        settle();
        shoot("tools-cleared");

        // The confirm card of "clear the local cache", over the page; cancelled afterwards.
        m.setMessage(QString());
        QWidget *row = app->page()->findChild<QWidget *>("row-clear-cache");
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        settle(400);
        ASSERT_NE(app->findChild<QWidget *>("confirm-no"), nullptr);
        shoot("tools-confirm", true);
        QWidget *no = app->findChild<QWidget *>("confirm-no");
        QTest::mouseClick(no, Qt::LeftButton, {}, no->rect().center());
        settle(400);
    }
}

TEST_F(SettingsGallery, ReportPage)
{
    for (const char *lang : kLangs) {
        language(lang);
        AppModel &m = start(Screen::report);
        ASSERT_EQ(app->page()->objectName(), "report-page");
        // The run flag is set without touching the steps, for a picture of a run that has yet to
        // report one.
        m.reportRunning = true;
        changed();
        settle(300);
        shoot("report-starting");

        // A local copy is edited and assigned back for each picture. Two steps done and the third
        // running reads as step 3 of 10.
        QList<ReportStep> steps = diagnosisSteps();
        steps[0].state = ReportState::ok;
        steps[1].state = ReportState::ok;
        steps[2].state = ReportState::running;
        m.reportSteps = steps;
        m.reportText = diagnosisText(steps, false, false);
        changed();
        shoot("report-running");

        for (ReportStep &s : steps)
            s.state = ReportState::ok;
        m.reportSteps = steps;
        m.reportRunning = false;
        m.reportTunnelUp = true;
        m.reportText = diagnosisText(steps, false, true);
        changed();
        shoot("report-passed");

        // Step nine of ten fails in a run that is over: a failed step still counts as done, so the
        // report is finished and failed at once.
        steps[8].state = ReportState::fail;
        m.reportSteps = steps;
        changed();
        auto *copy = app->page()->findChild<QWidget *>("copy-report");
        ASSERT_NE(copy, nullptr);
        QTest::mouseClick(copy, Qt::LeftButton, {}, QPoint(10, 10));
        settle(300);
        app->page()->findChild<PageFrame *>()->scrollArea()->verticalScrollBar()->setValue(10000);
        settle();
        shoot("report-failed-copied");
    }
}

} // namespace
