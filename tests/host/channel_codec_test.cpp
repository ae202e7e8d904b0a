#include "channel_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

using namespace kestro::channel;

namespace {

const std::vector<Value> kValues = {
    Value(),
    Value(true),
    Value(false),
    Value(0),
    Value(-1),
    Value(std::numeric_limits<std::int32_t>::min()),
    Value(std::numeric_limits<std::int32_t>::max()),
    Value(""),
    Value("连接"),
    Value(std::string("a\0b", 3)),
};

} // namespace

TEST(ChannelCodec, CallsRoundTripWithEveryValueType)
{
    for (const auto &v : kValues) {
        for (const std::string method : {"setTunnelState", "", "方法"}) {
            const Bytes b = encodeCall(method, v);
            const auto call = decodeCall(b);
            ASSERT_TRUE(call) << method;
            EXPECT_EQ(call->method, method);
            EXPECT_EQ(call->argument, v);
        }
    }
}

TEST(ChannelCodec, RepliesRoundTrip)
{
    std::vector<Reply> replies = {Reply::notImplemented(), Reply::error("E1", ""), Reply::error("", "boom", Value(7)),
                                  Reply::error("code", "信息", Value("detail"))};
    for (const auto &v : kValues)
        replies.push_back(Reply::success(v));
    for (const auto &r : replies) {
        const auto back = decodeReply(encodeReply(r));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, r);
    }
    EXPECT_TRUE(encodeReply(Reply::notImplemented()).empty());
    EXPECT_EQ(decodeReply(nullptr, 0)->kind, Reply::Kind::NotImplemented);
}

// The byte layout is shared by three separately built pieces: pin it down.
TEST(ChannelCodec, WireLayoutIsFixed)
{
    EXPECT_EQ(encodeCall("ab", Value(true)), (Bytes{4, 2, 0, 0, 0, 'a', 'b', 1}));
    EXPECT_EQ(encodeCall("x", Value(-2)), (Bytes{4, 1, 0, 0, 0, 'x', 3, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(encodeCall("x"), (Bytes{4, 1, 0, 0, 0, 'x', 0}));
    EXPECT_EQ(encodeSuccess(), (Bytes{0, 0}));
    EXPECT_EQ(encodeSuccess(Value(false)), (Bytes{0, 2}));
    EXPECT_EQ(encodeError("c", "m"), (Bytes{1, 4, 1, 0, 0, 0, 'c', 4, 1, 0, 0, 0, 'm', 0}));
}

TEST(ChannelCodec, EveryTruncationIsRejected)
{
    const std::vector<Bytes> whole = {
        encodeCall("setTunnelState", Value(true)),
        encodeCall("m", Value("text")),
        encodeCall("m", Value(123456)),
        encodeSuccess(Value("value")),
        encodeError("code", "message", Value(5)),
    };
    for (const auto &b : whole) {
        const bool isCall = b[0] == 4;
        for (std::size_t n = isCall ? 0 : 1; n < b.size(); ++n) {
            // A copy of exactly n bytes, so a read past the end shows up under sanitizers.
            const Bytes cut(b.begin(), b.begin() + n);
            if (isCall)
                EXPECT_FALSE(decodeCall(cut.data(), cut.size())) << "call cut at " << n;
            else
                EXPECT_FALSE(decodeReply(cut.data(), cut.size())) << "reply cut at " << n;
        }
    }
}

TEST(ChannelCodec, MalformedMessagesAreRejected)
{
    const std::vector<Bytes> badCalls = {
        {},                                        // nothing
        {0, 0},                                    // method is not a string
        {1, 1},                                    // method is a boolean
        {4, 1, 0, 0, 0, 'm', 9},                   // unknown argument tag
        {4, 1, 0, 0, 0, 'm', 0, 0},                // trailing byte
        {4, 0xFF, 0xFF, 0xFF, 0xFF, 'm', 0},       // length far beyond the end
        {4, 1, 0, 0, 0, 'm', 4, 0xF0, 0xFF, 0xFF, 0x7F},  // argument string length beyond the end
    };
    for (const auto &b : badCalls)
        EXPECT_FALSE(decodeCall(b)) << b.size();

    const std::vector<Bytes> badReplies = {
        {2, 0},                                    // unknown envelope
        {0},                                       // success without a value
        {0, 0, 0},                                 // trailing byte
        {1, 0, 0, 0},                              // error code is not a string
        {1, 4, 0, 0, 0, 0, 0, 0},                  // error message is not a string
    };
    for (const auto &b : badReplies)
        EXPECT_FALSE(decodeReply(b)) << b.size();

    EXPECT_FALSE(decodeValue(nullptr, 0));
    EXPECT_FALSE(decodeCall(nullptr, 5));
}

// The encoder refuses exactly what the decoder would: a string one byte over the limit, wherever
// it sits in a message. One at the limit goes through both ways.
TEST(ChannelCodec, EncoderRefusesWhatTheDecoderRefuses)
{
    const std::string atLimit(kMaxStringBytes, 'a');
    const std::string over(kMaxStringBytes + 1, 'a');

    const Bytes call = encodeCall(atLimit, Value(atLimit));
    const auto back = decodeCall(call);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method.size(), kMaxStringBytes);
    EXPECT_EQ(back->argument.toString().size(), kMaxStringBytes);
    EXPECT_TRUE(decodeReply(encodeError(atLimit, atLimit, Value(atLimit))));

    const std::vector<std::function<Bytes()>> refused = {
        [&] { return encodeCall(over); },
        [&] { return encodeCall("m", Value(over)); },
        [&] { return encodeSuccess(Value(over)); },
        [&] { return encodeError(over, "m"); },
        [&] { return encodeError("c", over); },
        [&] { return encodeError("c", "m", Value(over)); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_THROW(refused[i](), std::length_error) << "case " << i;

    // What the decoder says of that length on the wire.
    Bytes wire{4, 0, 0, 0, 0};
    const std::uint32_t len = kMaxStringBytes + 1;
    for (int b = 0; b < 4; ++b)
        wire[1 + b] = static_cast<std::uint8_t>(len >> (8 * b));
    wire.insert(wire.end(), over.begin(), over.end());
    wire.push_back(0);
    EXPECT_FALSE(decodeCall(wire));
}

TEST(ChannelCodec, ValueAccessorsDoNotMixTypes)
{
    EXPECT_FALSE(Value(1).toBool());
    EXPECT_EQ(Value(true).toInt(), 0);
    EXPECT_NE(Value(0), Value(false));
    EXPECT_NE(Value(), Value(""));
    EXPECT_TRUE(Value("x").isString());
}
