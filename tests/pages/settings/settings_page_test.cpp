// The settings and advanced settings pages on a model over fakes: which invitation rows show, the
// invite-code pill and its copied look, the labels of stored values the page does not know, the
// remote narrowing of the advanced choices, and where a rolled-back change's message is seen.
#include "page_fixture.h"
#include "pages/settings/advanced_page.h"
#include "pages/settings/settings_page.h"
#include "shell/root_view.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Puts the settings pages on a model over fakes, changes stored settings, membership or the remote
// configuration, and reads the outcome back from widgets found by object name. A refresh or a tap
// can replace rows, and the old ones go by deferred deletion, so those events are flushed before a
// row is looked up again and earlier row pointers are not reused. Time moves when a test advances
// the fixture's clock. The remote configuration is shared by the whole process, so the fixtures
// that set it reset it on teardown. The rollback test runs a whole RyApp, since there a message
// has to follow the user from screen to screen.
void tap(QWidget *w)
{
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4));
    // Rebuilt rows replace the old ones once these are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A missing label gives an empty text, so the comparison fails with a readable difference instead
// of a crash.
QString statusText(QWidget *page)
{
    auto *label = page->findChild<QLabel *>(QStringLiteral("statusLine"));
    return label ? label->text() : QString();
}

class SettingsPageTest : public PageTest {
protected:
    void TearDown() override
    {
        Remote::reset();
        PageTest::TearDown();
    }
    // The screen is set before the page is built, so the page starts on a model that already
    // stands there.
    SettingsPage &open()
    {
        makeModel();
        model->screen = Screen::settings;
        return makePage<SettingsPage>();
    }
    QWidget *row(const char *name) const { return page->findChild<QWidget *>(QString::fromLatin1(name)); }
    // Reports rows that exist, whether visible or not. The order comes from the list below, not
    // from the layout, and mid(4) cuts the "row-" prefix: "row-invite-code" becomes "invite-code".
    QStringList inviteRowsShown() const
    {
        QStringList out;
        for (const char *n : {"row-invite-code", "row-inviter", "row-invite-records"})
            if (row(n))
                out << QString::fromLatin1(n).mid(4);
        return out;
    }
};

TEST_F(SettingsPageTest, InvitationRowsFollowTheMembershipAndTheRemoteConfiguration)
{
    struct Case {
        bool enabled;
        bool hidden;
        QString code;
        QString inviter;
        QStringList rows;
    };
    // The code decides two rows, its own and the records; the inviter decides just the inviter
    // row. Without the membership's invitations, or with "invite" hidden remotely, no row shows
    // whatever the other two hold.
    const QList<Case> cases{
        {true, false, "KX7", "zhang@example.com", {"invite-code", "inviter", "invite-records"}},
        {true, false, "", "zhang@example.com", {"inviter"}},
        {true, false, "KX7", "", {"invite-code", "invite-records"}},
        {true, false, "", "", {}},
        {false, false, "KX7", "zhang@example.com", {}},
        {true, true, "KX7", "zhang@example.com", {}},
    };
    // One page serves all cases, so rows must also disappear on refresh: the second case goes from
    // three rows to one.
    SettingsPage &p = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("enabled=%1 hidden=%2 code=%3 inviter=%4")
                         .arg(c.enabled).arg(c.hidden).arg(c.code, c.inviter).toStdString());
        Remote::replace(c.hidden ? Json{{"hidden", Json::array({"invite"})}} : Json::object());
        model->member.inviteEnabled = c.enabled;
        model->member.inviteCode = c.code;
        model->member.inviter = c.inviter;
        p.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(inviteRowsShown(), c.rows);
        // The same inputs go through the static rule as well, which tells a wrong rule apart from
        // a page that draws it wrongly.
        EXPECT_EQ(SettingsPage::inviteRows(c.enabled, c.hidden, c.code, c.inviter), c.rows);
    }
}

// Taps while the look lasts copy again but leave its end where it was. The report page differs:
// there a new copy starts the two seconds again.
TEST_F(SettingsPageTest, ThePillCopiesOncePerTapAndItsLookEndsTwoSecondsAfterTheFirstTap)
{
    SettingsPage &p = open();
    model->member.inviteEnabled = true;
    model->member.inviteCode = QStringLiteral("KX7P2Q");
    p.refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Both spies start after the first refresh, so they count what the taps cause and not the
    // setup.
    QSignalSpy copies(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    QSignalSpy notices(model.get(), &AppModel::changed);

    tap(page->findChild<QWidget *>("copy-pill"));
    EXPECT_EQ(copies.count(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "KX7P2Q");
    EXPECT_EQ(model->message, "邀请码已复制，分享给新朋友，对方注册时填写。");
    EXPECT_FALSE(model->messageError);
    EXPECT_EQ(notices.count(), 1) << "one message per tap";
    EXPECT_TRUE(p.copied().copied());
    // Looked up afresh, since the tap may have rebuilt the row. A null stays null through the cast
    // and is caught by the assert.
    auto *pill = static_cast<CopyPill *>(page->findChild<QWidget *>("copy-pill"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), "已复制 ✓");

    // A second tap 1.5 s later copies again but does not push the end of the copied look.
    clock.advance(1500);
    tap(page->findChild<QWidget *>("copy-pill"));
    EXPECT_EQ(copies.count(), 2);
    EXPECT_EQ(notices.count(), 2);
    // 1500 + 499 = 1999 ms after the first tap, one short of the end; the next advance reaches
    // 2000.
    clock.advance(499);
    EXPECT_TRUE(p.copied().copied());
    clock.advance(1);
    // The end of the look can rebuild the row, so the old pill has to be gone before the lookup by
    // name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(p.copied().copied()) << "the look ends 2 s after the first tap";
    pill = static_cast<CopyPill *>(page->findChild<QWidget *>("copy-pill"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), "复制");

    // The row copies too, without the pill's look.
    tap(row("row-invite-code"));
    EXPECT_EQ(copies.count(), 3);
    EXPECT_FALSE(p.copied().copied());
}

TEST_F(SettingsPageTest, StoredValuesTheRowsDoNotKnowShowTheirDefaults)
{
    struct Case {
        const char *key;
        QString value;
        const char *row;
        int index;
    };
    // Index 0 is also where unknown values land: "tray" reads as background and "fr" as the first
    // language. The "quit" and "zht" cases expect 1, which shows that the stored value is really
    // read.
    const QList<Case> cases{
        {"close", "quit", "row-close", 1},   {"close", "background", "row-close", 0},
        {"close", "tray", "row-close", 0},   {"lang", "zht", "row-language", 1},
        {"lang", "fr", "row-language", 0},   {"lang", "zh", "row-language", 0},
    };
    SettingsPage &p = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1=%2").arg(QLatin1String(c.key), c.value).toStdString());
        saveSetting(QString::fromLatin1(c.key), c.value);
        p.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Null both for a missing row and for a row of another type; the assert covers the two.
        auto *pick = dynamic_cast<PickRow *>(row(c.row));
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->segmented()->selectedIndex(), c.index);
    }

    struct Conn {
        QString mode;
        QString proto;
        QString text;
    };
    // The text is mode, slash, line. A missing or unknown proto reads as automatic, and a missing
    // mode as global.
    const QList<Conn> conns{{"", "", "全局/自动"},           {"smart", "", "智能/自动"},
                            {"global", "p2", "全局/极速线路"}, {"global", "nope", "全局/自动"}};
    for (const Conn &c : conns) {
        SCOPED_TRACE((c.mode + "," + c.proto).toStdString());
        // Erased instead of saved as empty text, so an empty field in the table stands for a
        // missing key. It also keeps a case from inheriting the values of the one before.
        settingsMap().erase("mode");
        settingsMap().erase("proto");
        if (!c.mode.isEmpty())
            saveSetting("mode", c.mode);
        if (!c.proto.isEmpty())
            saveSetting("proto", c.proto);
        EXPECT_EQ(SettingsPage::connectionValue(*model), c.text);
    }
}

TEST_F(SettingsPageTest, ThePasswordRowLeavesNoMessageAndTheConnectionRowComesBackHere)
{
    open();
    // Message and password are filled first; otherwise finding them empty after the tap would
    // prove nothing.
    model->setMessage(QStringLiteral("无法设置开机启动：x"), true);
    model->password = QStringLiteral("typed");
    tap(row("row-password"));
    EXPECT_EQ(model->screen, Screen::password);
    EXPECT_EQ(model->message, "");
    EXPECT_EQ(model->password, "");

    // The tap moved the model but this test still holds the settings page, so putting the screen
    // back is enough to tap another of its rows.
    model->screen = Screen::settings;
    tap(row("row-connection"));
    EXPECT_EQ(model->screen, Screen::protocols);
    // The protocols screen has to remember that it was opened from here.
    EXPECT_EQ(model->backOf(Screen::protocols), Screen::settings);
}

// ---- advanced settings ----

QStringList values(const QList<SegmentOption> &options)
{
    QStringList out;
    for (const SegmentOption &o : options)
        out << o.value;
    return out;
}

TEST(RemoteOptions, NarrowAndReorderTheBuiltInChoicesButNeverAddOne)
{
    const QList<SegmentOption> dns = AdvancedPage::dnsOptions();
    // Must keep the order of dnsOptions(), because the label check below uses a position in this
    // list as an index into dns: "google" is at 2 and is compared with dns[2].
    const QStringList all{"auto", "cloudflare", "google", "quad9"};
    struct Case {
        const char *name;
        Json config;
        QStringList expected;
    };
    // A list is filtered to known ids in its own order, repeats included. When nothing usable
    // remains, the full built-in list comes back, so the row is not left without choices. Ids
    // match by exact case: "AUTO" is unknown. In [1, "google", null, "x"] just "google" survives.
    const QList<Case> cases{
        {"no options", Json::object(), all},
        {"options is a list", Json{{"options", Json::array({"quad9"})}}, all},
        {"entry is a text", Json{{"options", {{"dns", "quad9"}}}}, all},
        {"entry missing", Json{{"options", {{"bt", Json::array({"block"})}}}}, all},
        {"reordered subset", Json{{"options", {{"dns", Json::array({"quad9", "auto"})}}}}, {"quad9", "auto"}},
        {"unknown ids only", Json{{"options", {{"dns", Json::array({"opendns", "AUTO"})}}}}, all},
        {"unknown and non-text skipped", Json{{"options", {{"dns", Json::array({1, "google", nullptr, "x"})}}}}, {"google"}},
        {"named twice shows twice", Json{{"options", {{"dns", Json::array({"google", "google"})}}}}, {"google", "google"}},
        {"empty list", Json{{"options", {{"dns", Json::array()}}}}, all},
        {"config not an object", Json::array({1}), all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<SegmentOption> got = remoteOptions(c.config, "dns", dns);
        EXPECT_EQ(values(got), c.expected);
        // Labels are always the built-in ones.
        for (const SegmentOption &o : got)
            EXPECT_EQ(o.label, dns[all.indexOf(o.value)].label);
    }
}

class AdvancedPageTest : public PageTest {
protected:
    void TearDown() override
    {
        Remote::reset();
        PageTest::TearDown();
    }
};

// Separates two cases: a known value the configuration does not offer marks nothing, while a value
// the page does not know falls back to the first choice.
TEST_F(AdvancedPageTest, AFilteredOutCurrentChoiceLeavesNoSegmentMarked)
{
    saveSetting("netmode", "proxy");
    saveSetting("bt", "whatever");
    // "net_mode" is a proper list without the stored proxy. "bt" is a text and not a list, so it
    // is ignored and that row keeps its built-in choices. Set before the page is built, as no
    // refresh follows.
    Remote::replace(Json{{"options", {{"net_mode", Json::array({"tun"})}, {"bt", "block"}}}});
    makeModel();
    model->screen = Screen::advanced;
    makePage<AdvancedPage>();
    auto *netmode = page->findChild<PickRow *>("row-netmode");
    ASSERT_NE(netmode, nullptr);
    EXPECT_EQ(netmode->segmented()->selectedIndex(), -1);
    auto *bt = page->findChild<PickRow *>("row-bt");
    ASSERT_NE(bt, nullptr);
    EXPECT_EQ(bt->segmented()->selectedIndex(), 0) << "an unknown stored value shows the first built-in choice";
}

// A change whose reconnect fails and rolls back is seen: on the advanced page where a save leads, and
// on a rules page the user moved to meanwhile (neither page lets it pass unseen).
class RolledBackChange : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.nodes = {makeNode("a"), makeNode("b")};
    }
    void TearDown() override
    {
        // The app owns a model built on the fixture's fake, so it is destroyed before the base
        // class cleans up.
        app.reset();
        PageTest::TearDown();
    }
    AppModel &startConnected()
    {
        auto owned = std::make_unique<AppModel>(fake);
        // Taken before the move, which leaves owned empty. The pointer is valid as long as app
        // lives.
        AppModel *m = owned.get();
        app = std::make_unique<RyApp>([](const QString &) {}, std::move(owned));
        app->show();
        detach(m->toggle(), "test");
        // Virtual time for the detached connect to finish. The check after it is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        settle(100'000);
        EXPECT_TRUE(m->connected);
        return *m;
    }
    // Jumps the clock once, then runs due timers and events in three rounds, since a timer may
    // post an event whose handler makes further work due.
    void settle(qint64 ms)
    {
        QCoreApplication::processEvents();
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    std::unique_ptr<RyApp> app;
};

TEST_F(RolledBackChange, ItsMessageReachesTheUser)
{
    AppModel &m = startConnected();
    // The verdict depends on what is stored at that moment: the new rule fails the check, and once
    // the rollback has restored the empty list the check passes again.
    fake.onCheck = [](const QString &) {
        return setting("direct", "").isEmpty() ? okVerdict() : failedVerdict(Cause::nodeUnreachable);
    };
    m.goTo(Screen::settings);
    m.goTo(Screen::advanced);
    detach(m.saveRules(QStringLiteral("blocked.example"), QString()), "test");
    settle(200'000);
    ASSERT_EQ(m.screen, Screen::advanced);
    ASSERT_EQ(m.message, "切换失败，已回到原设置。");
    EXPECT_EQ(app->page()->objectName(), "advanced-page");
    EXPECT_EQ(statusText(app->page()), "切换失败，已回到原设置。");

    // A DNS change that fails while the user has moved on to the rules page.
    m.setMessage(QString());
    fake.onCheck = [](const QString &) {
        return setting("dns", "") == "google" ? failedVerdict(Cause::nodeUnreachable) : okVerdict();
    };
    detach(m.setDns(QStringLiteral("google")), "test");
    // Moves on before the clock advances, so the failure arrives while the rules page is showing.
    m.goTo(Screen::rules);
    settle(200'000);
    ASSERT_EQ(m.message, "切换失败，已回到原设置。");
    EXPECT_EQ(app->page()->objectName(), "rules-page");
    EXPECT_EQ(statusText(app->page()), "切换失败，已回到原设置。");
}

} // namespace
