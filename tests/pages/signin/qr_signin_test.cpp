// The QR sign-in panel in virtual time: the code request, the 2-second status poll with one request
// in flight at most, the renewal at 115 s or on an expiry error, the completion after approval, and
// the symbol as drawn.
#include "signin_fixture.h"

#include "pages/signin/qr_signin.h"
#include "pages/signin/signin_rules.h"

#include <qrcodegen/qrcodegen.hpp>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kNew = QStringLiteral("POST /api/v1/qr/new");
const QString kStatus = QStringLiteral("POST /api/v1/enroll");

class QrSignInTest : public SignInTest {
protected:
    // The model is made first because the panel keeps working on it. page then owns the panel, so
    // page.reset() in a test destroys it. The code request goes out as part of opening: tests read
    // code() or error() straight afterwards without moving the clock.
    QrSignIn &open()
    {
        makeModel();
        auto *panel = new QrSignIn(*model);
        panel->resize(336, 320);
        page.reset(panel);
        panel->show();
        return *panel;
    }
    // Scripts the code request to answer KQR1, KQR2 and so on, so a code's number tells which
    // request produced it. The counter is shared with the route's lambda, which can outlive this
    // call, and the test reads the same count. Call it before open(), since opening already asks
    // for a code.
    void codes(std::shared_ptr<int> counter)
    {
        fake.routes[kNew] = {[counter](const FakeServices::ApiCall &) {
                                 ++*counter;
                                 return Json{{"ok", true}, {"code", "KQR" + std::to_string(*counter)}};
                             },
                             0};
    }
};

TEST_F(QrSignInTest, AFailedCodeRequestShowsItsErrorAndAsksNothingElse)
{
    fake.refuse(kNew, QStringLiteral("暂时无法生成二维码。"));
    QrSignIn &panel = open();
    // Thirty seconds is fifteen poll periods, so an empty list of status calls shows that polling
    // never began, not that its first tick was still to come.
    clock.advance(30000);
    EXPECT_EQ(panel.error(), QStringLiteral("暂时无法生成二维码。"));
    EXPECT_TRUE(panel.code().isEmpty());
    EXPECT_FALSE(panel.picture()->isVisible()) << "the progress mark stays";
    EXPECT_FALSE(panel.timerRunning());
    EXPECT_TRUE(fake.callsTo(kStatus).isEmpty());
}

TEST_F(QrSignInTest, PollsEveryTwoSecondsAndRenewsAt115Seconds)
{
    auto counter = std::make_shared<int>(0);
    codes(counter);
    fake.answer(kStatus, {{"ok", true}, {"pending", true}});
    QrSignIn &panel = open();
    EXPECT_EQ(panel.code(), QStringLiteral("KQR1"));
    clock.advance(2000);
    ASSERT_EQ(fake.callsTo(kStatus).size(), 1);
    EXPECT_EQ(fake.callsTo(kStatus)[0].field("qr_code"), QStringLiteral("KQR1"));
    // Any other error is shown, and polling goes on with the same code.
    fake.refuse(kStatus, QStringLiteral("网络不稳定"));
    clock.advance(2000);
    EXPECT_EQ(panel.error(), QStringLiteral("网络不稳定"));
    fake.answer(kStatus, {{"ok", true}, {"pending", true}});
    clock.advance(2000);
    // Polls went out at 2, 4 and 6 s. The refused one at 4 s neither stopped the timer nor asked
    // for a new code.
    EXPECT_EQ(fake.callsTo(kStatus).size(), 3);
    EXPECT_EQ(*counter, 1);
    // The clock stands at 6 s here, so this step ends at 114 s, just short of the renewal.
    clock.advance(114000 - 6000);
    EXPECT_EQ(*counter, 1) << "not before 115 s";
    // This step runs from 114 s to 116 s, which pins the renewal to that span.
    clock.advance(2000);
    EXPECT_EQ(*counter, 2) << "a new code at 115 s";
    EXPECT_EQ(panel.code(), QStringLiteral("KQR2"));
    EXPECT_TRUE(panel.error().isEmpty()) << "the new code clears the error line";
    // The count is taken after the renewal, so the next check needs only one further poll and does
    // not depend on how many ran under the first code.
    const qsizetype asked = fake.callsTo(kStatus).size();
    clock.advance(2000);
    EXPECT_EQ(fake.callsTo(kStatus).size(), asked + 1);
    EXPECT_EQ(fake.callsTo(kStatus).last().field("qr_code"), QStringLiteral("KQR2"));
    // deviceKey() counts its calls. Two codes and many polls used one key, because the code
    // request and the enrolment must send the same public key.
    EXPECT_EQ(fake.keyLoads, 1) << "one key for every code";
}

TEST_F(QrSignInTest, AnExpiryErrorRenewsAtOnce)
{
    auto counter = std::make_shared<int>(0);
    codes(counter);
    // The text makes the difference: the refusal in the test above goes through the same call with
    // other words and leaves the code alone. The route keeps refusing, but 2 s holds a single
    // poll, so exactly one renewal follows and the count ends at 2.
    fake.refuse(kStatus, QStringLiteral("二维码已失效，请刷新。"));
    QrSignIn &panel = open();
    clock.advance(2000);
    EXPECT_EQ(*counter, 2);
    EXPECT_EQ(panel.code(), QStringLiteral("KQR2"));
    EXPECT_TRUE(panel.error().isEmpty());
}

TEST_F(QrSignInTest, AHangingStatusRequestIsNeverJoinedByASecond)
{
    auto counter = std::make_shared<int>(0);
    codes(counter);
    // Sent at 2 s and answered at 9 s, so the ticks at 4, 6 and 8 s all fall inside the wait.
    fake.answer(kStatus, {{"ok", true}, {"pending", true}}, 7000);
    QrSignIn &panel = open();
    clock.advance(2000);
    EXPECT_TRUE(panel.polling());
    clock.advance(6000);
    EXPECT_EQ(fake.callsTo(kStatus).size(), 1) << "ticks while one is pending are skipped";
    clock.advance(1000); // answered at 9 s
    EXPECT_FALSE(panel.polling());
    // The tick at 10 s is the first to find no request pending, so it sends the second one.
    clock.advance(1000);
    EXPECT_EQ(fake.callsTo(kStatus).size(), 2);
}

TEST_F(QrSignInTest, AfterApprovalNoMoreRequestsAndTheModelCompletes)
{
    auto counter = std::make_shared<int>(0);
    codes(counter);
    fake.answerStartRequests();
    // An answer without "pending" makes enrollByQr() return true, which is how the fake says that
    // the code was approved.
    fake.answer(kStatus, {{"ok", true}});
    QrSignIn &panel = open();
    clock.advance(2000);
    EXPECT_TRUE(panel.done());
    EXPECT_FALSE(panel.timerRunning());
    // Fifteen more poll periods pass. With the timer stopped, the status count stays at the one
    // request that brought the approval.
    clock.advance(30000);
    EXPECT_EQ(fake.callsTo(kStatus).size(), 1);
    EXPECT_EQ(*counter, 1);
    EXPECT_EQ(model->screen, Screen::main);
}

TEST_F(QrSignInTest, AnApprovalThatArrivesAfterThePanelWentStillSignsIn)
{
    auto counter = std::make_shared<int>(0);
    codes(counter);
    fake.answerStartRequests();
    // Sent at 2 s and answered at 5 s, when the panel is already destroyed.
    fake.answer(kStatus, {{"ok", true}}, 3000);
    open();
    clock.advance(2000); // the status request is out
    page.reset();        // the user switched to another step meanwhile
    // The answer arrives with no panel left, so what follows the wait must finish through the
    // model and must not touch the widget.
    clock.advance(30000);
    EXPECT_EQ(model->screen, Screen::main) << "the sign-in files are stored: the model completes";
    EXPECT_FALSE(model->busy);
}

TEST_F(QrSignInTest, FailuresOfAnyKindStayInsideThePanel)
{
    // A plain standard exception stands for failures other than the service's own refusals. The
    // panel has to turn it into an error line instead of letting it escape from the coroutine.
    fake.routes[kNew] = {[](const FakeServices::ApiCall &) -> Json { throw std::runtime_error("bad alloc"); }, 0};
    QrSignIn &panel = open();
    EXPECT_FALSE(panel.error().isEmpty()) << "shown with the catch-all rule";
    auto counter = std::make_shared<int>(0);
    codes(counter);
    // The first panel is destroyed before open() calls makeModel() again, because it was built on
    // the earlier model.
    page.reset();
    QrSignIn &second = open();
    // A poll that throws must still clear the pending mark and leave the timer running. Otherwise
    // later ticks would be skipped as if a request were out.
    fake.routes[kStatus] = {[](const FakeServices::ApiCall &) -> Json { throw std::logic_error("parse"); }, 0};
    clock.advance(2000);
    EXPECT_FALSE(second.error().isEmpty());
    EXPECT_FALSE(second.polling());
    EXPECT_TRUE(second.timerRunning());
}

// Reads the module grid back from the drawn picture: the colour at the centre of each cell.
TEST_F(QrSignInTest, TheDrawnSymbolIsThePayloadAtLevelMWithoutQuietZone)
{
    auto counter = std::make_shared<int>(0);
    codes(counter);
    QrSignIn &panel = open();
    QrPicture *picture = panel.picture();
    ASSERT_EQ(picture->size(), QSize(176, 176));
    const QImage shot = render(picture).convertToFormat(QImage::Format_ARGB32);

    // The prefix is 13 bytes and the code 4, which gives the 17 bytes that decide the symbol's
    // size.
    const std::string payload = "kestro-login:KQR1";
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    const std::vector<qrcodegen::QrSegment> segs{qrcodegen::QrSegment::makeBytes(bytes)};
    // The arguments allow versions 1 to 40 and let the library pick the mask. The final false
    // turns off its raising of the level: 17 bytes would also fit version 2 at level Q, so with it
    // on the symbol would no longer be level M.
    const auto expected = qrcodegen::QrCode::encodeSegments(segs, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    EXPECT_EQ(expected.getErrorCorrectionLevel(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int n = expected.getSize();
    EXPECT_EQ(n, 25) << "17 bytes need version 2 at level M";
    // A cell is 176 / 25 = 7.04 pixels wide. Sampling at its centre keeps clear of blurred edges:
    // column 0 is read at pixel 3 and column 24 at pixel 172.
    const double m = 176.0 / n;
    int wrong = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const QRgb px = shot.pixel(int((c + 0.5) * m), int((r + 0.5) * m));
            // Dark means opaque with little red, so a light module passes whether it is painted
            // light or left transparent.
            const bool dark = qAlpha(px) > 128 && qRed(px) < 128;
            wrong += dark != expected.getModule(c, r);
        }
    }
    EXPECT_EQ(wrong, 0);
    // No quiet zone: the finder pattern's corner module is the picture's corner.
    EXPECT_GT(qAlpha(shot.pixel(1, 1)), 128);
    EXPECT_LT(qRed(shot.pixel(1, 1)), 128);
}

} // namespace
