// The bounded JSON reader: what it reads it reads as the plain reader does, and a document past
// one of its bounds (nesting, width of an object or an array) is refused.
#include "bounded_json.h"

#include <gtest/gtest.h>
#include <string>

using namespace kestro;
using Json = nlohmann::ordered_json;

namespace {

std::string objectOf(std::size_t members)
{
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

std::string arrayOf(std::size_t elements)
{
    std::string text = "[";
    text.reserve(2 * elements + 2);
    for (std::size_t i = 0; i < elements; ++i)
        text += i ? ",0" : "0";
    return text + "]";
}

std::string nested(int depth, const std::string &inner)
{
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

TEST(BoundedJson, ReadsAsThePlainReader)
{
    // Keys named twice keep their first place and take the later value, in narrow objects and in
    // objects wide enough to be indexed.
    std::string wide = "{";
    for (int i = 0; i < 40; ++i)
        wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide += R"("k3":"again","k39":{"a":[1,{"b":null}]},"k0":[]})";
    const char *texts[] = {
        R"({"b":1,"a":[true,false,null,-7,18446744073709551615,1.5e300,"\u00e9\ud83d\ude00"],"c":{}})",
        R"({"a":1,"b":2,"a":{"x":1},"b":[3]})",
        R"([[],{},[{}],"",0,-0.0])",
        R"("text")",
        "42",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const auto read = parseBoundedJson(text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->dump(), Json::parse(text).dump());
    }
    const auto read = parseBoundedJson(wide);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->dump(), Json::parse(wide).dump());
    EXPECT_EQ(read->size(), 40u);
}

TEST(BoundedJson, RefusesWhatPassesABound)
{
    struct Case {
        const char *what;
        std::string text;
        bool read;
        const char *why; // a piece of the reason given
    };
    const Case cases[] = {
        {"an object at the member cap", objectOf(kJsonMaxMembers), true, ""},
        {"an object past it", objectOf(kJsonMaxMembers + 1), false, "members"},
        {"an object past it inside an array", "[1," + objectOf(kJsonMaxMembers + 1) + "]", false, "members"},
        {"an array at the element cap", arrayOf(kJsonMaxElements), true, ""},
        {"an array past it", arrayOf(kJsonMaxElements + 1), false, "elements"},
        {"a value at the deepest nesting", nested(kJsonMaxDepth, "0"), true, ""},
        {"a value one level deeper", nested(kJsonMaxDepth + 1, "0"), false, "nested"},
        {"ten thousand levels in an object", "{\"a\":" + nested(10'000, "") + "}", false, "nested"},
        {"not JSON", "{\"a\":", false, "not JSON"},
        {"text after the value", "{} x", false, "not JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto read = parseBoundedJson(c.text, c.text.size(), &why);
        EXPECT_EQ(read.has_value(), c.read) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(parseBoundedJson("[1]", 2, &why).has_value());
    EXPECT_NE(why.find("larger than 2 bytes"), std::string::npos) << why;
}

} // namespace
