// The devices, about, password and account-deletion pages on a model over the fake services: what
// they show for the model's state, and what reaches the service when the user acts on them.
#include "page_fixture.h"
#include "pages/account/about_page.h"
#include "pages/account/account_parts.h"
#include "pages/account/delete_account_page.h"
#include "pages/account/devices_page.h"
#include "pages/account/password_page.h"

#include "core/service/remote.h"
#include "core/storage/errors.h"
#include "core/storage/settings.h"
#include "ui/kit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Runs each account page alone on a model whose service and clock are fakes. A test writes the
// model's fields or queues answers, builds the page with makePage(), then clicks real widgets and
// reads back labels, model state and the logged requests. Time moves only through pump(), so a
// delayed answer or a card's fade ends when the test says so. Answers must be queued before the
// click that needs them, and a model field written by hand needs a changed() signal before the
// page shows it. device() supplies the records, with an address derived from the id.
Device device(const QString &id, const QString &name = QStringLiteral("PC"))
{
    Device d;
    d.id = id;
    d.name = name;
    d.typeLabel = QStringLiteral("Windows");
    d.address = QStringLiteral("10.8.0.") + id;
    return d;
}

// Owns the order in which the model, page and global settings come and go. Remote and the font
// flag are set through static or free functions, so they outlive a single test and are put back in
// TearDown().
class AccountPages : public PageTest {
protected:
    // The start answers are registered before makeModel(), and the closing pump() lets the work
    // queued by the new model finish, so a test begins with a quiet model.
    void SetUp() override
    {
        PageTest::SetUp();
        Remote::reset();
        fake.answerStartRequests();
        makeModel();
        pump();
    }
    // The page goes first, while the model it was built on still exists. The pump() after it
    // delivers what the page left queued before the base class takes down the fakes.
    void TearDown() override
    {
        page.reset();
        pump();
        Remote::reset();
        setCjkFontLoaded(false);
        PageTest::TearDown();
    }
    // Lets queued work and due virtual timers run (the confirm card's fade included).
    void pump(qint64 ms = 0)
    {
        // Several rounds are needed because one event may queue another or arm a timer. Work
        // already queued runs before the clock moves, so timers it starts count from the old time
        // and can fall due within ms.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
        // processEvents() called outside an event loop does not carry out deleteLater(). Without
        // this line a closed card or replaced widget would still be found by name, and checks that
        // it is gone would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename W = QWidget>
    W *find(const QString &name) const
    {
        // Searches from the window and not from the page, because the confirm card need not be a
        // child of the page.
        return page->window()->findChild<W *>(name);
    }
    void click(QWidget *w)
    {
        // A failed ASSERT here leaves only click(), not the calling test, which runs on with the
        // failure recorded.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        // Advances no time: only events and timers already due run. Callers that wait for a fade
        // or a delayed answer add their own pump(ms).
        pump();
    }
    QString labelText(QWidget *root, const QString &name) const
    {
        auto *label = root ? root->findChild<QLabel *>(name) : nullptr;
        // The marker tells a missing label from one that is present but empty.
        return label ? label->text() : QStringLiteral("<none>");
    }
    void setDevices(const QList<Device> &list, int limit = 8)
    {
        // Bypasses the service by writing the list straight into the model, so no request is
        // logged. The signal stands in for the one a real load would raise.
        model->devices = list;
        model->deviceLimit = limit;
        emit model->changed();
        pump();
    }
    // While this holds a token the model counts as busy; hold.reset() gives the flag back.
    std::optional<BusyFlag::Token> hold;
};

// ---- devices

TEST_F(AccountPages, DeviceCountTextPerLanguage)
{
    struct Case {
        int count, limit;
        bool english;
        const char *text;
    };
    // The count is not clamped to the limit: 12 devices with a limit of 10 read "12 / 10". Only
    // the non-English form carries the unit.
    const Case cases[] = {
        {3, 5, false, "3 / 5 台"},
        {3, 5, true, "3 / 5"},
        {0, 8, false, "0 / 8 台"},
        {12, 10, true, "12 / 10"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceCountText(c.count, c.limit, c.english), QString::fromUtf8(c.text)) << c.count << "/" << c.limit;

    // On the page, in English, the count ends after the limit.
    saveSetting("lang", QStringLiteral("en"));
    // Built after the language is saved, so its texts are made in English from the start.
    makePage<DevicesPage>();
    setDevices({device("1"), device("2"), device("3")}, 5);
    EXPECT_EQ(labelText(page.get(), "device-count"), "3 / 5");
    saveSetting("lang", QStringLiteral("zht"));
    // The new page gets no setDevices() call. It takes the three devices and the limit of 5 from
    // the model, which outlives the page.
    makePage<DevicesPage>();
    EXPECT_EQ(labelText(page.get(), "device-count"), "3 / 5 台") << "the unit stays in Traditional Chinese";
}

TEST_F(AccountPages, DeviceCardLinesFollowTheRecord)
{
    struct Case {
        const char *what;
        QString model, appVersion, addedAt, lastLoginAt, lastSeen;
        bool online;
        QStringList lines; // object names of the lines shown, in order
        QString platform;
        QString lastValue; // value of the last line
    };
    const QString win = QStringLiteral("Windows");
    // A line with no value is left out instead of shown blank. The last line is the last login
    // when there is one, even for an online device; otherwise it is the last-seen line, which
    // reads "在线" when online and the service's text when not.
    const QList<Case> cases = {
        {"everything", "ThinkPad", "2.0.61", "2026-01-01", "2026-12-01", "", false,
         {"line-platform", "line-model", "line-name", "line-added", "line-last-login"},
         "Windows(应用版本:2.0.61)", "2026-12-01"},
        {"no model, no version", "", "", "2026-01-01", "2026-12-01", "", false,
         {"line-platform", "line-name", "line-added", "line-last-login"}, win, "2026-12-01"},
        {"offline without last login", "", "", "", "", "3 天前", false,
         {"line-platform", "line-name", "line-last-seen"}, win, "3 天前"},
        {"online without last login", "", "", "", "", "3 天前", true,
         {"line-platform", "line-name", "line-last-seen"}, win, "在线"},
        {"online with last login", "", "", "", "2026-12-01", "3 天前", true,
         {"line-platform", "line-name", "line-last-login"}, win, "2026-12-01"},
    };
    // One page serves all the cases, and each reuses the id 7, so the card has to follow a changed
    // record and not just a new id.
    makePage<DevicesPage>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device d = device("7");
        d.model = c.model;
        d.appVersion = c.appVersion;
        d.addedAt = c.addedAt;
        d.lastLoginAt = c.lastLoginAt;
        d.lastSeen = c.lastSeen;
        d.online = c.online;
        setDevices({d});
        QWidget *card = find("device-7");
        ASSERT_NE(card, nullptr);
        QStringList shown;
        // Direct children come back in the order they were added to the card, which lets one list
        // comparison check both which lines exist and their order.
        for (QWidget *w : card->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->objectName().startsWith(QLatin1String("line-")))
                shown << w->objectName();
        EXPECT_EQ(shown, c.lines);
        EXPECT_EQ(labelText(card, "platform"), c.platform);
        // Cuts the five characters of "line-" to get the value label's name: "line-last-seen"
        // becomes "last-seen".
        const QString last = c.lines.last().mid(5);
        EXPECT_EQ(labelText(card, last), c.lastValue);
        EXPECT_EQ(card->findChild<QWidget *>("online-pill") != nullptr, c.online);
    }
}

TEST_F(AccountPages, AddDevicesOnlyWithUpgradeOptions)
{
    makePage<DevicesPage>();
    setDevices({device("1")});
    EXPECT_EQ(find("add-devices-entry"), nullptr);

    // One default-made entry is enough, since the entry point depends on the list having something
    // in it and not on what the option holds.
    model->member.upgrades = {MUpgrade{}};
    emit model->changed();
    pump();
    QWidget *add = find("add-devices-entry");
    ASSERT_NE(add, nullptr);
    fake.answer(QStringLiteral("GET /api/v1/membership"), Json{{"ok", true}});
    click(add);
    EXPECT_EQ(model->screen, Screen::addDevices);
    // The screen remembers where it was opened from, so the caller is checked along with the
    // target.
    EXPECT_EQ(model->addDevicesFrom, Screen::devices);
}

TEST_F(AccountPages, OnlyOtherDevicesCanBeUnbound)
{
    Device mine = device("1", QStringLiteral("这台电脑"));
    // This flag, not the name or the position in the list, decides which card gets the current
    // mark and loses the unbind pill.
    mine.current = true;
    makePage<DevicesPage>();
    setDevices({mine, device("2")});
    QWidget *own = find("device-1");
    QWidget *other = find("device-2");
    ASSERT_TRUE(own && other);
    EXPECT_NE(own->findChild<QWidget *>("current-pill"), nullptr);
    EXPECT_EQ(own->findChild<QWidget *>("unbind-pill"), nullptr);
    EXPECT_EQ(other->findChild<QWidget *>("current-pill"), nullptr);
    EXPECT_NE(other->findChild<QWidget *>("unbind-pill"), nullptr);
}

TEST_F(AccountPages, UnbindAsksFirstAndCancelSendsNothing)
{
    fake.answer(QStringLiteral("POST /api/v1/devices/unbind"), Json{{"ok", true}});
    // The reload's reply differs from the starting state in both values: one device of 8 becomes
    // none of 3. The closing "0 / 3 台" can therefore come only from this reply.
    fake.answer(QStringLiteral("GET /api/v1/account"),
                Json{{"ok", true}, {"device_limit", 3}, {"devices", Json::array()}});
    Device other = device("2", QStringLiteral("旧手机"));
    // There is no last login in the record, so the card's time falls back to this text.
    other.lastSeen = QStringLiteral("昨天");
    makePage<DevicesPage>();
    setDevices({other});

    struct Case {
        const char *button;
        int unbinds;
    };
    // Cancel has to come first: it leaves the device listed for the second round, while confirming
    // removes it. The call log is not cleared between rounds, so the expected totals are 0 and
    // then 1.
    for (const Case c : {Case{"confirm-no", 0}, Case{"confirm-yes", 1}}) {
        SCOPED_TRACE(c.button);
        click(find("device-2")->findChild<QWidget *>("unbind-pill"));
        // click() moved no time, so this runs the card's fade in before its contents are read.
        pump(400);
        QWidget *card = find("confirm-card");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(labelText(card, "unbind-name"), "旧手机");
        EXPECT_EQ(labelText(card, "unbind-platform"), "Windows");
        EXPECT_EQ(labelText(card, "unbind-time"), "昨天");
        EXPECT_EQ(fake.callsTo("POST /api/v1/devices/unbind").size(), 0) << "nothing before the answer";
        click(find(c.button));
        pump(400);
        EXPECT_EQ(find("confirm-card"), nullptr);
        ASSERT_EQ(fake.callsTo("POST /api/v1/devices/unbind").size(), c.unbinds);
    }
    // Indexing is sound because the loop's last ASSERT required exactly one call. The service is
    // told the device's address, not its id.
    EXPECT_EQ(fake.callsTo("POST /api/v1/devices/unbind")[0].field("address"), "10.8.0.2");
    EXPECT_EQ(fake.callsTo("GET /api/v1/account").size(), 1) << "the list is reloaded";
    EXPECT_EQ(find("device-2"), nullptr);
    EXPECT_EQ(labelText(page.get(), "device-count"), "0 / 3 台");
}

TEST_F(AccountPages, DeviceNamesAreShownAsPlainText)
{
    // Holds tags, an entity and a link, each of which would look different if a label treated the
    // name as rich text.
    const QString markup = QStringLiteral("<b>bold</b><img src=x> &amp; <a href='https://x'>link</a>");
    Device d = device("2", markup);
    makePage<DevicesPage>();
    setDevices({d});
    QWidget *card = find("device-2");
    ASSERT_NE(card, nullptr);
    int seen = 0;
    for (QLabel *label : card->findChildren<QLabel *>()) {
        // The test is on the opening tag because text() may have been shortened at the end, while
        // fullText() keeps the whole name.
        if (!label->text().contains(QLatin1String("<b>")))
            continue;
        ++seen;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        auto *plain = dynamic_cast<PlainLabel *>(label);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->fullText(), markup) << "shown as given (perhaps cut with an ellipsis)";
    }
    // Also guards the loop above, which would pass without checking anything if no label matched.
    EXPECT_EQ(seen, 2) << "the head and the name line";

    click(card->findChild<QWidget *>("unbind-pill"));
    pump(400);
    auto *name = find<PlainLabel>("unbind-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->fullText(), markup);
    // Closes the card and runs its fade out, so none is left open when the page is destroyed.
    click(find("confirm-no"));
    pump(400);
}

TEST_F(AccountPages, FailedLoadShowsTheErrorAndKeepsTheList)
{
    fake.refuse(QStringLiteral("GET /api/v1/account"), QStringLiteral("登录已过期。"));
    makePage<DevicesPage>();
    setDevices({device("1"), device("2")});
    // The task is kept in a local so that its completion can be checked: a refusal must end the
    // load normally and not leave it waiting.
    auto loading = model->loadDevices();
    pump();
    EXPECT_TRUE(loading.isReady());
    EXPECT_NE(find("device-1"), nullptr);
    EXPECT_NE(find("device-2"), nullptr);
    auto *status = page->findChild<QLabel *>("statusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "登录已过期。");
    // The same line also shows success messages, so the colour is what marks this one as an error.
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor::fromRgba(kError));
}

// ---- about

TEST_F(AccountPages, FontCreditOnlyWithTheChineseFont)
{
    // The flag is set before the page is built, and each round builds a new page, so the check
    // does not rely on an open page noticing a change.
    for (bool loaded : {false, true}) {
        setCjkFontLoaded(loaded);
        makePage<AboutPage>();
        pump();
        EXPECT_EQ(page->findChild<QWidget *>("font-credit") != nullptr, loaded);
    }
}

TEST_F(AccountPages, LinksOpenTheServiceAddressOrTheBuiltInPage)
{
    struct Case {
        const char *what;
        Json links;
        const char *row;
        QString opened;
    };
    // Only https links replace the built-in page. Each link falls back on its own: a service that
    // sends just a privacy link still gets the default terms page.
    const QList<Case> cases = {
        {"no links", Json::object(), "privacy-row", defaultPrivacyUrl()},
        {"plain http is ignored", Json{{"privacy", "http://example.com/p"}}, "privacy-row", defaultPrivacyUrl()},
        {"a file is ignored", Json{{"privacy", "file:///C:/Windows/x.exe"}}, "privacy-row", defaultPrivacyUrl()},
        {"https is used", Json{{"privacy", "https://help.example.com/privacy"}}, "privacy-row",
         "https://help.example.com/privacy"},
        {"terms default", Json{{"privacy", "https://help.example.com/privacy"}}, "terms-row", defaultTermsUrl()},
        {"terms from the service", Json{{"terms", "https://help.example.com/terms"}}, "terms-row",
         "https://help.example.com/terms"},
    };
    // The cases below compare with these same functions, so a wrong default would go unnoticed
    // there. These checks pin the scheme and the path ending independently.
    EXPECT_EQ(defaultPrivacyUrl().left(8), "https://");
    EXPECT_TRUE(defaultPrivacyUrl().endsWith("/privacy"));
    EXPECT_TRUE(defaultTermsUrl().endsWith("/terms"));
    makePage<AboutPage>();
    // The page is built once, before any links are set, so a row has to look up its address when
    // tapped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Remote::replace(Json{{"links", c.links}});
        // Leaves just this case's tap in the list, which must then hold exactly one address.
        fake.tunnel.opened.clear();
        click(page->findChild<QWidget *>(c.row));
        EXPECT_EQ(fake.tunnel.opened, QStringList{c.opened});
    }
}

TEST_F(AccountPages, BrowserFailureShowsOnTheAboutPage)
{
    // The error is thrown from inside the tap's handling. It has to be turned into the model's
    // message there, not escape through the Qt event handler.
    fake.tunnel.onOpen = [](const QString &) { throw RYError(QStringLiteral("无法打开浏览器。")); };
    makePage<AboutPage>();
    click(page->findChild<QWidget *>("terms-row"));
    auto *status = page->findChild<QLabel *>("statusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "无法打开浏览器。");
    EXPECT_TRUE(model->messageError);
}

TEST_F(AccountPages, DeletionIsReachedFromAboutAndGoesBackThere)
{
    // Going through the centre first gives the about page a return target that the last check can
    // recognise.
    model->goTo(Screen::center);
    model->goTo(Screen::about);
    makePage<AboutPage>();
    model->setMessage(QStringLiteral("无法打开浏览器。"), true);
    pump();
    click(page->findChild<QWidget *>("delete-account-entry"));
    EXPECT_EQ(model->screen, Screen::deleteAccount);
    EXPECT_EQ(model->message, "") << "the message shown on the about page is cleared";
    EXPECT_EQ(model->backOf(Screen::deleteAccount), Screen::about);

    // The about page is replaced by hand, because this fixture has no root view to swap pages when
    // the screen changes.
    auto &deletion = makePage<DeleteAccountPage>();
    // The tap area is asked from the bar, since it may be smaller than the bar and a click at the
    // bar's centre could miss it.
    const QRectF back = deletion.frame()->topBar()->tapRect();
    QTest::mouseClick(deletion.frame()->topBar(), Qt::LeftButton, {}, back.center().toPoint());
    EXPECT_EQ(model->screen, Screen::about);
    // Returning from the deletion screen must not record that screen as the about page's own
    // return target, or the two would lead back to each other.
    EXPECT_EQ(model->backOf(Screen::about), Screen::center) << "the about page still returns to the centre";
}

// ---- password

TEST_F(AccountPages, PasswordFieldsClearedAfterSuccessKeptAfterFailure)
{
    struct Case {
        const char *what;
        QString current, next, repeated;
        std::optional<QString> refusal; // none: the service accepts
        int requests;
        QString message;
        bool cleared;
    };
    // The last two cases stop before the service: "short" has 5 characters where 8 are needed, and
    // the other repeats a different password. Both have an accepting answer queued, so zero
    // requests shows that the page or model refused by itself.
    const QList<Case> cases = {
        {"accepted", "secret1", "new-secret-1", "new-secret-1", std::nullopt, 1, "密码已修改。", true},
        {"refused by the service", "wrong", "new-secret-1", "new-secret-1", QStringLiteral("当前密码不正确。"), 1,
         "当前密码不正确。", false},
        {"repetition differs", "secret1", "new-secret-1", "new-secret-2", std::nullopt, 0, "两次输入的新密码不一致。", false},
        {"new one too short", "secret1", "short", "short", std::nullopt, 0, "新密码至少需要 8 个字符。", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the count, because the fake's log carries over from case to case.
        fake.apiCalls.clear();
        if (c.refusal)
            fake.refuse(QStringLiteral("POST /api/v1/password"), *c.refusal);
        else
            fake.answer(QStringLiteral("POST /api/v1/password"), Json{{"ok", true}, {"token", "t2"}});
        auto &p = makePage<PasswordPage>();
        p.current()->setText(c.current);
        p.next()->setText(c.next);
        p.repeated()->setText(c.repeated);
        EXPECT_EQ(p.current()->input()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(p.next()->input()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(p.repeated()->input()->echoMode(), QLineEdit::Password);
        click(p.save());
        const auto sent = fake.callsTo("POST /api/v1/password");
        ASSERT_EQ(sent.size(), c.requests);
        if (c.requests) {
            EXPECT_EQ(sent[0].field("current"), c.current);
            EXPECT_EQ(sent[0].field("new"), c.next);
        }
        EXPECT_EQ(model->message, c.message);
        const QStringList texts = {p.current()->text(), p.next()->text(), p.repeated()->text()};
        const QStringList typed = {c.current, c.next, c.repeated};
        const QStringList empty = {QString(), QString(), QString()};
        // Typed text survives every failure, so the user can correct one field without entering
        // all three again.
        EXPECT_EQ(texts, c.cleared ? empty : typed);
        auto *status = p.findChild<QLabel *>("statusLine");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), c.message);
    }
}

TEST_F(AccountPages, SaveIsInertWhileTheModelIsBusy)
{
    // The reply is held for 1000 ms of virtual time, which keeps the request in flight across both
    // taps.
    fake.answer(QStringLiteral("POST /api/v1/password"), Json{{"ok", true}}, 1000);
    auto &p = makePage<PasswordPage>();
    p.current()->setText("secret1");
    p.next()->setText("new-secret-1");
    p.repeated()->setText("new-secret-1");
    click(p.save());
    EXPECT_TRUE(model->busy);
    EXPECT_TRUE(p.save()->busy());
    click(p.save());
    EXPECT_EQ(fake.callsTo("POST /api/v1/password").size(), 1) << "a second tap while it runs sends nothing";
    // Reaches the reply's due time; the pump() calls inside click() advanced nothing.
    pump(1000);
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(p.save()->busy());
    EXPECT_EQ(model->message, "密码已修改。");
    EXPECT_EQ(p.current()->text(), "");
}

// ---- account deletion

TEST_F(AccountPages, DeletionNeedsThePasswordAndIsInertWhileBusy)
{
    fake.answer(QStringLiteral("POST /api/v1/account/delete"), Json{{"ok", true}});
    auto &p = makePage<DeleteAccountPage>();
    EXPECT_EQ(p.password()->input()->echoMode(), QLineEdit::Password);

    // Tapped with an empty field: the refusal is made locally and no request goes out.
    click(p.button());
    EXPECT_EQ(model->message, "请输入密码。");
    EXPECT_TRUE(model->messageError);
    EXPECT_EQ(p.findChild<QLabel *>("statusLine")->text(), "请输入密码。");
    EXPECT_EQ(fake.callsTo("POST /api/v1/account/delete").size(), 0);

    p.password()->setText("secret1");
    // Takes the flag directly instead of starting a request, so the busy look can be tested
    // without any service call to wait for.
    hold = model->busy.tryAcquire();
    emit model->changed();
    // The flag was taken outside the page's own actions, so the signal above and this pump() are
    // what bring the button up to date.
    pump();
    EXPECT_TRUE(p.button()->inert());
    EXPECT_EQ(p.button()->label(), "请稍候…");
    EXPECT_EQ(p.button()->look().fill, QColor::fromRgba(kMuted));
    click(p.button());
    EXPECT_EQ(fake.callsTo("POST /api/v1/account/delete").size(), 0) << "nothing while busy";

    // Releasing the token alone does not redraw the page; the signal is needed here as well.
    hold.reset();
    emit model->changed();
    pump();
    EXPECT_FALSE(p.button()->inert());
    EXPECT_EQ(p.button()->label(), "删除账号");
    click(p.button());
    const auto sent = fake.callsTo("POST /api/v1/account/delete");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].field("password"), "secret1");
    // One more round for work the reply set off, since the move to the login screen may take
    // longer than the click's own pump().
    pump();
    EXPECT_EQ(model->screen, Screen::login);
    EXPECT_EQ(model->message, "账号已删除。");
}

TEST_F(AccountPages, FailedDeletionKeepsThePassword)
{
    fake.refuse(QStringLiteral("POST /api/v1/account/delete"), QStringLiteral("密码不正确。"));
    auto &p = makePage<DeleteAccountPage>();
    p.password()->setText("wrong");
    click(p.button());
    // The page was made directly without goTo(), so the model still stands on its starting screen;
    // a failure must not move it to login.
    EXPECT_EQ(model->screen, Screen::main);
    EXPECT_EQ(p.password()->text(), "wrong");
    EXPECT_EQ(p.findChild<QLabel *>("statusLine")->text(), "密码不正确。");
    EXPECT_FALSE(p.button()->inert());
}

} // namespace
