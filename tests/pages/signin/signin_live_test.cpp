// The real sign-in screen against kestro-testsvc: the test account is typed into the page as a
// user types it, the sign-in button is clicked, and the model reaches the main screen.
#include "service_integration.h"

#include "core/storage/datafiles.h"
#include "pages/signin/login_page.h"
#include "ui/widgets.h"

#include <QLineEdit>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

using SignInLive = LoopbackModelTest;

TEST_F(SignInLive, TheTestAccountTypedIntoThePageSignsIn)
{
    // Both are cleared before make() builds the model, because the test needs a model that starts
    // on the login screen, as asserted below.
    deleteData(QStringLiteral("token"));
    services.templateStored = false;
    AppModel &m = make();
    ASSERT_EQ(m.screen, Screen::login);
    LoginPage page(m);
    // The page is the connection's context object, so Qt drops the connection when the page is
    // destroyed and the captured reference cannot be used afterwards.
    QObject::connect(&m, &AppModel::changed, &page, [&page] { page.refresh(); });
    page.show();

    auto *email = page.findChild<RyField *>(QStringLiteral("email"));
    auto *password = page.findChild<RyField *>(QStringLiteral("password"));
    auto *button = page.findChild<RyButton *>(QStringLiteral("sign-in"));
    ASSERT_TRUE(email && password && button);
    QTest::keyClicks(email->input(), QString::fromLatin1(testsvc::kTestUser));
    QTest::keyClicks(password->input(), QStringLiteral("wrong-one"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Each turn advances the test clock by 50 while the real service answers. Waiting for a shown
    // message as well as for an idle model matters, since idle alone could hold before the request
    // has begun.
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(50);
        return !m.busy && !page.shownMessage().isEmpty();
    }, 30000));
    EXPECT_EQ(page.shownMessage(), QStringLiteral("账号或密码错误。")) << "the service's refusal reaches the page";
    EXPECT_EQ(m.screen, Screen::login);

    // keyClicks adds to what a field holds, so the wrong password is removed first. The e-mail
    // stays from the first attempt.
    password->input()->clear();
    QTest::keyClicks(password->input(), QString::fromLatin1(testsvc::kTestPassword));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        clock.advance(50);
        return m.screen == Screen::main && !m.busy;
    }, 60000)) << m.message.toStdString();
    EXPECT_EQ(m.user, QString::fromLatin1(testsvc::kTestUser));
    // The token was deleted at the start, so whatever is read here was written by this sign-in.
    EXPECT_FALSE(readData(QStringLiteral("token")).isEmpty()) << "the sign-in stored its token";
    EXPECT_FALSE(m.address.isEmpty());
    EXPECT_TRUE(password->text().isEmpty()) << "the password field is emptied once signed in";
}

} // namespace
