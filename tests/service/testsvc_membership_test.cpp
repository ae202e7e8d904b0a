// The test service as a newcomer meets it through the client: the payment QR picture, the price an
// order was paid at, the sign-up's free trial, membership kept across a restart of the program and
// a request log without secrets.
#include "core/account/session.h"
#include "endpoints/endpoints.h"
#include "outcome.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <qrcodegen/qrcodegen.hpp>

using namespace kestro;
using namespace kestro::test;

namespace {

// Talks to the service through the client's own Api calls and judges it by the JSON that comes
// back. The fixture's helpers send a request, wait for it with settle and hand over the body; the
// tests here save a device token before the first request that needs one. The token in an order's
// answer is the link between steps: it fetches the QR picture or marks the order paid. Where a
// test needs a starting point no request gives, it writes into the service's state directly. The
// restart fixture runs the service as a child process instead, twice on one state folder, so what
// the second run knows must have come from disk.
class TestServiceMembershipTest : public ServiceTest {
protected:
    // A request without an answer fails here with its path, which the later failure on a null Json
    // would not name.
    Json post(const QString &path, const Form &form, bool auth = true)
    {
        auto answer = settle(Api::raw(path, {.auth = auth, .post = form}));
        EXPECT_TRUE(answer->value) << path.toStdString();
        return answer->value.value_or(Json());
    }
    Json get(const QString &path)
    {
        auto answer = settle(Api::raw(path));
        EXPECT_TRUE(answer->value) << path.toStdString();
        return answer->value.value_or(Json());
    }
    // A new order of the monthly plan, paid with this method.
    Json order(const char *method)
    {
        // Only places the order; the price test marks it paid in a separate step, with the token
        // from this answer.
        return post("/api/v1/membership/order", {{"plan_id", "m1"}, {"method", method}, {"provider", "crypto"}});
    }
};

// The picture's modules read back: a square of light pixels with dark modules of one size, the
// quiet zone of four modules light. Empty when it is not such a picture.
std::vector<std::vector<bool>> readModules(const QImage &image, int modules)
{
    const int side = image.width();
    // The 8 is the quiet zone, four modules on either side: 29 modules need a side that divides by
    // 37. The null check has to stay, as a null image is 0 x 0 and would pass both size checks.
    if (image.isNull() || image.height() != side || side % (modules + 8) != 0)
        return {};
    const int px = side / (modules + 8);
    // Grey below 128 counts as dark, so the picture need not be pure black and white.
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    for (int i = 0; i < side; ++i) {
        // the quiet zone, on all four sides
        for (int d = 0; d < 4 * px; ++d) {
            // i runs along the edge and d into the picture; the four reads are the top, left,
            // bottom and right margin.
            if (dark(i, d) || dark(d, i) || dark(i, side - 1 - d) || dark(side - 1 - d, i))
                return {};
        }
    }
    std::vector<std::vector<bool>> grid(static_cast<std::size_t>(modules), std::vector<bool>(static_cast<std::size_t>(modules)));
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Skips the quiet zone: at 10 pixels a module, module 0 starts at pixel 40.
            const int left = (x + 4) * px, top = (y + 4) * px;
            // The centre gives the module's value; its top left and bottom right pixels must agree
            // with it.
            const bool value = dark(left + px / 2, top + px / 2);
            // every pixel of a module alike
            if (dark(left, top) != value || dark(left + px - 1, top + px - 1) != value)
                return {};
            grid[std::size_t(y)][std::size_t(x)] = value;
        }
    }
    return grid;
}

// Encodes the order's address here as well and compares the two codes module by module, which
// works because the encoder gives the same code for the same text and level.
TEST_F(TestServiceMembershipTest, ThePaymentQrIsTheQrCodeOfTheOrdersAddress)
{
    saveToken(testsvc::signInDevice(svc));
    for (const char *method : {"usdt", "usdc"}) {
        SCOPED_TRACE(method);
        const Json placed = order(method);
        ASSERT_EQ(placed.value("ok", false), true) << placed.dump();
        const std::string address = placed["pay"]["selected"].value("address", "");
        ASSERT_FALSE(address.empty()) << placed.dump();

        // The request names the order and not the address, so the service has to find the address
        // itself.
        const Json qr = post("/api/v1/membership/pay/qr", {{"token", QString::fromStdString(placed.value("token", ""))}});
        ASSERT_EQ(qr.value("ok", false), true) << qr.dump();
        const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(qr.value("png", ""))), "PNG");
        ASSERT_FALSE(image.isNull()) << "not a PNG";

        // The level must be the one the service draws with: another level gives other modules and
        // perhaps another size.
        const qrcodegen::QrCode expected = qrcodegen::QrCode::encodeText(address.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        const auto grid = readModules(image, expected.getSize());
        ASSERT_FALSE(grid.empty()) << "a picture of " << image.width() << " x " << image.height()
                                   << " is no QR code of " << expected.getSize() << " modules with its quiet zone";
        // Counts the differences, so that a wrong picture gives one failure with a number instead
        // of hundreds.
        int wrong = 0;
        for (int y = 0; y < expected.getSize(); ++y) {
            for (int x = 0; x < expected.getSize(); ++x)
                wrong += grid[std::size_t(y)][std::size_t(x)] != expected.getModule(x, y);
        }
        EXPECT_EQ(wrong, 0) << "modules that differ from the QR code of " << address;
    }
    // The default of true makes an answer without "ok" fail too.
    const Json unknown = post("/api/v1/membership/pay/qr", {{"token", "nope"}});
    EXPECT_EQ(unknown.value("ok", true), false) << unknown.dump();
}

TEST_F(TestServiceMembershipTest, AnOrderListsThePriceItWasPaidAt)
{
    saveToken(testsvc::signInDevice(svc));
    struct Case {
        const char *method;
        qint64 paidMinor; // the monthly plan's 9.90, less 5 % for the discounted method
    };
    // Five per cent off 990 is 940.5, which is expected as 941: the half cent goes up.
    for (const Case c : {Case{"usdt", 990}, Case{"usdc", 941}}) {
        SCOPED_TRACE(c.method);
        const Json placed = order(c.method);
        ASSERT_EQ(placed.value("ok", false), true) << placed.dump();
        // the price the payment screen offered for this method
        std::string offered;
        for (const Json &m : placed["pay"]["methods"]) {
            if (m.value("id", "") == c.method)
                offered = m.value("price", "");
        }
        ASSERT_TRUE(testsvc::markOrderPaid(svc, QString::fromStdString(placed.value("token", ""))));

        const Json orders = get("/api/v1/orders");
        // Points into orders, which must outlive it. The order is looked up by its number because
        // the second round's list may hold the first round's order as well.
        const Json *listed = nullptr;
        for (const Json &o : orders["orders"]) {
            if (o.value("order_no", "") == placed["pay"].value("order_no", ""))
                listed = &o;
        }
        ASSERT_NE(listed, nullptr) << orders.dump();
        EXPECT_EQ(listed->value("status", ""), "paid");
        EXPECT_EQ(listed->value("amount_minor", qint64(0)), c.paidMinor) << listed->dump();
        // Ties the listed amount to the offered text: 941 becomes "9.41". If the method was not
        // offered, offered is still empty and this fails.
        EXPECT_EQ(QString::number(c.paidMinor / 100.0, 'f', 2).toStdString(), offered);
    }
}

TEST_F(TestServiceMembershipTest, ASignUpsFreeTrialIsMembership)
{
    struct Case {
        const char *what;
        const char *invite;
        qint64 trialMinutes; // what the service grants
        qint64 expected;     // the membership's seconds left, at most
    };
    // The invitation code gives 10080 minutes in all, seven days in place of the three of 4320; it
    // is not added to them.
    const Case cases[] = {{"a plain sign-up", "", 4320, 4320 * 60},
                          {"with an invitation code", "KESTRO7", 4320, 10080 * 60},
                          {"no trial on offer", "", 0, 0}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        svc.state()["signup"]["trial_minutes"] = c.trialMinutes;
        // A new address for each round, since the earlier round's account already exists.
        const QString email = QStringLiteral("new%1@example.com").arg(++n);
        // Puts the code in place directly, so no request for one has to come first.
        svc.state()["signup"]["codes"][email.toStdString()] = testsvc::kSignupCode;
        const Json registered = post("/api/v1/signup/register",
                                     {{"email", email}, {"code", testsvc::kSignupCode}, {"password", "pw1"}, {"invite_code", c.invite}},
                                     false);
        ASSERT_EQ(registered.value("ok", false), true) << registered.dump();
        // A missing field gives -60, which matches none of the cases, not even the one without a
        // trial.
        EXPECT_EQ(registered.value("trial_minutes", qint64(-1)) * 60, c.expected);

        saveToken(testsvc::signInDevice(svc, email));
        const Json member = get("/api/v1/membership");
        const Json &subscription = member["subscription"];
        // The default is the opposite of what is expected, so a missing field fails in either
        // case.
        EXPECT_EQ(subscription.value("active", !c.expected), c.expected > 0) << member.dump();
        const qint64 left = subscription.value("seconds_left", qint64(-1));
        EXPECT_LE(left, c.expected);
        // Time has passed since the registration, so a minute of slack: 259200 seconds granted may
        // read as low as 259140.
        EXPECT_GE(left, c.expected - 60);
        EXPECT_EQ(subscription.contains("expires_at"), c.expected > 0) << member.dump();
    }
}

// A file that is no kept state is refused and left as it is.
TEST(TestServiceKeptStateTest, AFileThatIsNoKeptStateIsRefusedAndLeftAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Broken JSON, JSON that is no object, and a well-formed object that still is no kept state.
    for (const QByteArray &bad : {QByteArray("{\"accounts\": "), QByteArray("[1, 2]"), QByteArray("{\"config\": {}}")}) {
        SCOPED_TRACE(bad.toStdString());
        const QString file = dir.filePath(QStringLiteral("state.json"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
        // Closed first, so that the bytes are on disk when keepState reads them.
        f.close();
        testsvc::TestService svc;
        QString why;
        EXPECT_FALSE(svc.keepState(file, &why));
        EXPECT_TRUE(why.startsWith(file)) << why.toStdString();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A refusal must come before anything is written, or the user's file would be lost.
        EXPECT_EQ(f.readAll(), bad);
        f.close();
    }
}

class TestServiceRestartTest : public DataDirTest {
protected:
    QTemporaryDir state;

    // Starts the service program on the state folder; its port, or 0 when it did not come up.
    int start(QProcess &child)
    {
        child.start(QStringLiteral(KS_ARTIFACTS "/kestro-testsvc"),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"), state.path()});
        if (!child.waitForStarted(10'000))
            return 0;
        QByteArray out;
        // The newline at the end shows that the pin line is complete. A child that exits ends the
        // wait early.
        if (!pumpUntil([&] {
                out += child.readAllStandardOutput();
                return (out.contains("pin ") && out.endsWith('\n')) || child.state() != QProcess::Running;
            }))
            return 0;
        // "port 50123" has its newline at 10, so the five characters from 5 on are the number.
        const int port = out.startsWith("port ") ? out.mid(5, out.indexOf('\n') - 5).toInt() : 0;
        if (port > 0) {
            ApiConfig cfg;
            cfg.bases = {QStringLiteral("https://127.0.0.1:%1").arg(port)};
            cfg.pin = QString::fromLatin1(testsvc::kServicePin);
            Api::configure(cfg);
        }
        return port;
    }
    static void end(QProcess &child)
    {
        // Later tests must not inherit the address of a child that is gone.
        Api::configure(ApiConfig{});
        child.terminate();
        // The first run has to be over before the second starts on the same folder.
        if (!child.waitForFinished(10'000)) {
            child.kill();
            child.waitForFinished(10'000);
        }
    }
    Json call(const QString &path, std::optional<Form> form = std::nullopt, bool auth = true)
    {
        auto answer = settle(Api::raw(path, {.auth = auth, .post = std::move(form)}));
        EXPECT_TRUE(answer->value) << path.toStdString();
        return answer->value.value_or(Json());
    }
};

TEST_F(TestServiceRestartTest, MembershipOutlivesARestartAndTheLogHoldsNoSecrets)
{
    ASSERT_TRUE(state.isValid());
    QProcess first;
    ASSERT_GT(start(first), 0);
    const Form enrolment{{"username", testsvc::kTestUser}, {"password", testsvc::kTestPassword}, {"device_name", "WIN-A"},
                         {"device_type", "windows"}, {"public_key", QString::fromLatin1(QByteArray(32, 'k').toBase64())},
                         {"machine", "ab12"}, {"device_model", "PC"}, {"app_version", "61"}, {"channel", "direct"},
                         {"proto", "2"}, {"neutral", "1"}};
    const Json enrolled = call("/api/v1/enroll", enrolment, false);
    const std::string token = enrolled.value("token", "");
    ASSERT_FALSE(token.empty()) << enrolled.dump();
    saveToken(QString::fromStdString(token));
    const Json placed = call("/api/v1/membership/order", Form{{"plan_id", "y1"}, {"method", "usdc"}, {"provider", "crypto"}});
    ASSERT_EQ(placed.value("ok", false), true) << placed.dump();
    // The service is another process here, so the order is paid by a request and not through svc.
    ASSERT_EQ(call("/test/orders/paid", Form{{"token", QString::fromStdString(placed.value("token", ""))}}, false).value("ok", false), true);
    const Json before = call("/api/v1/membership");
    ASSERT_EQ(before["subscription"].value("active", false), true) << before.dump();
    const Json password = call("/api/v1/password", Form{{"current", testsvc::kTestPassword}, {"new", "n3w-secret"}});
    ASSERT_EQ(password.value("ok", false), true) << password.dump();
    const std::string newToken = password.value("token", "");
    // The password change hands out a new token; the second run is asked with this one and without
    // a new enrolment.
    saveToken(QString::fromStdString(newToken));
    end(first);

    QProcess second;
    ASSERT_GT(start(second), 0);
    const Json after = call("/api/v1/membership");
    EXPECT_EQ(after["subscription"].value("active", false), true) << after.dump();
    // The defaults differ, so two missing dates do not pass as equal.
    EXPECT_EQ(after["subscription"].value("expires_at", "a"), before["subscription"].value("expires_at", "b"));
    const Json orders = call("/api/v1/orders").value("orders", Json::array());
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    EXPECT_EQ(orders[0].value("status", ""), "paid");
    end(second);

    // The request log: every request is there, no password and no bearer token.
    QFile log(state.filePath(QStringLiteral("requests.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // Five requests in the first run and two in the second.
    EXPECT_GE(logged.count('\n'), 7);
    for (const std::string &secret : {std::string(testsvc::kTestPassword), std::string("n3w-secret"), token, newToken})
        EXPECT_FALSE(logged.contains(QByteArray::fromStdString(secret))) << "the log holds " << secret;
    // The marks prove that headers and forms are logged at all; an empty log would also hold no
    // secrets.
    EXPECT_TRUE(logged.contains("Bearer [redacted]"));
    EXPECT_TRUE(logged.contains("password=[redacted]"));
    EXPECT_TRUE(logged.contains("current=[redacted]&new=[redacted]"));
    EXPECT_TRUE(logged.contains("device_name=WIN-A")) << "fields that are no secret are logged as sent";
}

} // namespace
