// Renders the settings group's pages in their main states, in Chinese and English, through the root
// view to build/artifacts/screens/<screen>-<state>[-en].png.
#include "page_fixture.h"
#include "pages/apps_page.h"
#include "pages/report_page.h"
#include "pages/rules_page.h"
#include "shell/root_view.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "model/diagnosis.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Eight name and executable pairs. WeChat.exe and steam.exe are also in the list the AppsPage test
// stores, while custom-tool.exe is not here, so that page shows stored entries both with and
// without an installed program.
QList<InstalledApp> samplePrograms()
{
    return {{"Chrome", "chrome.exe"},     {"Code", "Code.exe"},       {"Discord", "Discord.exe"},
            {"firefox", "firefox.exe"},   {"Steam", "steam.exe"},     {"Telegram", "Telegram.exe"},
            {"WeChat", "WeChat.exe"},     {"qBittorrent", "qbittorrent.exe"}};
}

// Each test runs one window through its states: start() builds a fresh model and root view and
// opens the screen, the test then writes settings or model fields, changed() or settle() lets the
// page catch up, and shoot() saves the frame. Settings and the remote options outlast a start(),
// so each language round has to put back what the round before changed.
class SettingsGallery : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        QDir().mkpath(out());
        // The root view builds the page itself, so the test cannot hand it a list and installs a
        // default source instead. The lambda reads the member when it is called, so a test must
        // put a new Completion in programs before it opens the page.
        AppsPage::setDefaultSource([this]() -> QCoro::Task<QList<InstalledApp>> {
            // The local copy lives in the coroutine and shares its result with the member, so
            // programs.set() wakes the waiting page and the wait does not depend on the lambda
            // object still being there.
            auto wait = programs;
            co_return co_await wait;
        });
    }
    void TearDown() override
    {
        // The window and its model go first, while the fixture they were built on still stands.
        app.reset();
        // The source captured this fixture and is held statically, so leaving it in place would
        // give later tests a pointer to a destroyed object.
        AppsPage::setDefaultSource({});
        Remote::reset();
        PageTest::TearDown();
    }
    static QString out() { return QStringLiteral(KS_ARTIFACTS "/screens"); }

    AppModel &start(Screen screen)
    {
        // The old window and model are destroyed before the next pair is made, so two models never
        // work on the same fake and clock at once.
        app.reset();
        auto owned = std::make_unique<AppModel>(fake);
        // Taken before the move, which leaves owned empty. The root view owns the model, so this
        // pointer and the returned reference hold only until the next start() or the teardown.
        AppModel *m = owned.get();
        app = std::make_unique<RyApp>([](const QString &) {}, std::move(owned));
        // shoot() renders at scale 2.0 and expects 800 x 1376, which is twice this size; change
        // the two together.
        app->resize(400, 688);
        app->show();
        m->user = QStringLiteral("lin.wei@example.com");
        settle();
        go(screen);
        return *m;
    }
    void go(Screen screen)
    {
        app->model().goTo(screen);
        settle();
    }
    // Events are handled first so that pending work can set its timers before the clock moves. The
    // rounds afterwards alternate due timers and events, because a timer may post an event that in
    // turn sets another timer. With ms at 0 the timers already due still run.
    void settle(qint64 ms = 0)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    // The tests write model fields directly, which signals nothing, so the change has to be
    // announced by hand before the page can show it.
    void changed()
    {
        emit app->model().changed();
        settle();
    }
    // A page of another type fails the test here but still comes back as null, so callers assert
    // again before using the pointer.
    template <typename P>
    P *pageAs()
    {
        auto *p = dynamic_cast<P *>(app->page());
        EXPECT_NE(p, nullptr);
        return p;
    }
    void shoot(const QString &name)
    {
        SCOPED_TRACE(name.toStdString());
        const QImage img = render(app->frame(), 2.0);
        // An ASSERT in a helper leaves only the helper: no picture is saved, the test is marked as
        // failed, and it goes on to its next state.
        ASSERT_EQ(img.size(), QSize(800, 1376));
        EXPECT_TRUE(img.save(out() + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    std::unique_ptr<RyApp> app;
    // The installed list as the page awaits it: pending until set(), and pending again once a new
    // Completion is assigned.
    Completion<QList<InstalledApp>> programs;
};

const char *const kLangs[] = {"zh", "en"};

QString suffixOf(const char *lang)
{
    return QLatin1String(lang) == QLatin1String("en") ? QStringLiteral("-en") : QString();
}

TEST_F(SettingsGallery, SettingsPage)
{
    for (const char *lang : kLangs) {
        saveSetting("lang", QString::fromLatin1(lang));
        // Stored again in each round, since the Chinese round ends with smart mode, autostart on
        // and closing to the background.
        saveSetting("mode", "global");
        saveSetting("autostart", false);
        saveSetting("close", "quit");
        AppModel &m = start(Screen::settings);
        ASSERT_EQ(app->page()->objectName(), "settings-page");
        shoot("settings-plain" + suffixOf(lang));

        m.member.inviteEnabled = true;
        m.member.inviteCode = QStringLiteral("KX7P2Q");
        m.member.inviter = QStringLiteral("zhang.san@example.com");
        saveSetting("mode", "smart");
        saveSetting("autostart", true);
        saveSetting("close", "background");
        changed();
        shoot("settings-invites" + suffixOf(lang));

        auto *pill = app->page()->findChild<QWidget *>("copy-pill");
        // mouseClick() needs a real widget, so a missing pill has to end the test here.
        ASSERT_NE(pill, nullptr);
        QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(4, 4));
        settle();
        // The scroll bar clamps the value to its maximum, so 10000 means the bottom whatever
        // height the page has.
        app->page()->findChild<PageFrame *>()->scrollArea()->verticalScrollBar()->setValue(10000);
        settle();
        shoot("settings-copied" + suffixOf(lang));
    }
}

TEST_F(SettingsGallery, AdvancedPage)
{
    for (const char *lang : kLangs) {
        saveSetting("lang", QString::fromLatin1(lang));
        saveSetting("netmode", "tun");
        saveSetting("speed", false);
        saveSetting("bt", "direct");
        AppModel &m = start(Screen::advanced);
        ASSERT_EQ(app->page()->objectName(), "advanced-page");
        shoot("advanced-plain" + suffixOf(lang));

        // The remote options list only tun for the network mode, while the setting stored next is
        // proxy, so the page is drawn with a stored choice that the options do not offer.
        Remote::replace(Json{{"options", {{"dns", Json::array({"quad9", "auto"})}, {"net_mode", Json::array({"tun"})}}}});
        saveSetting("netmode", "proxy");
        saveSetting("speed", true);
        saveSetting("bt", "block");
        m.setMessage(QStringLiteral("切换失败，已回到原设置。"), true);
        settle();
        shoot("advanced-remote-failed" + suffixOf(lang));
        // Clears the options again, or the English round would take its plain shot with the
        // restricted lists in force.
        Remote::reset();
        Remote::replace(Json::object());
    }
}

TEST_F(SettingsGallery, RulesPage)
{
    for (const char *lang : kLangs) {
        saveSetting("lang", QString::fromLatin1(lang));
        // The round before left both lists filled, and the empty shot needs them blank before the
        // page opens.
        saveSetting("direct", "");
        saveSetting("proxy", "");
        start(Screen::rules);
        ASSERT_EQ(app->page()->objectName(), "rules-page");
        shoot("rules-empty" + suffixOf(lang));

        saveSetting("direct", "baidu.com\nqq.com\nbilibili.com\ntaobao.com\njd.com\nzhihu.com\nweibo.com\n"
                              "a-very-long-subdomain.example-company.com.cn");
        saveSetting("proxy", "github.com");
        // The open page was loaded from the empty lists; going to another screen and back opens it
        // on the ones just stored.
        go(Screen::advanced);
        go(Screen::rules);
        auto *page = pageAs<RulesPage>();
        ASSERT_NE(page, nullptr);
        // One readable and one unreadable entry: the add is all or nothing, so good.com is refused
        // along with bad_domain! and the error appears.
        page->input()->setPlainText(QStringLiteral("good.com bad_domain!"));
        page->addInline();
        settle();
        shoot("rules-error" + suffixOf(lang));

        page->input()->clear();
        // Both domains are in the list stored above, as toggle() ignores a domain that is not
        // listed.
        for (const QString &d : {QStringLiteral("qq.com"), QStringLiteral("jd.com")})
            const_cast<DomainRules &>(page->rules()).toggle(d);
        page->switchTab(true);
        settle();
        shoot("rules-selected" + suffixOf(lang));
    }
}

TEST_F(SettingsGallery, AppsPage)
{
    for (const char *lang : kLangs) {
        saveSetting("lang", QString::fromLatin1(lang));
        // Mixes both separators on purpose; it reads as three entries.
        saveSetting("apps-direct", "WeChat.exe;steam.exe,custom-tool.exe");
        // A new pending list for this round, because the one used before has already been set and
        // would skip the loading state.
        programs = {};
        start(Screen::apps);
        ASSERT_EQ(app->page()->objectName(), "apps-page");
        shoot("apps-loading" + suffixOf(lang));

        programs.set(samplePrograms());
        settle();
        shoot("apps-listed" + suffixOf(lang));

        auto *page = pageAs<AppsPage>();
        ASSERT_NE(page, nullptr);
        page->search()->setText(QStringLiteral("zzz"));
        settle();
        shoot("apps-no-match" + suffixOf(lang));

        saveSetting("apps-direct", "");
        // Pending again before the page is reopened, so that the reopened page waits for the empty
        // list set below and not for the eight programs.
        programs = {};
        go(Screen::advanced);
        go(Screen::apps);
        programs.set({});
        settle();
        shoot("apps-none-installed" + suffixOf(lang));
    }
}

TEST_F(SettingsGallery, ToolsPage)
{
    for (const char *lang : kLangs) {
        saveSetting("lang", QString::fromLatin1(lang));
        AppModel &m = start(Screen::tools);
        ASSERT_EQ(app->page()->objectName(), "tools-page");
        shoot("tools-plain" + suffixOf(lang));
        m.setMessage(QStringLiteral("本地缓存已清除。"));
        settle();
        shoot("tools-cleared" + suffixOf(lang));
    }
}

TEST_F(SettingsGallery, ReportPage)
{
    for (const char *lang : kLangs) {
        saveSetting("lang", QString::fromLatin1(lang));
        AppModel &m = start(Screen::report);
        ASSERT_EQ(app->page()->objectName(), "report-page");
        // Running with no step results written yet gives the starting state.
        m.reportRunning = true;
        changed();
        settle(300);
        shoot("report-starting" + suffixOf(lang));

        // The states below are set by position, up to steps[8], so the list must hold at least
        // nine steps.
        QList<ReportStep> steps = diagnosisSteps();
        steps[0].state = ReportState::ok;
        steps[1].state = ReportState::ok;
        steps[2].state = ReportState::running;
        m.reportSteps = steps;
        // The text is made from the same steps as the rows, so the two agree in the picture.
        m.reportText = diagnosisText(steps, false, false);
        changed();
        shoot("report-running" + suffixOf(lang));

        for (ReportStep &s : steps)
            s.state = ReportState::ok;
        m.reportSteps = steps;
        m.reportRunning = false;
        m.reportTunnelUp = true;
        m.reportText = diagnosisText(steps, false, true);
        changed();
        shoot("report-passed" + suffixOf(lang));

        steps[8].state = ReportState::fail;
        m.reportSteps = steps;
        changed();
        auto *copy = app->page()->findChild<QWidget *>("copy-report");
        ASSERT_NE(copy, nullptr);
        QTest::mouseClick(copy, Qt::LeftButton, {}, QPoint(10, 10));
        // Gives the click 300 ms of virtual time before the page is scrolled and shot.
        settle(300);
        app->page()->findChild<PageFrame *>()->scrollArea()->verticalScrollBar()->setValue(10000);
        settle();
        shoot("report-failed-copied" + suffixOf(lang));
    }
}

} // namespace
