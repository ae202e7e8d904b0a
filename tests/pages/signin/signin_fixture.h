// The sign-in and scan screens over fake services in virtual time. The QR, reset and sign-up
// requests go through the fake's scripted routes, so a test scripts their answers and delays and
// reads what was sent, when.
#pragma once

#include "page_fixture.h"

#include "core/platform/async.h"
#include "core/storage/errors.h"

#include <QLabel>

namespace kestro::test {

// Each request builds its form and goes through apiCall(), so tests can script it by path and read
// the fields that were sent. A refusal leaves these coroutines as an exception for the page to
// handle, except in signupOffer().
class SignInFakes : public FakeServices {
public:
    using FakeServices::FakeServices;

    // Raised by each deviceKey() call, so a test can check that the key is loaded once and reused.
    int keyLoads = 0;
    // The flag from the latest sign-up code request, kept so a test can see whether the page has
    // set it.
    SignupCancel::Flag lastCancel;

    DeviceKey deviceKey() override
    {
        ++keyLoads;
        return DeviceKey{QStringLiteral("private"), QStringLiteral("public-key")};
    }
    QCoro::Task<QString> newQrCode(DeviceKey key) override
    {
        const std::optional<Form> form = Form{{QStringLiteral("public_key"), key.publicKey}};
        auto call = apiCall(QStringLiteral("/api/v1/qr/new"), false, form);
        const Json a = co_await std::move(call);
        co_return jsonText(a, "code");
    }
    QCoro::Task<bool> enrollByQr(DeviceKey key, QString code) override
    {
        const std::optional<Form> form = Form{{QStringLiteral("qr_code"), code}, {QStringLiteral("public_key"), key.publicKey}};
        auto call = apiCall(QStringLiteral("/api/v1/enroll"), false, form);
        const Json a = co_await std::move(call);
        // Whatever is not marked as pending counts as approved: {"ok": true} gives true, and
        // adding "pending": true gives false.
        co_return !jsonTrue(a, "pending");
    }
    QCoro::Task<QString> requestResetCode(QString email) override
    {
        const std::optional<Form> form = Form{{QStringLiteral("email"), email.trimmed()}};
        auto call = apiCall(QStringLiteral("/api/v1/reset/code"), false, form);
        const Json a = co_await std::move(call);
        co_return jsonText(a, "message");
    }
    QCoro::Task<> resetPassword(QString email, QString code, QString password) override
    {
        // The address and the code are trimmed, but the password is sent as typed because spaces
        // can be part of it.
        const std::optional<Form> form = Form{{QStringLiteral("email"), email.trimmed()},
                                              {QStringLiteral("code"), code.trimmed()},
                                              {QStringLiteral("password"), password}};
        auto call = apiCall(QStringLiteral("/api/v1/reset/confirm"), false, form);
        co_await std::move(call);
    }
    QCoro::Task<QString> requestSignupCode(QString email, SignupCancel::Flag cancel) override
    {
        lastCancel = cancel;
        const std::optional<Form> form = Form{{QStringLiteral("email"), email.trimmed()}};
        auto call = apiCall(QStringLiteral("/api/v1/signup/code"), false, form);
        const Json a = co_await std::move(call);
        // The flag is read only after the answer, so cancelling during a scripted delay turns even
        // a good answer into an error. The request has been sent by then. A null flag means that
        // the call cannot be cancelled.
        if (cancel && cancel->load())
            throw RYError(QStringLiteral("cancelled"));
        co_return jsonText(a, "message");
    }
    QCoro::Task<int> registerAccount(QString email, QString code, QString password, QString invite) override
    {
        std::optional<Form> form = Form{{QStringLiteral("email"), email.trimmed()},
                                        {QStringLiteral("code"), code.trimmed()},
                                        {QStringLiteral("password"), password}};
        // A blank invite leaves the field out altogether instead of sending it empty.
        if (!invite.trimmed().isEmpty())
            form->emplace_back(QStringLiteral("invite_code"), invite.trimmed());
        auto call = apiCall(QStringLiteral("/api/v1/signup/register"), false, form);
        const Json a = co_await std::move(call);
        co_return int(field::integer(a, "trial_minutes", 0));
    }
    QCoro::Task<std::optional<SignupOffer>> signupOffer() override
    {
        const std::optional<Form> form = Form{{QStringLiteral("v"), QStringLiteral("1")}};
        std::optional<SignupOffer> offer;
        // The offer is optional, so any failure, a refusal included, becomes an empty result and
        // never reaches the caller as an exception.
        try {
            auto call = apiCall(QStringLiteral("/api/v1/signup/challenge"), false, form);
            const Json a = co_await std::move(call);
            offer = SignupOffer{jsonTrue(a, "invite_on"), int(field::integer(a, "invited_trial_minutes", 0)),
                                int(field::integer(a, "trial_minutes", 0))};
        } catch (...) {
            offer.reset();
        }
        co_return offer;
    }
};

// PageTest with the fakes above; animations jump to their end unless a test asks for frames.
class SignInTest : public PageTestOver<SignInFakes> {
protected:
    void SetUp() override
    {
        PageTestOver::SetUp();
        // This setting is static and so shared by all tests in the process. It is set again for
        // each one because the gallery turns it off.
        AnimationTicker::setInstant(true);
        fake.templateStored = false;
    }
    // Lets coroutines waiting on zero-time answers finish.
    void settle() { clock.advance(0); }
};

} // namespace kestro::test
