// The native channel over the engine's function table: calls and notifications to the host, and
// calls from the host answered exactly once (also when the module forgets one).
#include "core/ways/native.h"
#include "kestro_module.h"
#include "support/fixtures.h"

#include <string>
#include <vector>

using namespace kestro;
using namespace kestro::test;

namespace {

// Drives the native channel through a fake engine function table and plays the host against it.
// The table's callbacks store outgoing messages, installed handlers and given answers in three
// global vectors. The fixture empties these vectors before attaching the table, so whatever
// attaching installs is kept. A test then finishes a waiting call through its recorded callback,
// or calls in through the last installed handler, and compares the recorded bytes.
struct Sent {
    std::string channel;
    channel::Bytes bytes;
    // Null for a notification; otherwise calling it with the matching user pointer finishes the
    // waiting call.
    KsModuleReplyCallback done;
    void *user;
};
struct Installed {
    std::string channel;
    // Null once the module has stopped listening.
    KsModuleHandler handler;
    void *user;
};
struct Answer {
    // Compared by address only, to tell which call an answer belongs to.
    KsModuleReply *reply;
    channel::Bytes bytes;
};

std::vector<Sent> g_sent;
std::vector<Installed> g_installed;
std::vector<Answer> g_answers;

// The lambdas capture nothing, so they convert to the table's plain function pointers; that is why
// they record into globals.
const KsModuleHost kFakeEngine = {
    1,
    "/opt/kestro/data/assets",
    [](const char *ch, const uint8_t *m, size_t n, KsModuleReplyCallback done, void *user) {
        // Copies the bytes, so the record does not depend on the sender's buffer after the
        // callback returns.
        g_sent.push_back({ch, channel::Bytes(m, m + n), done, user});
    },
    [](const char *ch, KsModuleHandler handler, void *user) { g_installed.push_back({ch, handler, user}); },
    [](KsModuleReply *reply, const uint8_t *d, size_t n) {
        // Null data is stored as empty bytes, the form the tests compare for an unanswered call.
        g_answers.push_back({reply, d ? channel::Bytes(d, d + n) : channel::Bytes()});
    },
};

// Makes distinct handles, such as 0x1003 for 3. Nothing lives at these addresses, so they must not
// be dereferenced.
KsModuleReply *fakeReply(int n)
{
    return reinterpret_cast<KsModuleReply *>(static_cast<uintptr_t>(0x1000 + n));
}

class EngineChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_installed.clear();
        g_answers.clear();
        NativeChannel::attach(&kFakeEngine);
    }
    void TearDown() override
    {
        NativeChannel::listen({});
        HostChannel::setInstance(nullptr);
    }

    // Delivers a call from the host to the handler last installed on the native channel.
    void callFromHost(const channel::Bytes &message, KsModuleReply *reply)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_FALSE(g_installed.empty());
        const Installed &last = g_installed.back();
        ASSERT_EQ(last.channel, kNativeChannelName);
        ASSERT_NE(last.handler, nullptr);
        last.handler(message.data(), message.size(), reply, last.user);
    }
};

TEST_F(EngineChannelTest, CallsGetTheirReplyAndNotificationsWaitForNone)
{
    std::optional<channel::Value> got;
    // The lambda needs a name: the coroutine reaches its captures through the lambda object, which
    // must still exist when the reply resumes it.
    auto call = [&]() -> QCoro::Task<> { got = co_await invokeHost(QStringLiteral("setTunnelState"), channel::Value(true)); };
    // The task starts at once and runs up to its wait, so this call is sent before the
    // notification.
    QCoro::Task<> pending = call();
    notifyHost(QStringLiteral("windowDrag"));
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].channel, kNativeChannelName);
    EXPECT_EQ(channel::decodeCall(g_sent[0].bytes), (channel::MethodCall{"setTunnelState", channel::Value(true)}));
    EXPECT_NE(g_sent[0].done, nullptr);
    EXPECT_EQ(g_sent[1].bytes, channel::encodeCall("windowDrag"));
    EXPECT_EQ(g_sent[1].done, nullptr) << "a notification waits for no answer";
    EXPECT_FALSE(got);

    const channel::Bytes ok = channel::encodeSuccess(channel::Value(true));
    g_sent[0].done(ok.data(), ok.size(), g_sent[0].user);
    // Waits for the resumed coroutine to end before its result is read.
    run(std::move(pending));
    EXPECT_EQ(got, channel::Value(true));
}

TEST_F(EngineChannelTest, HostCallsAreAnsweredExactlyOnce)
{
    // The module's handler: its value, or its error.
    NativeChannel::listen([](QString method, channel::Value) -> QCoro::Task<channel::Value> {
        if (method == QStringLiteral("fail"))
            throw std::runtime_error("tray gone");
        co_return channel::Value(method.toStdString());
    });
    callFromHost(channel::encodeCall("trayToggle"), fakeReply(1));
    callFromHost(channel::encodeCall("fail"), fakeReply(2));
    callFromHost({7, 7, 7}, fakeReply(3));
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[0].reply, fakeReply(1));
    EXPECT_EQ(channel::decodeReply(g_answers[0].bytes)->value, channel::Value("trayToggle"));
    EXPECT_EQ(channel::decodeReply(g_answers[1].bytes)->message, "tray gone");
    EXPECT_EQ(channel::decodeReply(g_answers[2].bytes)->kind, channel::Reply::Kind::Error) << "undecodable call";

    // A raw handler that answers twice, one that forgets, one that answers later.
    g_answers.clear();
    std::vector<HostChannel::Respond> kept;
    // Set below NativeChannel::listen, so the test holds the responder itself and decides when, or
    // whether, to use it.
    HostChannel::instance().setHandler([&](const channel::Bytes &message, HostChannel::Respond respond) {
        const std::string method = channel::decodeCall(message)->method;
        if (method == "twice") {
            respond(channel::encodeSuccess());
            respond(channel::encodeSuccess(channel::Value(true)));
        } else if (method == "later") {
            // The kept copy holds the reply open after the handler returns.
            kept.push_back(respond);
        } // any other call: dropped unanswered
    });
    callFromHost(channel::encodeCall("twice"), fakeReply(4));
    callFromHost(channel::encodeCall("forgotten"), fakeReply(5));
    callFromHost(channel::encodeCall("later"), fakeReply(6));
    // Three calls but two answers so far: the one for "later" is still open.
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[0].reply, fakeReply(4));
    EXPECT_EQ(g_answers[0].bytes, channel::encodeSuccess()) << "the second answer is dropped";
    EXPECT_EQ(g_answers[1].reply, fakeReply(5));
    EXPECT_TRUE(g_answers[1].bytes.empty()) << "dropped unanswered: not implemented";
    ASSERT_EQ(kept.size(), 1u);
    kept[0](channel::encodeSuccess());
    // Dropping a responder that has already answered must not add a fourth answer.
    kept.clear();
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[2].reply, fakeReply(6));
    EXPECT_EQ(g_answers[2].bytes, channel::encodeSuccess());

    NativeChannel::listen({});
    EXPECT_EQ(g_installed.back().handler, nullptr);
}

} // namespace
