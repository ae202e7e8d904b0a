// The password page against kestro-testsvc: the change typed on the real page reaches the service,
// and the account then signs in with the new password only.
#include "service_integration.h"
#include "ui_fixture.h"

#include "core/account/deviceinfo.h"
#include "pages/account/password_page.h"
#include "support/fixtures.h"
#include "ui/widgets.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kUser = QString::fromLatin1(testsvc::kTestUser);
const QString kOldPassword = QString::fromLatin1(testsvc::kTestPassword);
const QString kNewPassword = QStringLiteral("new-secret-42");

class PasswordLive : public LoopbackModelTest {
protected:
    void SetUp() override
    {
        LoopbackModelTest::SetUp();
        loadUiAssets();
        DeviceInfo::forget();
        // no minimum step time: the boot after a sign-in lasts as long as its requests
        svc.state()["config"] = Json{{"ok", true}, {"flags", {{"boot_step_ms", 0}}}};
    }
    void TearDown() override
    {
        page.reset();
        DeviceInfo::forget();
        LoopbackModelTest::TearDown();
    }
    // Signs in through the model with the typed e-mail and password; waits for the whole flow.
    void signIn(AppModel &m, const QString &password)
    {
        m.user = kUser;
        m.password = password;
        auto done = std::make_shared<bool>(false);
        [](QCoro::Task<> flow, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await std::move(flow);
            *finished = true;
        }(m.signIn(), done);
        // Real I/O runs between the model's due timers (the boot's steps are due at once).
        ASSERT_TRUE(pumpUntil([&] {
            clock.runDue();
            return *done;
        })) << "the sign-in ended";
    }

    StubEnv stubs; // the machine id the sign-in asks Windows for
    std::unique_ptr<PasswordPage> page;
};

TEST_F(PasswordLive, ChangedOnThePageThenSignInWithTheNewPassword)
{
    AppModel &m = make();
    page = std::make_unique<PasswordPage>(m);
    QObject::connect(&m, &AppModel::changed, page.get(), [p = page.get()] { p->refresh(); });
    page->show();

    page->current()->setText(kOldPassword);
    page->next()->setText(kNewPassword);
    page->repeated()->setText(kNewPassword);
    QTest::mouseClick(page->save(), Qt::LeftButton, {}, page->save()->rect().center());
    ASSERT_TRUE(pumpUntil([&] { return svc.count("POST /api/v1/password") == 1 && !m.busy; }));
    EXPECT_EQ(m.message, "密码已修改。");
    EXPECT_FALSE(m.messageError);
    EXPECT_EQ(page->current()->text(), "");
    EXPECT_EQ(page->next()->text(), "");
    EXPECT_EQ(page->repeated()->text(), "");
    const auto sent = svc.requests("POST /api/v1/password");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].field("current"), kOldPassword);
    EXPECT_EQ(sent[0].field("new"), kNewPassword);

    // The old password no longer signs in; the new one does.
    m.address.clear();
    signIn(m, kOldPassword);
    EXPECT_TRUE(m.messageError) << m.message.toStdString();
    EXPECT_FALSE(m.message.isEmpty());
    EXPECT_TRUE(m.address.isEmpty()) << "not signed in";

    signIn(m, kNewPassword);
    EXPECT_FALSE(m.messageError) << m.message.toStdString();
    EXPECT_FALSE(m.address.isEmpty()) << "signed in";
    EXPECT_EQ(m.screen, Screen::main);
    EXPECT_EQ(m.password, "") << "the model forgets the typed password after signing in";
}

} // namespace
