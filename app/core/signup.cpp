// The sign-up requests: the trial offer, the mailed code behind a proof of work, the registration.
#include "signup.h"

#include "api.h"
#include "errors.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kestro {

namespace {

// Shown when the challenge request is refused and its answer holds no error text of its own.
constexpr const char *kCannotSignUp = "暂时无法注册，请稍后再试，或到官网注册。";

// Only a JSON true counts: 1, "true" or a missing key gives false, and so does an answer that is
// not an object, because find() then returns end().
bool isTrue(const Json &answer, const char *key)
{
    const auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// A number taken as an integer (its whole part, held within int); anything else gives 0.
int wholeNumber(const Json &answer, const char *key)
{
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_number())
        return 0;
    // 12.9 becomes 12 and 1e30 ends as INT_MAX. The clamp must come before the cast, since
    // converting a double outside int's range is undefined; NaN passes through a clamp, hence its
    // own test.
    const double v = std::trunc(it->get<double>());
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// Sends a form without the account's credentials and returns the answer unjudged, so each caller
// tests "ok" itself. The parameters are taken by value so that they live in the coroutine's frame
// across the suspension.
QCoro::Task<Json> post(QString path, Form form, qint64 timeoutMs)
{
    ApiRequest request;
    request.auth = false;
    request.post = std::move(form);
    request.timeoutMs = timeoutMs;
    auto task = Api::raw(std::move(path), std::move(request));
    Json answer = co_await std::move(task);
    co_return answer;
}

QCoro::Task<Json> challengeRequest(qint64 timeoutMs)
{
    Form form{{QStringLiteral("v"), QStringLiteral("1")}};
    auto task = post(QStringLiteral("/api/v1/signup/challenge"), std::move(form), timeoutMs);
    Json answer = co_await std::move(task);
    co_return answer;
}

} // namespace

// An "error" that is not text still counts, as jsonText turns the number 42 into "42". Inside
// Signup's members the plain name answerError means this function, not the free one.
QString Signup::answerError(const Json &answer, const QString &fallback)
{
    // A blank text says nothing either: the fallback stands in for it.
    const QString error = jsonText(answer, "error").trimmed();
    return error.isEmpty() ? fallback : error;
}

// Three steps in a fixed order: fetch a challenge, solve it, then send the address with the
// solution. A refusal at either request throws RYError with the text to show.
QCoro::Task<QString> Signup::requestCode(QString email)
{
    auto challengeTask = challengeRequest(30000);
    const Json challenge = co_await std::move(challengeTask);
    if (!isTrue(challenge, "ok"))
        throw RYError(answerError(challenge, QString::fromUtf8(kCannotSignUp)));
    // The same text goes into solve() and back to the service in the form, so the nonce and the
    // challenge sent always belong together.
    const QString text = jsonText(challenge, "challenge");
    // solve() refuses more than kMaxBits; the clamp keeps a huge number from wrapping around.
    const int bits = wholeNumber(challenge, "bits");
    auto work = solve(text, bits);
    const QString nonce = co_await std::move(work);

    Form form{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("challenge"), text},
              {QStringLiteral("nonce"), nonce}};
    auto task = post(QStringLiteral("/api/v1/signup/code"), std::move(form), 30000);
    const Json answer = co_await std::move(task);
    if (!isTrue(answer, "ok"))
        throw RYError(answerError(answer, QStringLiteral("发送验证码失败，请稍后再试。")));
    co_return jsonText(answer, "message");
}

// The password is sent exactly as typed, because spaces may be part of it, while the other fields
// are trimmed. A blank invite is left out of the form altogether. Returns the trial minutes, 0
// when the answer gives no number.
QCoro::Task<int> Signup::registerAccount(QString email, QString code, QString password, QString invite)
{
    Form form{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("code"), code.trimmed()},
              {QStringLiteral("password"), password}};
    if (!invite.trimmed().isEmpty())
        form.emplace_back(QStringLiteral("invite_code"), invite.trimmed());
    auto task = post(QStringLiteral("/api/v1/signup/register"), std::move(form), 40000);
    const Json answer = co_await std::move(task);
    if (!isTrue(answer, "ok"))
        throw RYError(answerError(answer, QStringLiteral("注册失败，请稍后再试。")));
    co_return wholeNumber(answer, "trial_minutes");
}

// Asks the same address as requestCode but reads only the offer fields and leaves the challenge
// unsolved. A failed request and a refusal both give nullopt, so the caller cannot tell them
// apart.
QCoro::Task<std::optional<SignupOffer>> Signup::offer()
{
    Json answer;
    try {
        auto task = challengeRequest(15000);
        answer = co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!isTrue(answer, "ok"))
        co_return std::nullopt;
    SignupOffer offer;
    // Fields the answer lacks become false or 0; they do not void the offer.
    offer.inviteOn = isTrue(answer, "invite_on");
    offer.invited = wholeNumber(answer, "invited_trial_minutes");
    offer.trial = wholeNumber(answer, "trial_minutes");
    co_return offer;
}

} // namespace kestro
