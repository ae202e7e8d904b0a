// Settings operations of the settings pages: the plain setters, start at logon, the way of working
// (tunnel or proxy) and opening a web page.
#include "model/app_model.h"

#include "core/storage/log.h"
#include "core/storage/settings.h"
#include "core/ways/ops.h"
#include "core/ways/ops_win.h"

namespace kestro {

void AppModel::setLang(const QString &value)
{
    saveLang(value);
    notify();
}

void AppModel::setClose(const QString &value)
{
    saveClose(value);
    notify();
}

void AppModel::setCheck(bool on)
{
    saveCheck(on);
    notify();
}

void AppModel::setSpeed(bool on)
{
    saveSpeed(on);
    notify();
}

QCoro::Task<> AppModel::setAutoStart(bool on)
{
    const Life alive = life();
    saveAutostart(on);
    notify();
    std::exception_ptr failure;
    try {
        SystemOps &o = ops();
        co_await o.setAutoStart(on);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    // The saved choice stays; the page shows it.
    if (failure)
        setMessage(QStringLiteral("无法设置开机启动：") + errorText(failure), true);
}

QCoro::Task<> AppModel::setNetMode(QString value)
{
    if (value == setting(QStringLiteral("netmode"), "tun"))
        co_return;
    std::optional<BusyFlag::Token> token = busy.tryAcquire();
    if (!token)
        co_return;
    const Life alive = life();
    const bool wasUp = connected;
    setMessage(QStringLiteral("正在切换连接方式..."));

    std::exception_ptr failure;
    try {
        // The old way of working stops its own core: the new value is not saved yet.
        if (wasUp) {
            co_await stopCore();
            if (alive.gone())
                co_return;
        }
        saveNetmode(value);
        bool ok = true;
        if (wasUp) {
            ok = co_await connect();
            if (alive.gone())
                co_return;
        }
        if (ok) {
            setMessage(QString());
        } else {
            // No broken core stays behind (nor, in proxy mode, a system proxy pointing at it).
            const QString text = verdictText();
            co_await closeFailed();
            if (alive.gone())
                co_return;
            setMessage(text, true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure) {
        // Whichever core the change had started goes with it.
        co_await dropFailedCore();
        if (alive.gone())
            co_return;
        showError(failure, QStringLiteral("switch-mode"));
    }
    co_await pollTunnel();
    if (alive.gone())
        co_return;
    token->release();
    notify();
}

QCoro::Task<> AppModel::openLink(QString address)
{
    // Only web pages: anything else (a file, a program, a custom scheme) is never handed on.
    if (!isOpenableUrl(address)) {
        logEvent(QStringLiteral("open-link"), QStringLiteral("refused a link that is not an http(s) address"));
        setMessage(QStringLiteral("只能打开网页链接。"), true);
        co_return;
    }
    const Life alive = life();
    std::exception_ptr failure;
    try {
        SystemOps &o = ops();
        co_await o.openUrl(address);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.gone())
        co_return;
    if (failure)
        setMessage(errorText(failure), true);
}

} // namespace kestro
