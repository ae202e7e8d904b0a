// The native channel's module side over a fake engine channel.
#include "core/ways/native.h"
#include "support/fixtures.h"

#include <stdexcept>

using namespace kestro;
using namespace kestro::test;
using channel::Reply;
using channel::Value;

namespace {

// Tests the module's side of the native channel with a fake host channel set as the shared
// instance. Calls to the host get the bytes chosen by hostReply; callModule goes the other way,
// encoding a call, pumping events until an answer comes and decoding it. TearDown removes the
// handler and then the instance, since the fake is a member and dies with the fixture.
class NativeChannelTest : public ::testing::Test {
protected:
    void SetUp() override { HostChannel::setInstance(&_fake); }
    void TearDown() override
    {
        NativeChannel::listen({});
        HostChannel::setInstance(nullptr);
    }
    // Plays the host calling the module; gives the decoded reply.
    std::optional<Reply> callModule(const std::string &method, const Value &argument = {})
    {
        std::optional<channel::Bytes> answer;
        _fake.callModule(channel::encodeCall(method, argument), [&answer](const channel::Bytes &b) { answer = b; });
        // The handler is a coroutine and may answer later. No answer within the limit gives
        // nullopt, which differs from an empty answer.
        if (!pumpUntil([&answer] { return answer.has_value(); }, 1000))
            return std::nullopt;
        return channel::decodeReply(*answer);
    }
    FakeHostChannel _fake;
};

TEST_F(NativeChannelTest, InvokeHostRepliesAndFailures)
{
    struct Case {
        const char *what;
        channel::Bytes reply;
        std::optional<Value> value; // none: the call throws
        // Compared only when the call is expected to throw.
        std::string error;
    };
    // Empty reply bytes mean "not implemented" and give null, just like a success without a value.
    // An error with an empty message falls back to its code, here E2.
    const Case cases[] = {
        {"success", channel::encodeSuccess(), Value(), {}},
        {"success with a value", channel::encodeSuccess(Value(true)), Value(true), {}},
        {"not implemented", {}, Value(), {}},
        {"error with message", channel::encodeError("E1", "window gone"), std::nullopt, "window gone"},
        {"error without message", channel::encodeError("E2", ""), std::nullopt, "E2"},
        {"undecodable", {9, 9}, std::nullopt, "malformed reply on the native channel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _fake.hostReply = [&c](const channel::MethodCall &) { return c.reply; };
        if (c.value) {
            EXPECT_EQ(run(invokeHost("setTunnelState", Value(true))), *c.value);
        } else {
            try {
                run(invokeHost("windowClose"));
                // Records the failure without leaving the test, so the remaining cases still run.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
    }
    ASSERT_FALSE(_fake.sent.isEmpty());
    // The first and last cases show what was sent: a call made without an argument carries null.
    EXPECT_EQ(_fake.sent.front(), (channel::MethodCall{"setTunnelState", Value(true)}));
    EXPECT_EQ(_fake.sent.back(), (channel::MethodCall{"windowClose", Value()}));
}

TEST_F(NativeChannelTest, NoHostAtAllGivesNull)
{
    // Takes away the fake that SetUp installed; the call must then finish with null instead of
    // waiting or throwing.
    HostChannel::setInstance(nullptr);
    EXPECT_EQ(run(invokeHost("windowMinimize")), Value());
}

TEST_F(NativeChannelTest, HandlerRepliesWithItsValueOrItsError)
{
    // no handler yet: the engine answers "not implemented"
    auto reply = callModule("trayToggle");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Reply::Kind::NotImplemented);

    QStringList seen;
    NativeChannel::listen([&seen](QString method, Value argument) -> QCoro::Task<Value> {
        seen << method;
        if (method == "boom")
            throw std::runtime_error("handler failed");
        // Turns a bool around and gives null for anything else, so a reply proves that the
        // argument arrived.
        co_return argument.isBool() ? Value(!argument.toBool()) : Value();
    });
    reply = callModule("trayToggle");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Reply::success());
    reply = callModule("flip", Value(true));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Reply::success(Value(false)));
    reply = callModule("boom");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Reply::Kind::Error);
    EXPECT_EQ(reply->message, "handler failed");
    EXPECT_EQ(seen, (QStringList{"trayToggle", "flip", "boom"}));

    // bytes that are not a call get an error reply, and the handler never sees them
    std::optional<channel::Bytes> answer;
    // Goes to the fake directly, because callModule would encode a valid call. There is no pumping
    // here: the error must come before the call returns.
    _fake.callModule({4, 0xFF}, [&answer](const channel::Bytes &b) { answer = b; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(channel::decodeReply(*answer)->kind, Reply::Kind::Error);
    EXPECT_EQ(seen.size(), 3);
}

} // namespace
