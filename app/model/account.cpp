// Sign-in, logout and the account operations of the settings pages: password change, account
// deletion, the device list and unbinding.
#include "model/app_model.h"

#include "core/service/api.h"
#include "core/storage/datafiles.h"
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "model/services.h"

#include <algorithm>
#include <limits>

namespace kestro {

namespace {

// The message in changePassword() spells out the 8, so the two have to change together.
constexpr int kMinPasswordLength = 8;

// The sign-in files, in the order they are deleted.
const char *const kSessionFiles[] = {"kestro-template.json", "kestro-run.json", "address.txt", "token", "smart.json"};

} // namespace

// Checks the form, then hands the request to runSignIn(), which does everything after it. The form
// values are copied first, so edits made while the request runs do not reach it. A non-empty
// unbind is passed on to the login request as it stands.
QCoro::Task<> AppModel::signIn(QString unbind)
{
    const QString email = user.trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        setMessage(QStringLiteral("请输入邮箱和密码。"), true);
        co_return;
    }
    if (busy)
        co_return;
    fullDevices.clear();
    const QString secret = password;
    const Life alive = life();
    // The request may report progress after the model is gone, so the callback tests alive before
    // it touches the model.
    std::function<void(const QString &)> progress = [this, alive](const QString &text) {
        if (!alive.gone())
            setMessage(text);
    };
    ModelServices *services = _services;
    std::function<QCoro::Task<>()> action = [services, email, secret, progress, unbind]() {
        return services->loginRequest(email, secret, progress, unbind);
    };
    co_await runSignIn(action);
}

// The action does nothing here: runSignIn() then reads the user and address from the data files
// and boots, as after a password sign-in.
QCoro::Task<> AppModel::finishQrSignIn()
{
    std::function<QCoro::Task<>()> stored = []() -> QCoro::Task<> { co_return; };
    co_await runSignIn(stored);
}

// Runs the request, the boot and, if the setting asks for it, a first connect, all under one busy
// token. The action is taken by value, so the function and its captures live in this coroutine's
// frame while the request runs. After each wait alive is tested before any member is touched.
QCoro::Task<> AppModel::runSignIn(std::function<QCoro::Task<>()> action)
{
    // Both sign-ins hold busy from the start: a second one while the first runs does nothing.
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    setMessage(QString());

    // True only between startTicker() and finishConnect(). The failure branch below uses it to
    // tell a broken connect, where the sign-in stands, from a failed sign-in.
    bool ticking = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<> request = action();
        co_await std::move(request);
        if (alive.gone())
            co_return;
        // Cleared only once the request has succeeded, so after a failed sign-in the user can try
        // again without retyping.
        password.clear();
        user = readData(QStringLiteral("last-user.txt"));
        address = readData(QStringLiteral("address.txt"));

        co_await runBoot();
        if (alive.gone())
            co_return;
        // After runBoot() the screen tells how the boot ended: still boot, main, or the login
        // screen.
        if (screen == Screen::boot) {
            // A newer boot run has the screen.
            token->release();
            co_return;
        }
        // Connect only from the main screen: a boot that ran out of time left the login screen.
        const bool onMain = screen == Screen::main;
        if (!onMain || !_services->flag(QStringLiteral("connect_after_login"), false)) {
            setMessage(onMain ? updateNotice() : QString());
        } else {
            setMessage(QStringLiteral("正在连接..."));
            startTicker();
            ticking = true;
            const bool ok = co_await connect();
            if (alive.gone())
                co_return;
            finishConnect(ok);
            ticking = false;
            marks.clear();
            co_await pollTunnel();
            if (alive.gone())
                co_return;
            if (ok) {
                // Recorded only after a working connect, so these name the node and tag settings
                // that the running tunnel was started with.
                appliedNode = settingNode();
                appliedTag = settingTag();
                setMessage(updateNotice());
            } else {
                // A verdict with cause none explains nothing, so it gets the general text, just
                // like a missing verdict.
                const bool knownCause = verdict && verdict->cause != Cause::none;
                const QString text = knownCause
                    ? verdictText()
                    : QStringLiteral("已登录并完成配置，但暂未连通。请检查网络后点按钮重试。");
                logEvent(QStringLiteral("login-connect"), text);
                // A failed stop is ignored here, so that the reason for the failed connect still
                // reaches the user.
                try {
                    co_await stopCore();
                } catch (...) {
                }
                if (alive.gone())
                    co_return;
                link.reset();
                currentNode.reset();
                // The main screen must not show the stopped core as connected until the next tick.
                co_await pollTunnel();
                if (alive.gone())
                    co_return;
                setMessage(text, true);
            }
        }
    } catch (...) {
        // The exception is only stored here, because C++ allows no co_await inside a catch handler
        // and the clean-up below has to wait for the core.
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure && ticking) {
        // The sign-in stands; its connect broke off: whatever core it started goes, and the
        // connect's own reason shows.
        finishConnect(false);
        co_await dropFailedCore();
        if (alive.gone())
            co_return;
        co_await pollTunnel();
        if (alive.gone())
            co_return;
        showError(failure, QStringLiteral("login-connect"));
    } else if (failure) {
        // Rethrown to sort it by type. The texts of DeviceFull and LoginCredentialError go to the
        // screen; of the other errors only the offline message does, and the rest show a general
        // text while their detail goes to the log.
        try {
            std::rethrow_exception(failure);
        } catch (const DeviceFull &e) {
            // Kept so that the user can pick a device to unbind; signIn() and clearAccount() empty
            // the list again.
            fullDevices = e.devices();
            logEvent(QStringLiteral("login"), e.message());
            setMessage(e.message().isEmpty() ? QStringLiteral("已达设备数量上限，请先解绑一台设备。") : e.message(), true);
        } catch (const LoginCredentialError &e) {
            logEvent(QStringLiteral("login"), e.message());
            setMessage(e.message(), true);
        } catch (const RYError &e) {
            logEvent(QStringLiteral("login"), e.message());
            // Nothing answered: say so rather than blame the credentials.
            const bool unreachable = e.message() == QString::fromUtf8(kOfflineMessage);
            setMessage(unreachable ? e.message() : QStringLiteral("验证失败，请稍后重试。"), true);
        } catch (const std::exception &e) {
            logEvent(QStringLiteral("login"), QString::fromUtf8(e.what()));
            setMessage(QStringLiteral("验证失败，请稍后重试。"), true);
        } catch (...) {
            logEvent(QStringLiteral("login"), QStringLiteral("unknown error"));
            setMessage(QStringLiteral("验证失败，请稍后重试。"), true);
        }
    }
    // Released before notify(), so that a page rebuilt on the signal finds busy free.
    token->release();
    notify();
}

// "last-user.txt" is not among the deleted files, so the login form can still show the last user
// at the next start.
void AppModel::wipeSession()
{
    for (const char *name : kSessionFiles)
        deleteData(QString::fromLatin1(name));
}

// Resets what belongs to one account in memory. It neither touches the files nor notifies;
// logout() does both around it. The device limit goes back to 8, the same default loadDevices()
// uses when an answer has none.
void AppModel::clearAccount()
{
    member = Member();
    memberRetries = 0;
    devices.clear();
    deviceLimit = 8;
    orders.clear();
    tickets.clear();
    ticketId.clear();
    invites.clear();
    inviteDays = 0;
    payTimer.cancel();
    payToken.clear();
    payUrl.clear();
    payQr.clear();
    payMethod.clear();
    payDevices = 0;
    payPlanId.clear();
    payInfo.reset();
    fullDevices.clear();
    link.reset();
    verdict.reset();
}

// Ends the session in a fixed order: pending answers are cut off, files and fields cleared, the
// login screen shown, and only then the core stopped. The user thus sees the login screen at once,
// even if the stop takes long. While another operation holds busy, the call does nothing.
QCoro::Task<> AppModel::logout()
{
    // Held around the core stop, so no connect can start on the signed-out account meanwhile.
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    // Answers and retries still on their way belong to the account that is leaving.
    *_account = false;
    // A new flag is needed: setting the old one back to true would revive the very answers just
    // called off.
    _account = std::make_shared<bool>(true);
    wipeSession();
    address.clear();
    password.clear();
    message.clear();
    messageError = false;
    messageScreen.reset();
    clearAccount();
    screen = Screen::login;
    notify();
    if (connected) {
        // A core that fails to stop must not keep the user signed in, so the error is dropped and
        // pollTunnel() below looks at the tunnel again.
        try {
            co_await stopCore();
        } catch (...) {
        }
        if (alive.gone())
            co_return;
    }
    link.reset();
    currentNode.reset();
    appliedNode.reset();
    appliedTag.reset();
    co_await pollTunnel();
    if (alive.gone())
        co_return;
    token->release();
    notify();
}

// The three checks run before busy is taken, and the first that fails shows its message and ends
// the call. Nothing is sent until all have passed.
QCoro::Task<> AppModel::changePassword(QString current, QString next, QString repeated)
{
    if (current.isEmpty()) {
        setMessage(QStringLiteral("请输入当前密码。"), true);
        co_return;
    }
    // size() counts UTF-16 units: seven Latin letters are refused and eight pass.
    if (next.size() < kMinPasswordLength) {
        setMessage(QStringLiteral("新密码至少需要 8 个字符。"), true);
        co_return;
    }
    if (next != repeated) {
        setMessage(QStringLiteral("两次输入的新密码不一致。"), true);
        co_return;
    }
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    setMessage(QString());
    const QString path = QStringLiteral("/api/v1/password");
    const std::optional<Form> post = Form{{QStringLiteral("current"), current}, {QStringLiteral("new"), next}};
    try {
        const Json answer = co_await callApi(path, post);
        if (alive.gone())
            co_return;
        const auto it = answer.find("token");
        // An answer with no token, or with an empty one, leaves the stored token as it is;
        // otherwise the new one replaces it.
        if (it != answer.end() && it->is_string() && !it->get<std::string>().empty())
            _services->saveToken(QString::fromStdString(it->get<std::string>()));
        setMessage(QStringLiteral("密码已修改。"));
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
    token->release();
    notify();
}

// Sends the password for confirmation and, once the service agrees, signs out through logout(). On
// failure the account and the session stay, and the reason is shown.
QCoro::Task<> AppModel::deleteAccount(QString typed)
{
    // Tested before the input, so a press during another operation does not replace that
    // operation's message.
    if (busy)
        co_return;
    if (typed.isEmpty()) {
        setMessage(QStringLiteral("请输入密码。"), true);
        co_return;
    }
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    setMessage(QString());
    const QString path = QStringLiteral("/api/v1/account/delete");
    const std::optional<Form> post = Form{{QStringLiteral("password"), typed}};
    const std::optional<QString> failure = co_await sendApi(path, post);
    if (alive.gone())
        co_return;
    // Must come before logout(), which takes busy itself and would return at once if it were still
    // held here.
    token->release();
    if (failure) {
        setMessage(*failure, true);
        co_return;
    }
    co_await logout();
    if (alive.gone())
        co_return;
    // Set last, because logout() clears the message.
    setMessage(QStringLiteral("账号已删除。"));
}

// Guarded by accountLife() and not life(), so an answer that arrives after a logout is dropped,
// although the model still exists. It does not take busy and can run beside other operations.
QCoro::Task<> AppModel::loadDevices(bool keepMessage)
{
    const AccountLife alive = accountLife();
    const QString path = QStringLiteral("/api/v1/account");
    const std::optional<Form> get;
    try {
        const Json answer = co_await callApi(path, get);
        if (alive.gone())
            co_return;
        // The whole answer is read into locals first. If an entry throws, devices and deviceLimit
        // both keep their old values.
        const qint64 limit = field::integer(answer, "device_limit", 8);
        QList<Device> list;
        for (const Json &entry : field::objects(answer, "devices"))
            list.append(Device::fromMap(entry));
        // Keeps the 64-bit number within int: -1 becomes 0, and 3000000000 becomes 2147483647.
        deviceLimit = int(std::clamp<qint64>(limit, 0, std::numeric_limits<int>::max()));
        devices = list;
        if (keepMessage)
            notify();
        else
            setMessage(QString());
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
}

QCoro::Task<> AppModel::unbindDevice(Device device)
{
    const AccountLife alive = accountLife();
    const QString path = QStringLiteral("/api/v1/devices/unbind");
    const std::optional<Form> post = Form{{QStringLiteral("address"), device.address}};
    const std::optional<QString> failure = co_await sendApi(path, post);
    if (alive.gone())
        co_return;
    if (failure) {
        setMessage(*failure, true);
        co_return;
    }
    // The list is fetched again instead of removing the entry here, so it shows what the service
    // holds.
    co_await loadDevices();
}

} // namespace kestro
