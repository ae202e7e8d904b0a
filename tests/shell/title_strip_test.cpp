// The title strip: taps on its dots, drags on the band, and its colour.
#include "ui/title_strip.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <vector>

namespace kestro {
namespace {

void send(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // sendEvent delivers the event before it returns and leaves ownership here, so a stack event
    // is enough and the recorded calls are complete after each send.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Presses at the first point, moves through the others and releases at the last.
void gesture(QWidget *w, const std::vector<QPoint> &points)
{
    // The list must not be empty. With one point the loop below does nothing, which makes a tap:
    // press and release on the same spot.
    send(w, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < points.size(); ++i)
        send(w, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

struct StripFixture : ::testing::Test {
    // Declared before the strip, whose callback writes into it, so it is built first and destroyed
    // last.
    std::vector<QString> calls;
    TitleStrip strip{[this](const QString &method) { calls.push_back(method); }};
    void SetUp() override { strip.resize(400, TitleStrip::kHeight); }
};

struct GestureCase {
    const char *what;
    std::vector<QPoint> points;
    std::vector<QString> expected;
};

TEST_F(StripFixture, TapsAndDragsAskTheHost)
{
    // The tap at {26, 2} is 8 pixels right of and 12 above {18, 14}, the plain tap on close. The
    // wobble moves one pixel each way, while the press on close released on minimise travels 20
    // and so counts as a drag.
    const std::vector<GestureCase> cases = {
        {"tap on close", {{18, 14}}, {"windowClose"}},
        {"tap on minimise", {{38, 14}}, {"windowMinimize"}},
        {"tap on zoom sends nothing", {{58, 14}}, {}},
        {"tap on the bare band", {{200, 14}}, {}},
        {"tap beside the close circle, inside its tap area", {{26, 2}}, {"windowClose"}},
        {"a wobble below the drag slop is still a tap", {{38, 14}, {39, 15}}, {"windowMinimize"}},
        {"drag from the band", {{200, 10}, {210, 10}, {260, 40}, {300, 80}}, {"windowDrag"}},
        {"drag that starts on close moves and does not close", {{18, 14}, {30, 20}, {90, 30}}, {"windowDrag"}},
        {"drag from zoom", {{58, 14}, {58, 30}}, {"windowDrag"}},
        {"press on close, release on minimise", {{18, 14}, {38, 14}}, {"windowDrag"}},
    };
    // One strip serves all cases, so press or drag state left over from one gesture would show up
    // in the next.
    for (const GestureCase &c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        gesture(&strip, c.points);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(StripFixture, EveryDragSendsOnce)
{
    // Two moves follow the press, yet one request is expected. The second gesture must send again,
    // so the release has to end the first drag.
    gesture(&strip, {{100, 10}, {120, 10}, {140, 10}});
    gesture(&strip, {{100, 10}, {100, 25}});
    EXPECT_EQ(calls, (std::vector<QString>{"windowDrag", "windowDrag"}));
    // Other buttons neither tap nor drag.
    calls.clear();
    // With the left button this spot closes the window, and the 42-pixel move would be a drag.
    send(&strip, QEvent::MouseButtonPress, {18, 14}, Qt::RightButton, Qt::RightButton);
    send(&strip, QEvent::MouseMove, {60, 14}, Qt::NoButton, Qt::RightButton);
    send(&strip, QEvent::MouseButtonRelease, {18, 14}, Qt::RightButton, Qt::NoButton);
    EXPECT_TRUE(calls.empty());
}

TEST_F(StripFixture, KeyedDotsAndColour)
{
    const std::vector<std::pair<const char *, QRgb>> dots = {
        {"window-close", 0xFFFF5F57}, {"window-minimize", 0xFFFEBC2E}, {"window-zoom", 0xFFCDCDCD}};
    strip.setColor(QColor(0xFF163657));
    // grab() renders the strip without showing it. Widget coordinates serve as pixel coordinates
    // below, which holds at a device pixel ratio of 1.
    const QImage image = strip.grab().toImage();
    for (const auto &[key, colour] : dots) {
        SCOPED_TRACE(key);
        auto *dot = strip.findChild<QWidget *>(key);
        ASSERT_NE(dot, nullptr);
        EXPECT_GE(dot->width(), TitleStrip::kDot);
        EXPECT_EQ(image.pixel(dot->geometry().center()), colour);
    }
    // x = 200 is the middle of the 400-pixel strip, clear of the dots; y = 0 checks that the
    // colour reaches the top edge.
    EXPECT_EQ(image.pixel(200, 14), QColor(0xFF163657).rgb());
    EXPECT_EQ(image.pixel(200, 0), QColor(0xFF163657).rgb());
}

} // namespace
} // namespace kestro
