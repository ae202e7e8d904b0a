// The scan screen on fake services: the look-up, the device list it needs, the unbind choice on a
// full account, the approval and its failures, and the paste button.
#include "signin_fixture.h"

#include "pages/signin/scan_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kInfo = QStringLiteral("POST /api/v1/qr/info");
const QString kApprove = QStringLiteral("POST /api/v1/qr/approve");
const QString kUnbind = QStringLiteral("POST /api/v1/devices/unbind");
const QString kAccount = QStringLiteral("GET /api/v1/account");
// The prefix belongs to the scanned text only. The page has to strip it, and the requests carry
// just the part from KQR on.
const QString kCode = QStringLiteral("kestro-login:KQR0123456789");

Json device(const char *address, bool current)
{
    return Json{{"address", address}, {"name", std::string("PC ") + address}, {"type", "windows"}, {"current", current}};
}

class ScanPageTest : public SignInTest {
protected:
    // The model starts on the scan screen, so finding it on main later shows that the approval
    // moved it, and finding it still on scan shows that a failure did not.
    ScanPage &open()
    {
        makeModel().screen = Screen::scan;
        return makePage<ScanPage>();
    }
    void account(int devices, int limit)
    {
        Json list = Json::array();
        for (int i = 0; i < devices; ++i)
            list.push_back(device(("10.0.0." + std::to_string(i + 1)).c_str(), i == 0));
        fake.answer(kAccount, {{"ok", true}, {"device_limit", limit}, {"devices", list}});
    }
    // Starts the look-up as the page would and lets the zero-time answers through, so the result
    // or the error can be read as soon as this returns.
    void lookUp(ScanPage &p, const QString &text)
    {
        p.setFieldText(text);
        detach(p.lookUp(), "t");
        settle();
    }
};

TEST_F(ScanPageTest, TextWithoutACodeIsRefusedWithoutARequest)
{
    ScanPage &p = open();
    // The prefix alone leaves an empty code, which must be refused before anything is sent.
    lookUp(p, QStringLiteral("kestro-login:"));
    EXPECT_EQ(p.error(), QStringLiteral("这不是登录二维码的内容。"));
    EXPECT_TRUE(fake.apiCalls.isEmpty());
}

TEST_F(ScanPageTest, AFullAccountListsEveryDeviceButThisOneAndUnbindsBeforeApproving)
{
    struct Case {
        int devices, limit;
        bool full;
        int choices;
    };
    // Three devices of three is full and offers two choices, because the current device is left
    // out. Two of three has room and offers none.
    for (const Case &c : std::vector<Case>{{3, 3, true, 2}, {2, 3, false, 0}}) {
        SCOPED_TRACE(c.devices);
        // Each pass starts with no page from the last one and an empty call list, so the counts of
        // 1 below hold for every case.
        page.reset();
        fake.apiCalls.clear();
        ScanPage &p = open();
        account(c.devices, c.limit);
        fake.answer(kInfo, {{"ok", true}, {"device_name", "<i>WIN-PC</i>"}, {"device_type", "windows"}});
        // The spaces around the text check that the page trims the field before it strips the
        // prefix.
        lookUp(p, QStringLiteral("  ") + kCode + QStringLiteral(" "));
        ASSERT_EQ(fake.callsTo(kInfo).size(), 1);
        EXPECT_EQ(fake.callsTo(kInfo)[0].field("code"), QStringLiteral("KQR0123456789"));
        EXPECT_EQ(p.acceptedCode(), QStringLiteral("KQR0123456789"));
        EXPECT_EQ(p.deviceLabel(), QStringLiteral("<i>WIN-PC</i>（windows）"));
        auto *label = page->findChild<QLabel *>(QStringLiteral("device-label"));
        ASSERT_NE(label, nullptr);
        // The device name comes from the other device. QLabel's default format would render the
        // tags in it as markup, while plain text shows them as they are.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(p.full(), c.full);
        EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("unbind-row")).size(), c.choices);
        for (const Device &d : p.unbindChoices())
            EXPECT_FALSE(d.current);
        bool warned = false;
        for (auto *l : page->findChildren<QLabel *>())
            warned = warned || l->text().contains(QStringLiteral("本人"));
        EXPECT_TRUE(warned) << "the warning about approving only one's own device shows";
        auto *approve = page->findChild<RyButton *>(QStringLiteral("approve"));
        ASSERT_NE(approve, nullptr);

        fake.answer(kApprove, {{"ok", true}});
        fake.answer(kUnbind, {{"ok", true}});
        if (c.full) {
            detach(p.approve(), "t");
            // Checked without settle(), so the refusal has to come before the coroutine first
            // waits, and therefore before any request.
            EXPECT_EQ(p.error(), QStringLiteral("请先选择一台要解绑的设备。"));
            EXPECT_TRUE(fake.callsTo(kApprove).isEmpty());
            p.select(p.unbindChoices().at(1));
        }
        detach(p.approve(), "t");
        settle();
        ASSERT_EQ(fake.callsTo(kApprove).size(), 1);
        if (c.full) {
            ASSERT_EQ(fake.callsTo(kUnbind).size(), 1);
            EXPECT_EQ(fake.callsTo(kUnbind)[0].field("address"), QStringLiteral("10.0.0.3"));
            QStringList order;
            for (const auto &call : fake.apiCalls)
                order << call.key;
            // indexOf() gives -1 for a missing key, which would satisfy this comparison. The
            // counts of 1 asserted above rule that out.
            EXPECT_LT(order.indexOf(kUnbind), order.indexOf(kApprove)) << "the unbind is sent before the approval";
        } else {
            EXPECT_TRUE(fake.callsTo(kUnbind).isEmpty());
        }
        EXPECT_EQ(model->screen, Screen::main);
        EXPECT_EQ(model->message, QStringLiteral("已允许该设备登录。"));
        EXPECT_FALSE(model->messageError);
    }
}

TEST_F(ScanPageTest, AFailedDeviceListShowsInsteadOfTheApproval)
{
    ScanPage &p = open();
    fake.answer(kInfo, {{"ok", true}, {"device_name", "WIN-PC"}, {"device_type", "windows"}});
    // The look-up of the code itself succeeds. Without the account's list and limit the page
    // cannot tell whether a device must be unbound first, so it has to stay on the entry view.
    fake.refuse(kAccount, QStringLiteral("请重新登录。"));
    lookUp(p, kCode);
    EXPECT_TRUE(p.acceptedCode().isEmpty()) << "not opened as an account with room";
    EXPECT_EQ(p.error(), QStringLiteral("请重新登录。"));
    EXPECT_FALSE(p.busy());
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("entry-view")), nullptr);
}

TEST_F(ScanPageTest, AFailedApprovalKeepsTheViewAndCancelReturns)
{
    ScanPage &p = open();
    // One device of three leaves room, so approve() needs no selection and the refusal below comes
    // from the approval request itself.
    account(1, 3);
    fake.answer(kInfo, {{"ok", true}, {"device_name", "WIN-PC"}});
    lookUp(p, kCode);
    ASSERT_FALSE(p.acceptedCode().isEmpty());
    fake.refuse(kApprove, QStringLiteral("二维码已失效，请刷新。"));
    detach(p.approve(), "t");
    settle();
    EXPECT_EQ(p.error(), QStringLiteral("二维码已失效，请刷新。"));
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("approve-view")), nullptr);
    EXPECT_EQ(model->screen, Screen::scan);
    EXPECT_FALSE(p.busy());
    // A failure that is not the service's own is shown too.
    fake.routes[kApprove] = {[](const FakeServices::ApiCall &) -> Json { throw std::runtime_error("reset"); }, 0};
    // The accepted code is still held after the first failure, so the approval can be tried again
    // without a new look-up.
    detach(p.approve(), "t");
    settle();
    EXPECT_FALSE(p.error().isEmpty());
    EXPECT_FALSE(p.busy());
    p.cancel();
    EXPECT_TRUE(p.acceptedCode().isEmpty());
    EXPECT_EQ(p.fieldText(), kCode) << "the entry view returns with the field as it was";
}

TEST_F(ScanPageTest, PasteReplacesTheFieldOnlyWithText)
{
    ScanPage &p = open();
    p.setFieldText(QStringLiteral("typed"));
    // An empty clipboard must leave the typed text alone instead of wiping it.
    QGuiApplication::clipboard()->setText(QString());
    p.paste();
    EXPECT_EQ(p.fieldText(), QStringLiteral("typed"));
    QGuiApplication::clipboard()->setText(kCode);
    p.paste();
    EXPECT_EQ(p.fieldText(), kCode);
    EXPECT_TRUE(fake.apiCalls.isEmpty()) << "pasting starts no look-up";
}

} // namespace
