// The sign-in requests: e-mail enrolment with retries, QR sign-in, password reset.
#include "core/account/session.h"

#include "core/service/api.h"
#include "core/account/configrev.h"
#include "core/storage/datafiles.h"
#include "core/account/deviceinfo.h"
#include "core/storage/errors.h"
#include "core/account/keys.h"
#include "core/storage/log.h"
#include "core/platform/scheduler.h"
#include "core/storage/vault.h"

namespace kestro {

namespace {

// Fields that describe this client.
constexpr const char *kDeviceType = "windows";
constexpr const char *kProto = "2";
constexpr const char *kNeutral = "1";
constexpr qint64 kRetryPauseMs = 1500;
constexpr int kTries = 3;

const Json *textMember(const Json &answer, const char *key)
{
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? &*it : nullptr;
}

QString textOf(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// A sign-in file that could not be stored at all ends the sign-in with a message: reporting
// success would leave the service holding a device this computer has lost.
void storeOrFail(const QString &name, const QString &text)
{
    if (writeProtected(name, text) == Kept::No)
        throw RYError(QString::fromUtf8(kNotSavedMessage));
}

// Stores what a successful enrolment brings, in this order: the accepted key, the token (when the
// answer has one), the template, the address and the user name.
void storeSignIn(const DeviceKey &key, const Json &answer, const QString &user)
{
    key.save();
    if (const Json *token = textMember(answer, "token"))
        storeOrFail(QStringLiteral("token"), textOf(*token));
    storeOrFail(QString::fromLatin1(kTemplateFile), textOf(*textMember(answer, "core_config")));
    // The answer does not say which node this template belongs to, so no node's record of an
    // earlier sign-in may claim it: an offline connect never takes it for another node's template.
    deleteData(QString::fromLatin1(kTemplateNodeFile));
    writeData(QStringLiteral("address.txt"), jsonText(answer, "address"));
    writeData(QStringLiteral("last-user.txt"), user);
}

// The fields both enrolments send after the identity of the device.
void addDeviceFields(Form &form, const QString &machine, const QString &model)
{
    if (!machine.isEmpty())
        form.emplace_back(QStringLiteral("machine"), machine);
    if (!model.isEmpty())
        form.emplace_back(QStringLiteral("device_model"), model);
    form.emplace_back(QStringLiteral("app_version"), QString::number(kBuildNumber));
}

QCoro::Task<Json> enroll(DeviceKey key, QString user, QString password, QString machine, QString model,
                         QString unbind)
{
    Form form{{QStringLiteral("username"), user},
              {QStringLiteral("password"), password},
              {QStringLiteral("device_name"), Session::deviceName()},
              {QStringLiteral("device_type"), QString::fromLatin1(kDeviceType)},
              {QStringLiteral("public_key"), key.publicKey}};
    addDeviceFields(form, machine, model);
    form.emplace_back(QStringLiteral("channel"), QStringLiteral("direct"));
    form.emplace_back(QStringLiteral("proto"), QString::fromLatin1(kProto));
    form.emplace_back(QStringLiteral("neutral"), QString::fromLatin1(kNeutral));
    if (!unbind.isEmpty())
        form.emplace_back(QStringLiteral("unbind"), unbind);
    auto task = Api::raw(QStringLiteral("/api/v1/enroll"), {.auth = false,
                                                            .post = std::move(form),
                                                            .timeoutMs = 8000});
    Json answer = co_await std::move(task);
    co_return answer;
}

} // namespace

void saveToken(const QString &token)
{
    storeOrFail(QStringLiteral("token"), token);
}

QCoro::Task<> Session::loginRequest(QString user, QString password, std::function<void(const QString &)> progress,
                                    QString unbind)
{
    DeviceKey key = DeviceKey::load();
    auto machineTask = DeviceInfo::machineId();
    const QString machine = co_await std::move(machineTask);
    auto modelTask = DeviceInfo::model();
    const QString model = co_await std::move(modelTask);
    if (progress)
        progress(QStringLiteral("正在登陆..."));

    std::optional<Json> answer;
    // Whether no try reached the service at all (then the user is told so, not to retry later).
    bool unreached = true;
    for (int attempt = 1; attempt <= kTries && !answer; ++attempt) {
        bool failed = false;
        try {
            auto first = enroll(key, user, password, machine, model, unbind);
            Json a = co_await std::move(first);
            if (!jsonTrue(a, "ok") && jsonText(a, "error").contains(QStringLiteral("绑定到其他用户"))) {
                // The service holds this key for another account: enrol again at once with a new
                // one, which is kept for the remaining tries.
                key = DeviceKey::load(true);
                auto again = enroll(key, user, password, machine, model, unbind);
                a = co_await std::move(again);
            }
            answer = std::move(a);
        } catch (const RYError &e) {
            failed = true;
            unreached = unreached && e.message() == QString::fromUtf8(kOfflineMessage);
        }
        if (failed && attempt < kTries)
            co_await Scheduler::instance().sleep(kRetryPauseMs);
    }
    if (!answer)
        throw RYError(unreached ? QString::fromUtf8(kOfflineMessage) : QStringLiteral("验证失败，请稍后重试。"));

    const Json &a = *answer;
    if (!jsonTrue(a, "ok")) {
        const auto devices = a.find("devices");
        if (jsonText(a, "code") == QLatin1String("device_full") && devices != a.end() && devices->is_array()) {
            QList<FullDevice> list;
            for (const Json &d : *devices) {
                if (d.is_object())
                    list.append(parseFullDevice(d));
            }
            throw DeviceFull(answerError(a, QStringLiteral("已达设备数量上限，请先解绑一台设备。")), list);
        }
        throw LoginCredentialError(answerError(a, QStringLiteral("验证失败，请检查账号或密码。")));
    }
    if (!textMember(a, "core_config"))
        throw RYError(QStringLiteral("服务暂不可用，请稍后重试。"));
    storeSignIn(key, a, user);
}

QCoro::Task<QString> DeviceKey::newQrCode() const
{
    Form form{{QStringLiteral("public_key"), publicKey},
              {QStringLiteral("device_name"), Session::deviceName()},
              {QStringLiteral("device_type"), QString::fromLatin1(kDeviceType)}};
    auto task = Api::raw(QStringLiteral("/api/v1/qr/new"), {.auth = false, .post = std::move(form), .timeoutMs = 20000});
    const Json a = co_await std::move(task);
    const Json *code = textMember(a, "code");
    if (jsonTrue(a, "ok") && code)
        co_return textOf(*code);
    throw RYError(answerError(a, QStringLiteral("暂时无法生成二维码。")));
}

QCoro::Task<bool> DeviceKey::enrollByQr(QString code) const
{
    const DeviceKey key = *this; // this object may be gone once the requests are answered
    auto machineTask = DeviceInfo::machineId();
    const QString machine = co_await std::move(machineTask);
    auto modelTask = DeviceInfo::model();
    const QString model = co_await std::move(modelTask);
    Form form{{QStringLiteral("qr_code"), code},
              {QStringLiteral("device_name"), Session::deviceName()},
              {QStringLiteral("device_type"), QString::fromLatin1(kDeviceType)},
              {QStringLiteral("public_key"), key.publicKey}};
    addDeviceFields(form, machine, model);
    form.emplace_back(QStringLiteral("proto"), QString::fromLatin1(kProto));
    form.emplace_back(QStringLiteral("neutral"), QString::fromLatin1(kNeutral));
    auto task = Api::raw(QStringLiteral("/api/v1/enroll"), {.auth = false, .post = std::move(form), .timeoutMs = 30000});
    const Json a = co_await std::move(task);

    if (jsonTrue(a, "pending"))
        co_return false;
    if (jsonTrue(a, "ok")) {
        if (!textMember(a, "core_config"))
            throw RYError(QStringLiteral("服务器尚未启用新版连接方式，请联系管理员。"));
        storeSignIn(key, a, jsonText(a, "username"));
        co_return true;
    }
    throw RYError(answerError(a, QStringLiteral("登录失败。")));
}

QCoro::Task<QString> requestResetCode(QString email)
{
    Form form{{QStringLiteral("email"), email.trimmed()}};
    auto task = Api::raw(QStringLiteral("/api/v1/reset/code"), {.auth = false, .post = std::move(form), .timeoutMs = 30000});
    const Json a = co_await std::move(task);
    if (!jsonTrue(a, "ok"))
        throw RYError(answerError(a, QStringLiteral("发送验证码失败，请稍后再试。")));
    co_return jsonText(a, "message");
}

QCoro::Task<> resetPassword(QString email, QString code, QString password)
{
    Form form{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("code"), code.trimmed()},
              {QStringLiteral("password"), password}};
    auto task = Api::raw(QStringLiteral("/api/v1/reset/confirm"), {.auth = false, .post = std::move(form), .timeoutMs = 30000});
    const Json a = co_await std::move(task);
    if (!jsonTrue(a, "ok"))
        throw RYError(answerError(a, QStringLiteral("重设密码失败，请稍后再试。")));
}

} // namespace kestro
