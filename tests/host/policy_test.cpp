/*
 * Pins down the host's decisions as plain functions from input to result: the start flag, text
 * conversion, window placement, what closing does, the tray menu and the answer to a channel call.
 * Most tests are tables run through one loop that prints part of the failing case, so a new rule
 * usually means a new row. The channel test builds its messages with the codec and compares
 * replies byte for byte, so it depends on the codec being right. The tests share no state and can
 * run in any order.
 */
#include "policy.h"

#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::host;

// The flag counts at any position, but only when an argument equals it byte for byte. A prefix or
// substring search would pass the rows that expect true and then fail on "--background=1" or
// "x--background".
TEST(HostPolicy, BackgroundFlagIsAnExactWholeArgument)
{
    struct Case {
        std::vector<std::string> args;
        bool flag;
    };
    const Case cases[] = {
        {{}, false},
        {{"--background"}, true},
        {{"a", "b", "--background"}, true},
        {{"--background", "x"}, true},
        {{"--Background"}, false},
        {{"--BACKGROUND"}, false},
        {{"--background=1"}, false},
        {{"-background"}, false},
        {{"--background "}, false},
        {{" --background"}, false},
        {{"background"}, false},
        {{"x--background"}, false},
    };
    // The label shows just the first argument, and the guard is needed because the first row has
    // none to index.
    for (const auto &c : cases)
        EXPECT_EQ(hasBackgroundFlag(c.args), c.flag) << (c.args.empty() ? "" : c.args[0]);
}

TEST(HostPolicy, ToUtf8ConvertsValidInput)
{
    EXPECT_EQ(toUtf8(nullptr), "");
    EXPECT_EQ(toUtf8(u""), "");
    EXPECT_EQ(toUtf8(u"--background"), "--background");
    EXPECT_EQ(toUtf8(u"C:\\Program Files\\Kestro"), "C:\\Program Files\\Kestro");
    EXPECT_EQ(toUtf8(u"\u00e9\u8fde\u63a5"), "\xC3\xA9连接");
    // Above U+FFFF a character takes two UTF-16 units. They must be joined before encoding, giving
    // the four bytes F0 9F 98 80 and not three bytes for each half.
    EXPECT_EQ(toUtf8(u"\U0001F600x"), "\xF0\x9F\x98\x80x");
    // The edges of the encoding lengths: U+07FF is the last character of two bytes, U+0800 the
    // first of three and U+FFFF the last of three.
    EXPECT_EQ(toUtf8(u"\u07ff\u0800\uffff"), "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

// One bad unit empties the whole text. The valid letters around it are dropped too, and no
// replacement character is put in.
TEST(HostPolicy, ToUtf8GivesEmptyTextForUnpairedSurrogates)
{
    const std::u16string cases[] = {
        {char16_t(0xD800)},                         // lone high surrogate
        {u'a', char16_t(0xDC00), u'b'},             // lone low surrogate
        {char16_t(0xD83D), u'x'},                   // high followed by a plain unit
        {char16_t(0xDE00), char16_t(0xD83D)},       // pair in the wrong order
    };
    for (const auto &c : cases)
        EXPECT_EQ(toUtf8(c.c_str()), "") << c.size();
}

TEST(HostPolicy, ToUtf8CutsLongInputAt32767Units)
{
    // Exactly at the limit nothing may be lost, which catches a cut that is off by one.
    const std::u16string exact(kMaxArgumentUnits, u'a');
    EXPECT_EQ(toUtf8(exact.c_str()), std::string(kMaxArgumentUnits, 'a'));

    const std::u16string longer(kMaxArgumentUnits + 100, u'b');
    EXPECT_EQ(toUtf8(longer.c_str()), std::string(kMaxArgumentUnits, 'b'));

    // Non-ASCII units: the cut counts UTF-16 units, not bytes.
    const std::u16string cjk(kMaxArgumentUnits + 1, u'连');
    // Each of these characters takes three bytes in UTF-8, so 32767 units give 98301 bytes.
    EXPECT_EQ(toUtf8(cjk.c_str()).size(), kMaxArgumentUnits * 3);

    // A pair split by the cut leaves an unpaired surrogate, as the system's strict conversion sees it.
    std::u16string split(kMaxArgumentUnits - 1, u'c');
    // The text is now 32766 letters and two surrogates, 32768 units in all. The cut keeps the
    // first surrogate and drops the second, so the lone half empties the whole result.
    split += u"\U0001F600";
    EXPECT_EQ(toUtf8(split.c_str()), "");
}

// The size is 400 x 688 scaled by dpi / 96 and cut to whole pixels; half of the space left over is
// then added to the work area's left and top. At 120 DPI the width is 500, so in a work area 1920
// wide the left edge is (1920 - 500) / 2 = 710 and the right edge 1210.
TEST(HostPolicy, WindowRectScalesAndCentres)
{
    struct Case {
        unsigned dpi;
        Rect work;
        Rect expected;
    };
    // The order of rounding matters: at 110 DPI the size is first cut to 458 x 788, and only then
    // is (1000 - 458) / 2 = 271 taken. In the row with a negative offset, (1001 - 1032) / 2 has to
    // give -15; rounding down would give -16.
    const Case cases[] = {
        {96, {0, 0, 1920, 1040}, {760, 176, 1160, 864}},
        {120, {0, 0, 1920, 1040}, {710, 90, 1210, 950}},     // 500 x 860
        {144, {0, 0, 2560, 1400}, {980, 184, 1580, 1216}},   // 600 x 1032
        {0, {0, 0, 1920, 1040}, {760, 176, 1160, 864}},      // unknown DPI counts as 96
        // A monitor left of and above the primary one.
        {96, {-1920, -200, 0, 880}, {-1160, -4, -760, 684}},
        // Odd remainder: integer division toward zero.
        {96, {0, 0, 1001, 689}, {300, 0, 700, 688}},
        // Larger than the work area: negative offset, cut toward zero.
        {144, {0, 0, 1280, 1001}, {340, -15, 940, 1017}},
        // 168 DPI (175 %): 700 x 1204.
        {168, {0, 0, 3840, 2100}, {1570, 448, 2270, 1652}},
        // 110 DPI: 458.33 x 788.33 cut toward zero.
        {110, {0, 0, 1000, 1000}, {271, 106, 729, 894}},
    };
    for (const auto &c : cases) {
        const Rect r = windowRect(c.dpi, c.work);
        EXPECT_EQ(r, c.expected) << c.dpi << " " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    EXPECT_EQ(windowRect(144, {0, 0, 2560, 1400}).width(), 600);
    EXPECT_EQ(windowRect(144, {0, 0, 2560, 1400}).height(), 1032);
}

// Closing hides the window only if there is a tray icon to bring it back and the file is a valid
// JSON object whose last top-level "close" is the text "background". Everything else, damaged
// files included, means quit.
TEST(HostPolicy, CloseRuleReadsTheTopLevelKey)
{
    struct Case {
        std::optional<std::string_view> file;
        bool tray;
        bool hides;
    };
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // The wanted key comes first and the deep nesting after it. A reader that stopped at the key
    // would answer "hide", so this shows that the whole file has to parse before any of it counts.
    const std::string deepUnderClose = "{\"close\":\"background\",\"x\":" + deep + "}";
    // Needs an explicit length, since a plain literal would end at the leading NUL and test only
    // an empty file. The table holds views, so this string and the one above must outlive it.
    const std::string nulFirst("\0{\"close\":\"background\"}", 24);
    const Case cases[] = {
        {std::nullopt, true, false},                                   // missing / unreadable
        {"", true, false},
        {"{\"lang\":\"zh\"}", true, false},                            // no key
        {"{\"close\":\"background\"}", true, true},
        {"{\"close\":\"background\"}", false, false},                  // no tray icon: always quit
        {"{\"close\":\"quit\"}", true, false},
        {"{\"a\":\"b\", \"close\" : \"background\" }", true, true},       // any white space
        {"\xEF\xBB\xBF{\"close\":\"background\"}", true, true},         // a byte-order mark
        {"{\"close\":\"backgroundX\"}", true, false},                  // the whole value counts
        {"{\"close\":\"backgroun\"}", true, false},
        {"{\"close\":\"background", true, false},                       // cut short: damaged
        {"{\"close\":\"background\"", true, false},
        {"{\"close\":true,\"x\":\"background\"}", true, false},
        {"{\"close\":1,\"background\":0}", true, false},
        {"{\"close\":[\"background\"]}", true, false},
        {"{\"close\":\"quit\",\"close\":\"background\"}", true, true}, // the last one, as the module reads it
        {"{\"Close\":\"background\"}", true, false},
        {"{\"closeX\":\"background\"}", true, false},
        {"[\"close\",\"background\"]", true, false},                   // not an object
        // A text value is not the key: domain lists and values may hold anything.
        {"{\"x\":\"close\",\"y\":\"background\"}", true, false},
        {"{\"direct\":\"close\",\"proxy\":\"background.example\",\"close\":\"quit\"}", true, false},
        {"{\"direct\":\"close\",\"proxy\":\"background.example\"}", true, false},
        {"{\"sub\":{\"close\":\"background\"}}", true, false},          // only the top level counts
        {"{\"close\":\"background\",}", true, false},                  // not JSON
        {nulFirst, true, false},
        {deepUnderClose, true, false},                                 // nested past the bound: damaged
    };
    for (const auto &c : cases)
        EXPECT_EQ(closeHidesWindow(c.file, c.tray), c.hides) << (c.file ? *c.file : "<missing>") << " tray " << c.tray;
}

// Only the first label changes with the state; the ids, the order and the other labels stay the
// same in both.
TEST(HostPolicy, TrayMenuFollowsTunnelState)
{
    EXPECT_EQ(trayToggleLabel(false), "连接");
    EXPECT_EQ(trayToggleLabel(true), "断开");
    for (bool connected : {false, true}) {
        const auto menu = trayMenu(connected);
        // Stops the test on a wrong size, before the lines below index past the end.
        ASSERT_EQ(menu.size(), 4u);
        EXPECT_EQ(menu[0].id, 1001u);
        EXPECT_EQ(menu[0].label, trayToggleLabel(connected));
        EXPECT_EQ(menu[1].id, 1002u);
        EXPECT_EQ(menu[1].label, "显示窗口");
        EXPECT_EQ(menu[2].id, 0u);
        EXPECT_EQ(menu[3].id, 1003u);
        EXPECT_EQ(menu[3].label, "退出");
    }
}

// Each message must give an action, an optional tunnel state and reply bytes. An empty reply is
// how the codec writes "not implemented", so it is expected wherever the action is None.
TEST(HostPolicy, ChannelDispatchTable)
{
    using channel::Value;
    const auto success = channel::encodeSuccess();
    struct Case {
        channel::Bytes message;
        ChannelAction action;
        std::optional<bool> state;
        bool implemented;
    };
    // A setTunnelState whose argument is not a boolean is still answered with success, but carries
    // no state: neither 1 nor the text "true" is turned into true. For windowClose an extra
    // argument changes nothing. The row that does not decode announces a name of 9 bytes and
    // brings one.
    const Case cases[] = {
        {channel::encodeCall("setTunnelState", Value(true)), ChannelAction::SetTunnelState, true, true},
        {channel::encodeCall("setTunnelState", Value(false)), ChannelAction::SetTunnelState, false, true},
        {channel::encodeCall("setTunnelState"), ChannelAction::SetTunnelState, std::nullopt, true},
        {channel::encodeCall("setTunnelState", Value(1)), ChannelAction::SetTunnelState, std::nullopt, true},
        {channel::encodeCall("setTunnelState", Value("true")), ChannelAction::SetTunnelState, std::nullopt, true},
        {channel::encodeCall("windowDrag"), ChannelAction::WindowDrag, std::nullopt, true},
        {channel::encodeCall("windowMinimize"), ChannelAction::WindowMinimize, std::nullopt, true},
        {channel::encodeCall("windowClose"), ChannelAction::WindowClose, std::nullopt, true},
        {channel::encodeCall("windowClose", Value(true)), ChannelAction::WindowClose, std::nullopt, true},
        // Letter case, near misses and the host's own outgoing method are not implemented.
        {channel::encodeCall("WindowClose"), ChannelAction::None, std::nullopt, false},
        {channel::encodeCall("settunnelstate", Value(true)), ChannelAction::None, std::nullopt, false},
        {channel::encodeCall("windowClose "), ChannelAction::None, std::nullopt, false},
        {channel::encodeCall("trayToggle"), ChannelAction::None, std::nullopt, false},
        {channel::encodeCall(""), ChannelAction::None, std::nullopt, false},
        // A message that does not decode.
        {{4, 9, 0, 0, 0, 'w'}, ChannelAction::None, std::nullopt, false},
        {{}, ChannelAction::None, std::nullopt, false},
    };
    for (const auto &c : cases) {
        const auto d = decideChannelCall(c.message.data(), c.message.size());
        // Decoded here only to label a failure; the checks use the decision alone.
        const auto call = channel::decodeCall(c.message);
        const std::string name = call ? call->method : "<malformed>";
        EXPECT_EQ(d.action, c.action) << name;
        EXPECT_EQ(d.tunnelState, c.state) << name;
        EXPECT_EQ(d.reply, c.implemented ? success : channel::Bytes{}) << name;
    }
}
