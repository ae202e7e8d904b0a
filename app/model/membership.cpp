// Membership, payment and orders: the membership with its quiet retries, plan and device purchases,
// the device swap, the order and its payment method, the payment poll and QR picture, the payment
// page, the order list and reopening a pending order.
#include "model/membership.h"

#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"

#include <QHostAddress>
#include <QUrl>

namespace kestro {

namespace {

constexpr qint64 kPayPollMs = 6'000;
// Delays of the first, second and third retry of a failed membership load.
constexpr qint64 kMemberRetryMs[] = {5'000, 15'000, 45'000};
// Must equal the number of entries in kMemberRetryMs, because loadMember uses each count below it
// as an index into that array.
constexpr int kMemberRetries = 3;

const QString kMembership = QStringLiteral("/api/v1/membership");
const QString kPayMethods = QStringLiteral("/api/v1/membership/pay/methods");
const QString kSwap = QStringLiteral("/api/v1/membership/swap");
const QString kOrder = QStringLiteral("/api/v1/membership/order");
const QString kPayChoose = QStringLiteral("/api/v1/membership/pay/choose");
const QString kPayQr = QStringLiteral("/api/v1/membership/pay/qr");
const QString kPay = QStringLiteral("/api/v1/membership/pay");
const QString kResume = QStringLiteral("/api/v1/membership/order/resume");
const QString kOrders = QStringLiteral("/api/v1/orders");

const QString kNoPayLink = QStringLiteral("没有拿到付款链接，请稍后重试。");
const QString kPayPageFailed = QStringLiteral("付款页面暂时无法打开，请联系客服。");

// Either field is enough, since answers may carry the state under one name or the other.
bool isPaid(const Json &answer)
{
    return field::text(answer, "order_status") == QLatin1String("paid")
        || field::text(answer, "status") == QLatin1String("paid");
}

bool hasSelected(const std::optional<Json> &info)
{
    if (!info || !info->is_object())
        return false;
    // Only an object counts as a choice. A "selected" that is null or a string reads as nothing
    // selected, and no picture is fetched for it.
    const auto it = info->find("selected");
    return it != info->end() && it->is_object();
}

// The payment-methods form of a purchase: a plan, or a number of extra devices.
Form methodsForm(const QString &planId, int devices)
{
    // The device count decides the kind of purchase. With 0 the form names the plan; with 2 it
    // sends upgrade=1 and devices=2, and planId is ignored.
    if (devices < 1)
        return {{QStringLiteral("plan_id"), planId}};
    return {{QStringLiteral("upgrade"), QStringLiteral("1")}, {QStringLiteral("devices"), QString::number(devices)}};
}

} // namespace

QString payAddress(const Json &url)
{
    if (!url.is_string())
        return {};
    const QString text = QString::fromStdString(url.get<std::string>());
    // Strict parsing refuses malformed text where the tolerant default would repair it. The scheme
    // is compared in lower case, as QUrl stores it, so an address written with HTTPS passes too.
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        return {};
    return text;
}

bool canOpenPayPage(const QString &url)
{
    if (url.isEmpty())
        return false;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https"))
        return false;
    const QString host = parsed.host();
    if (host.isEmpty())
        return false;
    QHostAddress literal;
    // setAddress succeeds for IPv4 and IPv6 literals alike, so success means refusal here.
    // payAddress does not make this test: an order can keep such an address, yet openPayPage will
    // not open it.
    return !literal.setAddress(host);
}

// The message goes without a notification of its own (the caller's next one shows it).
void AppModel::dropMessage()
{
    message.clear();
    messageError = false;
    messageScreen.reset();
}

// ---- membership

QCoro::Task<> AppModel::loadMember()
{
    // The guard is taken before the request. Once it reports gone after the await, no member is
    // touched and no retry is planned.
    const AccountLife alive = accountLife();
    std::optional<Member> loaded;
    try {
        const QString path = kMembership;
        const std::optional<Form> get;
        const Json answer = co_await callApi(path, get);
        loaded = Member::fromAnswer(answer);
    } catch (...) {
        // quiet: retried below
    }
    if (alive.gone())
        co_return;
    if (loaded) {
        member = *loaded;
        memberRetries = 0;
        notify();
        co_return;
    }
    // One load and three retries make four attempts, with waits of 5, 15 and 45 s between them.
    // The count goes back to zero here only after a success, so a later call that fails once the
    // retries are used up plans no new one.
    if (memberRetries >= kMemberRetries)
        co_return;
    const qint64 delay = kMemberRetryMs[memberRetries];
    ++memberRetries;
    later(delay, [this, alive] {
        if (!alive.gone())
            detach(loadMember(), QStringLiteral("member"));
    });
}

QCoro::Task<> AppModel::reloadMember()
{
    co_await loadMember();
}

void AppModel::openMember()
{
    goTo(Screen::member);
    detach(loadMember(), QStringLiteral("member"));
}

void AppModel::openAddDevices(Screen from)
{
    addDevicesFrom = from;
    goTo(Screen::addDevices);
    detach(loadMember(), QStringLiteral("member"));
    // The screen counts the signed-in devices: the list is read anew, as the devices screen does.
    detach(loadDevices(true), QStringLiteral("devices"));
}

// ---- purchases

QCoro::Task<> AppModel::choosePlan(MPlan plan)
{
    // Zero devices marks a plan purchase for askPayMethods and for the order made later.
    co_await askPayMethods(plan.id, 0);
}

QCoro::Task<> AppModel::upgradeDevices(int count)
{
    // A device purchase starts without a plan id; askPayMethods takes it from the answer.
    const QString noPlan;
    co_await askPayMethods(noPlan, count);
}

// A purchase begins: its payment methods are offered on the pay screen, whose back target is the
// screen the purchase came from.
QCoro::Task<> AppModel::askPayMethods(QString planId, int devices)
{
    std::optional<BusyFlag::Token> hold = busy.tryAcquire();
    if (!hold)
        co_return;
    const AccountLife alive = accountLife();
    setMessage(QStringLiteral("正在加载付款方式…"));
    try {
        const QString path = kPayMethods;
        const Form form = methodsForm(planId, devices);
        const std::optional<Form> post = form;
        const Json answer = co_await callApi(path, post);
        if (alive.gone())
            co_return;
        // These two fields outlive the request: applyPayMethod builds the order from them,
        // payNewOrder asks for the methods again with them, and closePay picks its target screen
        // by the device count.
        payPlanId = devices > 0 ? field::text(answer, "plan_id") : planId;
        payDevices = devices;
        // This also empties payToken, so the next method choice creates a new order and does not
        // change an earlier one.
        resetPay(answer);
        dropMessage();
        // The back target matters later: closePay compares it with the orders screen to tell a new
        // purchase from a resumed order.
        goTo(Screen::pay, devices > 0 ? Screen::addDevices : Screen::member);
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
    hold->release();
    notify();
}

// True means the service accepted the swap. loadMember keeps its own failures quiet, so a failed
// refresh of the membership does not turn the result into false.
QCoro::Task<bool> AppModel::swapDevices(int count)
{
    std::optional<BusyFlag::Token> hold = busy.tryAcquire();
    if (!hold)
        co_return false;
    const AccountLife alive = accountLife();
    setMessage(QStringLiteral("正在办理…"));
    bool done = false;
    try {
        const QString path = kSwap;
        const Form form = {{QStringLiteral("devices"), QString::number(count)}};
        const std::optional<Form> post = form;
        co_await callApi(path, post);
        if (alive.gone())
            co_return false;
        // Awaited, so that the membership has had its reload before the success message appears.
        // The device list is left to load on its own.
        co_await loadMember();
        if (alive.gone())
            co_return false;
        detach(loadDevices(true), QStringLiteral("devices"));
        // The text goes through L with {n} still in it, and the number is put in afterwards. With
        // a count of 5 the placeholder becomes 5.
        setMessage(L(QStringLiteral("已增加设备，最大设备数 {n} 台。")).replace(QStringLiteral("{n}"), QString::number(count)));
        done = true;
    } catch (...) {
        if (alive.gone())
            co_return false;
        setMessage(errorText(std::current_exception()), true);
    }
    hold->release();
    notify();
    co_return done;
}

// Forgets the current order but keeps payPlanId and payDevices, which still say what is being
// bought. The timer stops first, since there is no longer a token to poll for.
void AppModel::resetPay(Json methods)
{
    payTimer.cancel();
    payMethod.clear();
    payToken.clear();
    payUrl.clear();
    payQr.clear();
    // Until an order exists, payInfo holds the offered methods; later it holds the order's payment
    // state. paid() and hasSelected read it in both cases.
    payInfo = std::move(methods);
}

QCoro::Task<> AppModel::payNewOrder()
{
    // After startResumedPay both fields are blank: a resumed order does not say what was bought,
    // so there is nothing to order anew.
    if (payPlanId.isEmpty() && payDevices == 0)
        co_return;
    // Taken like a method choice: a fresh order must not race an order being made.
    std::optional<BusyFlag::Token> hold = orderBusy.tryAcquire();
    if (!hold)
        co_return;
    const AccountLife alive = accountLife();
    try {
        const QString path = kPayMethods;
        const Form form = methodsForm(payPlanId, payDevices);
        const std::optional<Form> post = form;
        const Json answer = co_await callApi(path, post);
        if (alive.gone())
            co_return;
        // The old token is dropped only once the new methods have arrived. If the request fails,
        // the previous order stays in place and its poll goes on.
        resetPay(answer);
        dropMessage();
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
    hold->release();
    notify();
}

// ---- the order and its payment

void AppModel::startPayPoll()
{
    // The old timer goes first, so that two orders in a row do not leave two polls running.
    payTimer.cancel();
    payTimer = _services->scheduler().every(kPayPollMs, [this] { detach(pollPayment(), QStringLiteral("pay-poll")); });
}

QCoro::Task<> AppModel::choosePayMethod(QString method)
{
    std::optional<BusyFlag::Token> hold = orderBusy.tryAcquire();
    if (!hold)
        co_return;
    // applyPayMethod returns false when its account guard is gone. This method checks the wider
    // life() guard instead, so in that case it can still release orderBusy.
    const Life alive = life();
    const bool ok = co_await applyPayMethod(method);
    Q_UNUSED(ok);
    if (alive.gone())
        co_return;
    hold->release();
    notify();
}

// With a token the method is changed on the existing order; without one a new order is made.
// Callers hold orderBusy around it, so two calls cannot both find the token empty and create two
// orders. A failed request or an unusable answer sets an error message before false is returned.
QCoro::Task<bool> AppModel::applyPayMethod(QString method)
{
    const AccountLife alive = accountLife();
    payMethod.clear();
    setMessage(QString());
    try {
        const QString token = payToken;
        if (!token.isEmpty()) {
            const QString path = kPayChoose;
            const Form form = {{QStringLiteral("token"), token}, {QStringLiteral("method"), method}};
            const std::optional<Form> post = form;
            const Json answer = co_await callApi(path, post);
            if (alive.gone())
                co_return false;
            // The order may have been replaced meanwhile; its answer is not this order's.
            if (payToken == token)
                payInfo = answer;
        } else {
            const QString path = kOrder;
            // For a device purchase plan_id is sent empty. With payDevices at 2 the form has an
            // empty plan_id, the provider, the method, upgrade=1 and devices=2.
            Form form = {{QStringLiteral("plan_id"), payDevices < 1 ? payPlanId : QString()},
                         {QStringLiteral("provider"), QStringLiteral("crypto")},
                         {QStringLiteral("method"), method}};
            if (payDevices > 0) {
                form.emplace_back(QStringLiteral("upgrade"), QStringLiteral("1"));
                form.emplace_back(QStringLiteral("devices"), QString::number(payDevices));
            }
            const std::optional<Form> post = form;
            const Json answer = co_await callApi(path, post);
            if (alive.gone())
                co_return false;
            const QString newToken = field::text(answer, "token");
            const auto pay = answer.find("pay");
            // The answer is checked before any payment field changes. An incomplete one leaves
            // payToken empty, so the next choice tries to create an order again.
            if (newToken.isEmpty() || pay == answer.end() || !pay->is_object()) {
                setMessage(kNoPayLink, true);
                co_return false;
            }
            payToken = newToken;
            const auto url = answer.find("url");
            // A missing or refused address does not fail the order. It is still polled, and only
            // openPayPage reports that the page cannot be opened.
            payUrl = url == answer.end() ? QString() : payAddress(*url);
            payInfo = *pay;
            // Only a new order starts the timer here. An order that already had a token got its
            // timer when it was created or resumed.
            startPayPoll();
        }
        // The old picture belongs to the earlier method. Clearing it also lets pollPayment fetch a
        // new one if the load below fails, since the poll only does so while payQr is empty.
        payQr.clear();
        if (hasSelected(payInfo))
            detach(loadPayQr(), QStringLiteral("pay-qr"));
    } catch (...) {
        if (alive.gone())
            co_return false;
        setMessage(errorText(std::current_exception()), true);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> AppModel::payWith(QString method)
{
    // A tap while a payment request runs does nothing: one request, one browser page.
    std::optional<BusyFlag::Token> hold = orderBusy.tryAcquire();
    if (!hold)
        co_return;
    const Life alive = life();
    notify();
    const bool ok = co_await applyPayMethod(method);
    if (alive.gone())
        co_return;
    if (ok) {
        // applyPayMethod cleared the method at its start, so it is set only after success and a
        // failed try leaves none marked.
        payMethod = method;
        notify();
        // orderBusy stays held until the page has been handed over, so a second tap cannot open
        // another one.
        co_await openPayPage();
        if (alive.gone())
            co_return;
    }
    hold->release();
    notify();
}

QCoro::Task<> AppModel::loadPayQr()
{
    const AccountLife alive = accountLife();
    const QString token = payToken;
    try {
        const QString path = kPayQr;
        const Form form = {{QStringLiteral("token"), token}};
        const std::optional<Form> post = form;
        const Json answer = co_await callApi(path, post);
        // The order may have changed during the request. A picture for the earlier token must not
        // be shown for the new order.
        if (alive.gone() || payToken != token)
            co_return;
        payQr = field::text(answer, "png");
        notify();
    } catch (...) {
        // no picture, no message; the next poll tries again
    }
}

QCoro::Task<> AppModel::pollPayment()
{
    if (payToken.isEmpty())
        co_return;
    // Leaving the pay screen by any way ends the polling at the next firing, even when closePay
    // did not run.
    if (screen != Screen::pay) {
        payTimer.cancel();
        co_return;
    }
    // One poll at a time: a slow answer is not overtaken by the next firing.
    if (_payPollInFlight)
        co_return;
    _payPollInFlight = true;
    const AccountLife alive = accountLife();
    const QString token = payToken;
    std::exception_ptr failure;
    std::optional<Json> answer;
    try {
        const QString path = kPay;
        const Form form = {{QStringLiteral("token"), token}};
        const std::optional<Form> post = form;
        answer = co_await callApi(path, post);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    // Cleared before the token is compared. If a late answer returned first, the flag would stay
    // set and block every poll of the new order.
    _payPollInFlight = false;
    // A late answer of an earlier order says nothing about this one.
    if (payToken != token)
        co_return;
    // The timer is left running, so a failed poll shows its error and the next firing, 6 s later,
    // asks again.
    if (failure) {
        setMessage(errorText(failure), true);
        co_return;
    }
    payInfo = *answer;
    if (paid()) {
        // A paid order needs no more polls. The membership is read again because the payment may
        // have changed it.
        payTimer.cancel();
        detach(loadMember(), QStringLiteral("member"));
    } else if (hasSelected(payInfo) && payQr.isEmpty()) {
        detach(loadPayQr(), QStringLiteral("pay-qr"));
    }
    // A successful poll removes progress and hint texts, but an error stays for the user to read.
    if (!messageError && !message.isEmpty()) {
        message.clear();
        messageScreen.reset();
    }
    notify();
}

bool AppModel::paid() const { return payInfo && isPaid(*payInfo); }

QCoro::Task<> AppModel::openPayPage()
{
    if (!canOpenPayPage(payUrl)) {
        setMessage(kPayPageFailed, true);
        co_return;
    }
    const Life alive = life();
    // Copied because payUrl can change while the coroutine is suspended.
    const QString url = payUrl;
    SystemOps &opener = ops();
    bool opened = true;
    try {
        co_await opener.openUrl(url);
    } catch (...) {
        opened = false;
    }
    if (alive.gone())
        co_return;
    if (opened)
        setMessage(QStringLiteral("已打开付款页面，付款后回到这里，到账后会自动开通。"));
    else
        setMessage(kPayPageFailed, true);
}

void AppModel::closePay()
{
    payTimer.cancel();
    dropMessage();
    // An order reopened from the list returns there, and the list is read again since its state
    // may have changed. Otherwise the device count picks the screen: 0 leads to the membership, 3
    // to adding devices.
    if (backOf(Screen::pay) == Screen::orders) {
        goTo(Screen::orders);
        detach(loadOrders(), QStringLiteral("orders"));
        return;
    }
    goTo(payDevices < 1 ? Screen::member : Screen::addDevices);
    detach(loadMember(), QStringLiteral("member"));
    if (payDevices > 0)
        detach(loadDevices(), QStringLiteral("devices"));
}

// ---- orders

void AppModel::openOrders()
{
    goTo(Screen::orders);
    detach(loadOrders(), QStringLiteral("orders"));
}

QCoro::Task<> AppModel::loadOrders(bool keepMessage)
{
    const AccountLife alive = accountLife();
    try {
        const QString path = kOrders;
        const std::optional<Form> get;
        const Json answer = co_await callApi(path, get);
        // The list is built aside and assigned whole, so an entry that throws leaves the orders
        // shown before untouched.
        QList<Order> list;
        for (const Json &entry : field::objects(answer, "orders"))
            list.append(Order::fromMap(entry));
        if (alive.gone())
            co_return;
        orders = list;
        if (!keepMessage)
            setMessage(QString());
        else
            notify();
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
    }
}

QCoro::Task<> AppModel::resumeOrder(Order order)
{
    // Checked against the clock at the moment of the tap, as an order that could be resumed when
    // the list was loaded may have run out since.
    if (!order.canResume(wallNow()))
        co_return;
    std::optional<BusyFlag::Token> hold = busy.tryAcquire();
    if (!hold)
        co_return;
    const AccountLife alive = accountLife();
    setMessage(QStringLiteral("正在打开订单…"));
    try {
        const QString path = kResume;
        const Form form = {{QStringLiteral("order_id"), order.id}};
        const std::optional<Form> post = form;
        const Json answer = co_await callApi(path, post);
        if (alive.gone())
            co_return;
        const QString token = field::text(answer, "token");
        // Only the token is required. Without a usable address the pay screen still opens and
        // polls, and just the payment page is unavailable.
        if (!token.isEmpty()) {
            const auto url = answer.find("url");
            const QString address = url == answer.end() ? QString() : payAddress(*url);
            setMessage(QString());
            startResumedPay(token, address);
        } else {
            setMessage(kNoPayLink, true);
        }
    } catch (...) {
        if (alive.gone())
            co_return;
        setMessage(errorText(std::current_exception()), true);
        // The list may have changed (the order closed); the reason stays on screen.
        detach(loadOrders(true), QStringLiteral("orders"));
    }
    hold->release();
    notify();
}

void AppModel::startResumedPay(QString token, QString url)
{
    // What an earlier purchase was buying does not belong to this order.
    payPlanId.clear();
    payDevices = 0;
    payMethod.clear();
    payToken = std::move(token);
    payUrl = std::move(url);
    // With no payment state paid() is false, so a result of the previous order cannot show for
    // this one.
    payInfo.reset();
    payQr.clear();
    dropMessage();
    startPayPoll();
    // The screen must change before the poll below starts, because pollPayment cancels the timer
    // when it finds another screen. The orders screen as back target is what closePay looks for.
    goTo(Screen::pay, Screen::orders);
    // Asks at once and does not wait 6 s for the first firing, since payInfo is empty until an
    // answer comes.
    detach(pollPayment(), QStringLiteral("pay-poll"));
}

} // namespace kestro
