// Settings operations on fake core services: the plain setters, start at logon and its error text,
// the change of the way of working (old core stopped before the new value is saved, a failed switch
// leaves no core behind) and which links are opened.
#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "core/storage/settings.h"
#include "model_fixture.h"

#include <stdexcept>

using namespace kestro;
using namespace kestro::test;

namespace {

using SettingsOps = ModelTest;

// Each setter must both store its value and announce a change, since the screen redraws on the
// notification.
TEST_F(SettingsOps, PlainSettersSaveAndNotify)
{
    AppModel &m = make();
    struct Case {
        const char *key;
        std::function<void()> set;
        Json saved;
    };
    const Case cases[] = {
        {"lang", [&] { m.setLang("en"); }, "en"},
        {"close", [&] { m.setClose("background"); }, "background"},
        {"check", [&] { m.setCheck(false); }, false},
        {"speed", [&] { m.setSpeed(true); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const int before = notified;
        c.set();
        // The fallback is JSON null, which equals none of the expected values, so a setter that
        // saves nothing fails here.
        EXPECT_EQ(settingsMap().value(c.key, Json()), c.saved);
        EXPECT_GT(notified, before);
    }
}

// The choice is saved even when the system refuses it. An RYError carries a reason fit for the
// user and is shown after the prefix; another exception is replaced by a general sentence, so
// "exit 5" does not reach the screen.
TEST_F(SettingsOps, StartAtLogon)
{
    struct Case {
        const char *name;
        QString netmode;
        std::function<void(bool)> script;
        QString message;
    };
    const Case cases[] = {
        {"registered", "tun", {}, ""},
        {"registered through the proxy mode's object", "proxy", {}, ""},
        {"refused with a reason", "tun", [](bool) { throw RYError("拒绝访问。"); }, "无法设置开机启动：拒绝访问。"},
        {"refused without a reason", "tun", [](bool) { throw std::runtime_error("exit 5"); },
         "无法设置开机启动：操作没有成功，请稍后重试。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        saveSetting("netmode", c.netmode);
        // The row before left this true, which would let the check on the saved choice pass
        // without a save.
        saveSetting("autostart", false);
        fake.tunnel.calls.clear();
        fake.proxy.calls.clear();
        // The call must go to the object of the saved way of working, so the script and the count
        // are taken from that one.
        FakeOps &ops = c.netmode == "proxy" ? fake.proxy : fake.tunnel;
        ops.onAutoStart = c.script;
        AppModel &m = make();
        detach(m.setAutoStart(true), "test");
        clock.advance(10);
        EXPECT_EQ(ops.count("setAutoStart"), 1);
        EXPECT_TRUE(setting("autostart", false)) << "the choice stays saved";
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.messageError, !c.message.isEmpty());
        ops.onAutoStart = {};
        model->dispose();
    }
}

// Both hooks write down which way is saved at the moment they run, so the list proves the order
// stop, save, start and not just the end state.
TEST_F(SettingsOps, TunnelToProxyStopsTheOldCoreSavesThenStartsTheNewOne)
{
    QStringList steps;
    fake.tunnel.onStop = [&] { steps << "tun stop, saved " + setting("netmode", "tun"); };
    fake.proxy.onStart = [&](const QString &, bool) {
        steps << "proxy start, saved " + setting("netmode", "tun");
        return true;
    };
    AppModel &m = make();
    detach(m.toggle(), "test");
    clock.advance(100'000);
    ASSERT_TRUE(m.connected);
    fake.toHost.clear();
    QStringList messages;
    // Runs of the same text are noted once, because one message can be announced by several
    // notifications.
    QObject::connect(&m, &AppModel::changed, [&] {
        if (messages.isEmpty() || messages.last() != m.message)
            messages << m.message;
    });

    // A stop that takes time keeps the switch unfinished when detach returns, so busy can be seen
    // before the clock moves.
    fake.tunnel.stopMs = 100;
    detach(m.setNetMode("proxy"), "test");
    EXPECT_TRUE(m.busy);
    clock.advance(100'000);
    // Had the new value been saved first, the first entry would read "saved proxy", and the old
    // core might no longer be found by its own mode.
    EXPECT_EQ(steps, (QStringList{"tun stop, saved tun", "proxy start, saved proxy"}));
    EXPECT_EQ(messages, (QStringList{"正在切换连接方式...", ""}));
    EXPECT_TRUE(m.connected) << "the poll asks the proxy mode now";
    EXPECT_EQ(m.currentNode, "jp1");
    EXPECT_FALSE(m.busy);
    EXPECT_FALSE(fake.tunnel.running);
}

// Three requests that must not start or stop a core: the mode already saved, a change while
// disconnected, and a change while another operation runs.
TEST_F(SettingsOps, WayOfWorkingThatDoesNothingOrOnlySaves)
{
    AppModel &m = make();
    clock.advance(10);
    // the saved value: nothing at all
    const int before = notified;
    detach(m.setNetMode("tun"), "test");
    EXPECT_EQ(notified, before);
    EXPECT_FALSE(m.busy);
    // disconnected: saved, nothing started
    detach(m.setNetMode("proxy"), "test");
    clock.advance(10);
    EXPECT_EQ(setting("netmode", ""), "proxy");
    EXPECT_EQ(fake.tunnel.count("start") + fake.proxy.count("start") + fake.tunnel.count("stop"), 0);
    EXPECT_EQ(m.message, "");
    // busy: ignored
    fake.fetchMs = 5000;
    detach(m.toggle(), "test");
    clock.advance(10);
    detach(m.setNetMode("tun"), "test");
    clock.advance(100'000);
    EXPECT_EQ(setting("netmode", ""), "proxy");
}

TEST_F(SettingsOps, AFailedSwitchLeavesNoCoreBehind)
{
    struct Case {
        const char *name;
        std::function<void()> script;
        QString message;
        QString logTag;
    };
    const Case cases[] = {
        {"no line works", [this] { fake.onCheck = [](const QString &) { return failedVerdict(Cause::offline); }; },
         "本机网络不可用，请检查网络连接。", "connect"},
        {"the core does not come up", [this] { fake.proxy.onStart = [](const QString &, bool) { return false; }; },
         "已启动隧道，但暂未连通。请检查网络后重试。", "connect"},
        {"the template is refused", [this] { fake.onFetch = [](const QString &) { throw RYError("暂时无法取得连接配置，请检查网络后重试。"); }; },
         "暂时无法取得连接配置，请检查网络后重试。", "switch-mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes and the saved mode outlive a row. The row before ended on "proxy" with a
        // failing script, so both are put back before connecting.
        saveSetting("netmode", "tun");
        fake.onCheck = {};
        fake.onFetch = {};
        fake.proxy.onStart = {};
        fake.proxy.calls.clear();
        AppModel &m = make();
        detach(m.toggle(), "test");
        clock.advance(100'000);
        ASSERT_TRUE(m.connected);
        // Installed only once the first connection stands, so that it is the switch that fails and
        // not the connect before it.
        c.script();
        detach(m.setNetMode("proxy"), "test");
        clock.advance(100'000);
        EXPECT_EQ(setting("netmode", ""), "proxy") << "the new way stays saved";
        EXPECT_EQ(m.message, c.message);
        EXPECT_TRUE(m.messageError);
        EXPECT_FALSE(fake.proxy.running) << "no broken core is left running";
        EXPECT_FALSE(fake.tunnel.running);
        EXPECT_FALSE(m.connected);
        EXPECT_EQ(fake.lastTunnelState(), false);
        // The tag tells where it failed: "connect" for a line check or a core start, "switch-mode"
        // for a configuration that could not be fetched.
        EXPECT_TRUE(logged(c.logTag).contains(c.message));
        EXPECT_FALSE(m.busy);
        model->dispose();
    }
}

TEST_F(SettingsOps, OnlyWebAddressesAreOpened)
{
    struct Case {
        QString address;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/terms", true},
        {"HTTP://example.com", true},
        {"http://example.com:8080/a?b=c", true},
        {"https://", false},
        {"https:///path", false},
        {"file:///C:/Windows/System32/cmd.exe", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"C:\\Windows\\notepad.exe", false},
        {"", false},
    };
    AppModel &m = make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        fake.tunnel.opened.clear();
        // Cleared so that the refusal text of the row before cannot satisfy this one.
        m.setMessage(QString());
        detach(m.openLink(c.address), "test");
        EXPECT_EQ(fake.tunnel.opened, c.opened ? QStringList{c.address} : QStringList{});
        EXPECT_EQ(m.message, c.opened ? "" : "只能打开网页链接。") << "a refused link is never refused silently";
        EXPECT_EQ(m.messageError, !c.opened);
    }
    // An error from the opener itself is shown with its own text, unlike a refused address.
    fake.tunnel.onOpen = [](const QString &) { throw RYError("无法打开网页。"); };
    detach(m.openLink("https://example.com"), "test");
    EXPECT_EQ(m.message, "无法打开网页。");
    EXPECT_TRUE(m.messageError);
}

} // namespace
