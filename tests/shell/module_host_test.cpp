// The module's channel over the engine's function table: sends with and without an engine, calls
// from the host answered exactly once, and the title strip's notifications.
#include "module_host.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro {
namespace {

// Drives the module channel from both ends against a fake engine table whose functions only record
// what they are given. Outgoing messages land in g_sent, handler registrations in g_installed and
// answers to host calls in g_answers. A test then plays the engine, invoking a recorded completion
// or handler with its recorded user pointer. The three lists are shared globals, so the fixture
// clears them before it installs the table, and removes the table after each test.
struct Sent {
    std::string channel;
    channel::Bytes bytes;
    KsModuleReplyCallback done;
    void *user;
};
struct Installed {
    std::string channel;
    KsModuleHandler handler;
    void *user;
};
struct Answer {
    KsModuleReply *reply;
    channel::Bytes bytes;
};

std::vector<Sent> g_sent;
std::vector<Installed> g_installed;
std::vector<Answer> g_answers;

// The table holds plain function pointers, so these lambdas can capture nothing and must record
// into globals.
const KsModuleHost kFakeHost = {
    1,
    "/opt/kestro/data/assets",
    [](const char *ch, const uint8_t *m, size_t n, KsModuleReplyCallback done, void *user) {
        g_sent.push_back({ch, channel::Bytes(m, m + n), done, user});
    },
    [](const char *ch, KsModuleHandler handler, void *user) { g_installed.push_back({ch, handler, user}); },
    [](KsModuleReply *reply, const uint8_t *d, size_t n) {
        // A null answer is stored as empty bytes, so a test sees null and zero-length answers
        // alike.
        g_answers.push_back({reply, d ? channel::Bytes(d, d + n) : channel::Bytes()});
    },
};

class ModuleHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_installed.clear();
        g_answers.clear();
        setModuleHost(&kFakeHost);
    }
    void TearDown() override { setModuleHost(nullptr); }

    // Delivers a call from the host to the handler last installed for `ch`.
    void callFromHost(const std::string &ch, const channel::Bytes &message, KsModuleReply *reply)
    {
        // Searches from the newest entry back, because installing again on a channel appends a
        // record and leaves the old one in the list.
        for (auto it = g_installed.rbegin(); it != g_installed.rend(); ++it) {
            if (it->channel == ch) {
                // A null handler marks a channel whose listener was removed. The fatal assertion
                // leaves only this helper, and the calling test carries on.
                ASSERT_NE(it->handler, nullptr);
                it->handler(message.data(), message.size(), reply, it->user);
                return;
            }
        }
        FAIL() << "no handler for " << ch;
    }
};

KsModuleReply *fakeReply(int n)
{
    // Makes a distinct token to compare, such as 0x1001 for 1. It points at no object and must not
    // be dereferenced.
    return reinterpret_cast<KsModuleReply *>(static_cast<uintptr_t>(0x1000 + n));
}

TEST_F(ModuleHostTest, SendsAndGetsTheReply)
{
    EXPECT_EQ(assetsDir(), "/opt/kestro/data/assets");
    std::vector<channel::Bytes> replies;
    sendToHost("kestro/native", channel::encodeCall("setTunnelState", true), [&](channel::Bytes r) { replies.push_back(r); });
    notifyHost(QStringLiteral("windowDrag"));
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].channel, "kestro/native");
    EXPECT_EQ(channel::decodeCall(g_sent[0].bytes), (channel::MethodCall{"setTunnelState", true}));
    EXPECT_EQ(g_sent[1].bytes, channel::encodeCall("windowDrag"));
    EXPECT_EQ(g_sent[1].done, nullptr) << "a notification waits for no answer";

    const channel::Bytes ok = channel::encodeSuccess();
    // Completes the first send by hand, as the engine would, which must run the callback given to
    // sendToHost.
    g_sent[0].done(ok.data(), ok.size(), g_sent[0].user);
    EXPECT_EQ(replies, std::vector<channel::Bytes>{ok});
}

TEST_F(ModuleHostTest, WithoutAnEngineTheReplyIsEmptyAndLater)
{
    setModuleHost(nullptr);
    EXPECT_TRUE(assetsDir().isEmpty());
    int calls = 0;
    // Starts with one byte, so finding it empty later proves that the callback assigned it.
    channel::Bytes got{1};
    sendToHost("kestro/native", channel::encodeCall("windowClose"), [&](channel::Bytes r) { ++calls; got = r; });
    notifyHost(QStringLiteral("windowClose"));
    // Still zero here: the callback must not run inside sendToHost, but only once the event loop
    // turns.
    EXPECT_EQ(calls, 0);
    QDeadlineTimer deadline(5000);
    while (calls == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got.empty());
}

TEST_F(ModuleHostTest, HostCallsAreAnsweredExactlyOnce)
{
    std::vector<std::string> methods;
    listenToHost("kestro/native", [&](channel::Bytes message, HostResponder responder) {
        const auto call = channel::decodeCall(message);
        methods.push_back(call ? call->method : "?");
        if (call && call->method == "answer") {
            responder.respond(channel::encodeSuccess());
            responder.respond(channel::encodeSuccess(true)); // a second answer is dropped
        }
        // any other call: the responder goes out of scope unanswered
    });
    callFromHost("kestro/native", channel::encodeCall("answer"), fakeReply(1));
    callFromHost("kestro/native", channel::encodeCall("trayToggle"), fakeReply(2));
    EXPECT_EQ(methods, (std::vector<std::string>{"answer", "trayToggle"}));
    // Two calls give two answers: the repeated respond added none, and the ignored call got one
    // when its responder was destroyed.
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[0].reply, fakeReply(1));
    EXPECT_EQ(g_answers[0].bytes, channel::encodeSuccess());
    EXPECT_EQ(g_answers[1].reply, fakeReply(2));
    EXPECT_TRUE(g_answers[1].bytes.empty()) << "dropped unanswered: not implemented";

    // A responder kept for later answers when asked to.
    std::vector<HostResponder> kept;
    // Moving the responder out keeps it alive after the handler returns, so no automatic answer is
    // sent and the count stays at 2.
    listenToHost("kestro/native", [&](channel::Bytes, HostResponder r) { kept.push_back(std::move(r)); });
    callFromHost("kestro/native", channel::encodeCall("later"), fakeReply(3));
    EXPECT_EQ(g_answers.size(), 2u);
    ASSERT_EQ(kept.size(), 1u);
    kept[0].respond(channel::encodeSuccess());
    EXPECT_TRUE(kept[0].answered());
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[2].reply, fakeReply(3));

    // An empty listener reaches the engine as a null handler.
    listenToHost("kestro/native", {});
    EXPECT_EQ(g_installed.back().handler, nullptr);
}

} // namespace
} // namespace kestro
