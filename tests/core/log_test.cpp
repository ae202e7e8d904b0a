/*
 * Checks the client log's line format, size limit and handling of bad input, the rule that turns a
 * caught exception into user text, and the reading of a device entry from JSON. The log tests seed
 * client.log in the fixture's data folder, call logEvent or logTrace, and compare the bytes read
 * back. errorText uses the same log: a message it withholds from the user is written there.
 */
#include "core/storage/errors.h"
#include "core/storage/log.h"
#include "support/fixtures.h"

#include <QDir>
#include <QRegularExpression>

using namespace kestro;
using namespace kestro::test;

namespace {

class LogTest : public DataDirTest {
protected:
    // Puts a log over the limit, logs one line and checks the cut: the file starts after the first
    // line break at or after the middle byte and ends with the new line.
    void expectCutThenAppended(const QByteArray &log, const char *message)
    {
        put("client.log", log);
        logEvent("t", message);
        const QByteArray after = get("client.log");
        // The search includes the middle byte itself. For 300,000 bytes of 100-byte lines it
        // starts at 150,000 and finds the break at 150,099, so the kept part begins at 150,100
        // with line-001501.
        const qsizetype brk = log.indexOf('\n', log.size() / 2);
        EXPECT_TRUE(after.startsWith(log.mid(brk + 1, 200)));
        EXPECT_TRUE(after.endsWith(QByteArray(" b61 t: ") + message + '\n'));
        EXPECT_LT(after.size(), log.size() / 2 + 1000);
        EXPECT_FALSE(exists("client.log.new"));
    }
};

TEST_F(LogTest, LineShapeAndLineBreaks)
{
    // The CR LF pair must become one space, not two, and the entry must stay on one line.
    logEvent("watch", "a\nb\r\nc");
    const QString text = QString::fromUtf8(get("client.log"));
    static const QRegularExpression shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? b61 watch: a b c\n$)");
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
}

TEST_F(LogTest, CutAtLineBoundaryAboveLimitOnly)
{
    // 300,000 bytes of numbered lines.
    QByteArray big;
    for (int i = 0; big.size() < 300000; ++i)
        big += QByteArray("line-") + QByteArray::number(i).rightJustified(6, '0') + QByteArray(88, 'x') + '\n';
    big.truncate(300000);
    expectCutThenAppended(big, "new");

    // With its line break this is exactly kLogLimit bytes, the largest log that is still kept
    // whole.
    QByteArray exact(kLogLimit - 1, 'y');
    exact += '\n';
    put("client.log", exact);
    logEvent("t", "kept");
    EXPECT_TRUE(get("client.log").startsWith(exact)) << "exactly 256 KiB is not cut";

    put("client.log", QByteArray(kLogLimit + 10, 'z')); // no line break after the middle
    logEvent("t", "only");
    EXPECT_TRUE(get("client.log").endsWith(" b61 t: only\n"));
    // With no break to start after, all the old text goes and just the new line remains.
    EXPECT_LT(get("client.log").size(), 100);
}

// A crash mid-append can leave a torn UTF-8 sequence anywhere, also at the start after a cut: the
// log is cut on bytes, so it goes on.
TEST_F(LogTest, TornTextDoesNotStopTheLog)
{
    QByteArray torn = "\xe5\x9b"; // the first two bytes of a three-byte character
    // Runs until the size passes the limit, since a log of exactly kLogLimit bytes would not be
    // cut.
    for (int i = 0; torn.size() <= kLogLimit; ++i)
        torn += "事件-" + QByteArray::number(i) + " 已自动切换线路。\n";
    // No line break follows this lone lead byte, so the new entry is appended right behind it.
    torn += "\xe5";
    expectCutThenAppended(torn, "after");

    logEvent("t", "later");
    EXPECT_TRUE(get("client.log").endsWith(" b61 t: later\n")) << "lines after the cut are kept";
}

TEST_F(LogTest, TraceKeepsEightLines)
{
    QStringList lines;
    for (int i = 1; i <= 20; ++i)
        lines << QStringLiteral("frame %1").arg(i);
    logTrace("toggle", lines.join('\n'));
    const QString text = QString::fromUtf8(get("client.log"));
    EXPECT_TRUE(text.contains("toggle-trace: frame 1 | frame 2 | frame 3 | frame 4 | frame 5 | frame 6 | frame 7 | frame 8\n"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("frame 9"));
}

TEST_F(LogTest, UnwritableLogIsSilent)
{
    blockDataDir();
    EXPECT_NO_THROW(logEvent("x", "y"));
}

TEST_F(LogTest, ErrorTextRule)
{
    EXPECT_EQ(errorText(std::make_exception_ptr(RYError("无法连接到服务器。"))), "无法连接到服务器。");
    EXPECT_EQ(errorText(std::make_exception_ptr(DeviceFull("设备已满", {}))), "设备已满");
    EXPECT_EQ(errorText(std::make_exception_ptr(StateError("缺少连接模板"))), "缺少连接模板");
    EXPECT_EQ(errorText(std::make_exception_ptr(QString("节点不可用"))), "节点不可用");
    // A runtime_error with Chinese text comes back unchanged, while the English one below gives
    // the general message.
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("连接失败 (x)"))), "连接失败 (x)");
    // Must come before the next call: texts passed through unchanged leave no log entry.
    EXPECT_FALSE(exists("client.log"));
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("socket closed"))), "操作没有成功，请稍后重试。");
    EXPECT_TRUE(get("client.log").contains("error: socket closed"));
    EXPECT_EQ(errorText(std::make_exception_ptr(42)), "操作没有成功，请稍后重试。");
}

} // namespace

namespace {

TEST(FullDeviceTest, FieldsFromServiceEntry)
{
    const auto d = parseFullDevice(Json::parse(R"({"address":"a1","name":"PC","type":"windows","app_version":61,
        "added_at":"2026-01-01","last_login_at":null,"last_seen":"x","online":"true"})"));
    EXPECT_EQ(d.address, "a1");
    EXPECT_EQ(d.appVersion, "61");
    EXPECT_EQ(d.model, "");
    EXPECT_EQ(d.lastLoginAt, "");
    EXPECT_FALSE(d.online) << "the text \"true\" is not true";
    EXPECT_TRUE(parseFullDevice(Json::parse(R"({"online":true})")).online);
    // A top-level array must give an offline device, not an exception.
    EXPECT_FALSE(parseFullDevice(Json::parse("[1]")).online);
}

} // namespace
