// The sign-up requests: the trial offer, the mailed code behind a proof of work, the registration.
#include "core/account/signup.h"

#include "core/service/api.h"
#include "core/storage/errors.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kestro {

namespace {

constexpr const char *kCannotSignUp = "暂时无法注册，请稍后再试，或到官网注册。";

// A number taken as an integer (its whole part, held within int); anything else gives 0.
int wholeNumber(const Json &answer, const char *key)
{
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_number())
        return 0;
    // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2.
    const double v = std::trunc(it->get<double>());
    // NaN compares false with both bounds, so it would pass through the clamp unchanged, and
    // converting it to int is undefined.
    if (std::isnan(v))
        return 0;
    // The clamp works on the double, before the cast, because an out-of-range conversion is
    // undefined: 1e12 and infinity both end at 2147483647.
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

QCoro::Task<Json> challengeRequest(qint64 timeoutMs)
{
    Form form{{QStringLiteral("v"), QStringLiteral("1")}};
    auto task = Api::raw(QStringLiteral("/api/v1/signup/challenge"), {.auth = false, .post = std::move(form), .timeoutMs = timeoutMs});
    Json answer = co_await std::move(task);
    co_return answer;
}

} // namespace

QCoro::Task<QString> Signup::requestCode(QString email, SignupCancel::Flag cancel)
{
    // After this the flag is never null, so the checks below can read it directly and solve()
    // watches the same flag.
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);
    auto challengeTask = challengeRequest(30000);
    const Json challenge = co_await std::move(challengeTask);
    // The flag is read only between the steps: a cancel during the challenge request does not
    // interrupt it, but is noticed here before any hashing starts.
    if (cancel->load())
        throw RYError(QString::fromUtf8(kCannotSignUp));
    if (!jsonTrue(challenge, "ok"))
        throw RYError(answerError(challenge, QString::fromUtf8(kCannotSignUp)));
    // Kept unchanged for the second request, because the nonce is found over exactly this text.
    const QString text = jsonText(challenge, "challenge");
    // solve() refuses more than kMaxBits; the clamp keeps a huge number from wrapping around.
    const int bits = wholeNumber(challenge, "bits");
    // Each extra bit doubles the expected work: 20 bits take about a million hashes on average.
    // Missing bits read as 0, for which the search answers "0" at once.
    auto work = solve(text, bits, cancel);
    const QString nonce = co_await std::move(work);
    // A cancel can still arrive after the nonce is found. This is the last check, so one that
    // comes later no longer stops the mail request.
    if (cancel->load())
        throw RYError(QString::fromUtf8(kCannotSignUp));

    Form form{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("challenge"), text},
              {QStringLiteral("nonce"), nonce}};
    auto task = Api::raw(QStringLiteral("/api/v1/signup/code"), {.auth = false, .post = std::move(form), .timeoutMs = 30000});
    const Json answer = co_await std::move(task);
    if (!jsonTrue(answer, "ok"))
        throw RYError(answerError(answer, QStringLiteral("发送验证码失败，请稍后再试。")));
    co_return jsonText(answer, "message");
}

QCoro::Task<int> Signup::registerAccount(QString email, QString code, QString password, QString invite)
{
    // The address is trimmed as in requestCode(), so both requests name the same one. The password
    // goes out as typed, since spaces may belong to it.
    Form form{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("code"), code.trimmed()},
              {QStringLiteral("password"), password}};
    // An invitation of nothing but spaces counts as empty and is left out.
    if (!invite.trimmed().isEmpty())
        form.emplace_back(QStringLiteral("invite_code"), invite.trimmed());
    auto task = Api::raw(QStringLiteral("/api/v1/signup/register"), {.auth = false, .post = std::move(form), .timeoutMs = 40000});
    const Json answer = co_await std::move(task);
    if (!jsonTrue(answer, "ok"))
        throw RYError(answerError(answer, QStringLiteral("注册失败，请稍后再试。")));
    co_return wholeNumber(answer, "trial_minutes");
}

QCoro::Task<std::optional<SignupOffer>> Signup::offer()
{
    // Declared outside the try block because the checks after it still read the answer.
    Json answer;
    try {
        auto task = challengeRequest(15000);
        answer = co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!jsonTrue(answer, "ok"))
        co_return std::nullopt;
    SignupOffer offer;
    offer.inviteOn = jsonTrue(answer, "invite_on");
    offer.invited = wholeNumber(answer, "invited_trial_minutes");
    offer.trial = wholeNumber(answer, "trial_minutes");
    co_return offer;
}

} // namespace kestro
