// Renders the devices, about, password and account-deletion screens in their main states through the
// root view, in Chinese and English, to build/artifacts/screens/<screen>-<state>[-en].png.
#include "gallery_fixture.h"
#include "pages/account/account_parts.h"
#include "pages/page.h"

#include "ui/text_style.h"

#include <QScrollBar>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Takes pictures of the account screens as the root view shows them, once per language. Each test
// opens the root in a language, moves the model to a screen, then writes fields, messages or the
// busy flag by hand and shoots after each state. Most states are thus staged and not reached
// through a service call. States follow one another on the same model, so a message or busy flag
// has to be cleared before a shot that should not show it. The number of shots is checked at the
// end, and these sample devices fill the list.
QList<Device> sampleDevices()
{
    Device pc;
    pc.id = QStringLiteral("d1");
    pc.name = QStringLiteral("DESKTOP-7Q2K9");
    pc.typeLabel = QStringLiteral("Windows");
    pc.address = QStringLiteral("10.8.0.2");
    pc.current = true;
    pc.online = true;
    pc.appVersion = QStringLiteral("2.0.61");
    pc.model = QStringLiteral("Lenovo ThinkPad X1 Carbon");
    pc.addedAt = QStringLiteral("2026-03-02 09:14");
    pc.lastLoginAt = QStringLiteral("2026-12-17 08:30");
    // Online but without a last login or app version, so its card takes a different shape from the
    // first one.
    Device phone;
    phone.id = QStringLiteral("d2");
    // Long, in mixed scripts and with a tag inside, so the picture shows both how a name is cut
    // and that markup stays literal.
    phone.name = QStringLiteral("小米的手机 <b>Redmi</b> Note 13 Pro+ 5G 备用机（家里）");
    phone.typeLabel = QStringLiteral("Android");
    phone.address = QStringLiteral("10.8.0.3");
    phone.online = true;
    phone.model = QStringLiteral("Redmi Note 13 Pro+");
    phone.addedAt = QStringLiteral("2026-05-20 21:03");
    // The sparse case: offline, with no model or dates, and only a last-seen text to show.
    Device mac;
    mac.id = QStringLiteral("d3");
    mac.name = QStringLiteral("MacBook Air");
    mac.typeLabel = QStringLiteral("macOS");
    mac.address = QStringLiteral("10.8.0.4");
    mac.lastSeen = QStringLiteral("3 天前");
    return {pc, phone, mac};
}

// Adds language, navigation and typing helpers on top of the gallery base, whose root view lives
// from openRoot() to closeRoot().
class AccountGallery : public GalleryTest<> {
protected:
    void SetUp() override
    {
        GalleryTest::SetUp();
        settleBeforeShot = true;
        wholeWindow = true; // so a confirm card over the page is in the picture too
        fake.answerStartRequests();
        // Device names, the last-seen text and a refusal, as the service sends them.
        serviceData({QStringLiteral("小米的手机 <b>Redmi</b> Note 13 Pro+ 5G 备用机（家里）"), QStringLiteral("3 天前"),
                     QStringLiteral("密码不正确。")});
    }
    void TearDown() override
    {
        // The root view is closed before the font flag and the base class's fakes are reset, so no
        // open page sees them change.
        closeRoot();
        setCjkFontLoaded(false);
        GalleryTest::TearDown();
    }

    AppModel &start(const char *lang)
    {
        // Chosen before the root opens, so the pages are built with their texts in this language.
        language(lang);
        AppModel &m = openRoot();
        settle();
        return m;
    }
    void show(Screen screen)
    {
        AppModel &m = app->model();
        m.goTo(screen);
        // Lets the root view swap its page after the model's change of screen; app->page() is read
        // only after that.
        settle();
        ASSERT_NE(app->page(), nullptr);
    }
    template <typename W = QWidget>
    W *find(const QString &name) const
    {
        // The shown page first (a replaced page may linger until its deferred delete).
        if (W *w = app->page() ? app->page()->findChild<W *>(name) : nullptr)
            return w;
        // Reaches widgets outside the page, such as the confirm card. It can also reach a replaced
        // page, so a check that something is absent should search app->page() alone.
        return app->findChild<W *>(name);
    }
    void type(const QString &field, const QString &text)
    {
        auto *f = find<RyField>(field);
        ASSERT_NE(f, nullptr) << field.toStdString();
        f->setText(text);
    }
};

TEST_F(AccountGallery, DevicesPage)
{
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        m.goTo(Screen::settings);
        show(Screen::devices);
        EXPECT_EQ(app->page()->objectName(), "devices-page");
        shoot("devices-empty");

        // Three devices against a limit of 5. Together with one upgrade option this also brings up
        // the entry for adding devices.
        m.devices = sampleDevices();
        m.deviceLimit = 5;
        m.member.upgrades = {MUpgrade{}};
        emit m.changed();
        shoot("devices-list");

        // The status line is at the foot of the list.
        m.setMessage(QStringLiteral("网络连接失败，请稍后重试。"), true);
        // The new status line changes the content's height, so the layout must settle before the
        // scroll bar's maximum is read.
        settle();
        // With no name given, the search goes by type alone and returns the page's frame.
        auto *frame = find<PageFrame>(QString());
        ASSERT_NE(frame, nullptr);
        frame->scrollArea()->verticalScrollBar()->setValue(frame->scrollArea()->verticalScrollBar()->maximum());
        shoot("devices-error");
        // Back to the top, and the message cleared, so the confirm picture has the plain list
        // behind the card.
        frame->scrollArea()->verticalScrollBar()->setValue(0);
        m.setMessage(QString());

        // The red confirm card over the page.
        QWidget *pill = find<QWidget>("device-d2")->findChild<QWidget *>("unbind-pill");
        // The phone is used because the first sample is the current device, which has no unbind
        // pill.
        ASSERT_NE(pill, nullptr);
        QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(6, 6));
        settle(400);
        ASSERT_NE(find<QWidget>("confirm-card"), nullptr);
        shoot("devices-confirm");
        QTest::mouseClick(find<QWidget>("confirm-no"), Qt::LeftButton, {}, QPoint(20, 20));
        // Waits out the card's fade, so it is not in the next language's pictures.
        settle(400);
        EXPECT_EQ(fake.callsTo("POST /api/v1/devices/unbind").size(), 0);
    }
    // Four states in two languages.
    EXPECT_EQ(shots.size(), 8);
}

TEST_F(AccountGallery, AboutPage)
{
    for (const char *lang : {"zh", "en"}) {
        // Set again in each round, because the end of the previous round turned it off, and before
        // the page is built, which is when the credit is decided.
        setCjkFontLoaded(true);
        AppModel &m = start(lang);
        m.goTo(Screen::center);
        show(Screen::about);
        EXPECT_EQ(app->page()->objectName(), "about-page");
        EXPECT_NE(find<QWidget>("font-credit"), nullptr);
        shoot("about");
        m.setMessage(QStringLiteral("操作没有成功，请稍后重试。"), true);
        shoot("about-error");
        m.setMessage(QString());

        setCjkFontLoaded(false);
        // Leaving and coming back makes the root build a new about page; the open one was built
        // with the credit.
        m.goTo(Screen::center);
        settle();
        show(Screen::about);
        // Searches the shown page only: find() falls back to the whole root, where the replaced
        // page and its credit may still linger.
        EXPECT_EQ(app->page()->findChild<QWidget *>("font-credit"), nullptr);
        shoot("about-nofont");
    }
    EXPECT_EQ(shots.size(), 6);
}

TEST_F(AccountGallery, PasswordPage)
{
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        m.goTo(Screen::settings);
        show(Screen::password);
        EXPECT_EQ(app->page()->objectName(), "password-page");
        shoot("password");
        type("password-current", "secret1");
        type("password-new", "new-secret-1");
        type("password-repeat", "new-secret-2");
        // Nothing is saved here. The message is set by hand to match the differing repetition
        // typed above.
        m.setMessage(QStringLiteral("两次输入的新密码不一致。"), true);
        shoot("password-error");
        m.setMessage(QString());
        busy(true);
        shoot("password-busy");
        // Released before the success message, so the last picture shows the form ready again.
        busy(false);
        m.setMessage(QStringLiteral("密码已修改。"));
        shoot("password-done");
    }
    EXPECT_EQ(shots.size(), 8);
}

TEST_F(AccountGallery, DeleteAccountPage)
{
    for (const char *lang : {"zh", "en"}) {
        AppModel &m = start(lang);
        m.goTo(Screen::about);
        // Names the about screen as the return target explicitly instead of leaving it to the
        // order of visits.
        m.goTo(Screen::deleteAccount, Screen::about);
        settle();
        EXPECT_EQ(app->page()->objectName(), "delete-account-page");
        shoot("deleteAccount");
        // Typed once and kept through the busy and error pictures, as a refused deletion leaves
        // the password in the field.
        type("delete-password", "secret1");
        busy(true);
        shoot("deleteAccount-busy");
        busy(false);
        m.setMessage(QStringLiteral("密码不正确。"), true);
        shoot("deleteAccount-error");
    }
    EXPECT_EQ(shots.size(), 6);
}

} // namespace
