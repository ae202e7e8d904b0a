// The power button's pure rules: the glyph and ring for each state, the edges that start the
// animations, the ground rules, and the hand-overs between painters by pixels.
#include "pages/main/main_parts.h"
#include "pages/main/power_state.h"
#include "ui/button_painters.h"
#include "ui_fixture.h"

#include <QImage>
#include <QPainter>

using namespace kestro;
using namespace kestro::test;

namespace {

// The expected colours come from the same constants the rules use, so these tests check which
// colour is picked for a state and not its exact value.
const QColor slate = QColor::fromRgba(kSlate);
const QColor green = QColor::fromRgba(kGreen);
const QColor white = Qt::white;

// Each row hands powerFrame() a set of flags, a clock and the ground, and compares the glyph, ring
// and halo it returns. The flags are positional: busy, connected, disconnecting, justConnected.
TEST(PowerState, GlyphRingAndHalo)
{
    struct Case {
        const char *name;
        PowerFlags flags;
        PowerClock clock;
        bool groundBlue;
        PowerGlyphKind glyph;
        QColor ring;
        // Empty means no halo is drawn. The strength is compared only when one is expected, 0.22
        // for a connect and 0.55 for a disconnect.
        std::optional<double> halo; // strength
    };
    // Sets the progress values from 0 to 1 that the rows vary. The spin members stay at their
    // defaults and have their own test below.
    auto clk = [](double check, double enter, double discIn, double discOut, bool discOutRunning) {
        PowerClock c;
        c.check = check;
        c.enter = enter;
        c.discIn = discIn;
        c.discOut = discOut;
        c.discOutRunning = discOutRunning;
        return c;
    };
    // Neighbouring rows sit on either side of a switch. With the disconnect flags, the ring is
    // white at discIn 0 and slate at 0.3, while the halo lasts until discIn reaches 1. With
    // justConnected still set, check 0.5 shows Done and check 1 shows the power symbol. A running
    // discOut shows End even if a new connect has made the flags busy again.
    const std::vector<Case> cases = {
        {"idle", {}, clk(0, 0, 0, 0, false), false, PowerGlyphKind::Power, slate, std::nullopt},
        {"connecting, entering", {true, false, false, false}, clk(0, 0.5, 0, 0, false), false, PowerGlyphKind::Spinner, slate, 0.22},
        {"connecting, entered", {true, false, false, false}, clk(0, 1, 0, 0, false), false, PowerGlyphKind::Spinner, slate, std::nullopt},
        {"success", {true, true, false, true}, clk(0.5, 1, 0, 0, false), false, PowerGlyphKind::Done, Qt::transparent, std::nullopt},
        {"success over, flag still set", {false, true, false, true}, clk(1, 1, 0, 0, false), true, PowerGlyphKind::Power, white, std::nullopt},
        {"connected on slate ground", {false, true, false, false}, clk(1, 1, 0, 0, false), false, PowerGlyphKind::Power, slate, std::nullopt},
        {"disconnecting, at start", {true, true, true, false}, clk(0, 0, 0, 0, false), true, PowerGlyphKind::Dots, white, 0.55},
        {"disconnecting, ring slate by 30 %", {true, true, true, false}, clk(0, 0, 0.3, 0, false), true, PowerGlyphKind::Dots, slate, 0.55},
        {"disconnecting, entered", {true, true, true, false}, clk(0, 0, 1, 0, false), true, PowerGlyphKind::Dots, slate, std::nullopt},
        {"end sequence", {false, false, false, false}, clk(0, 0, 1, 0.5, true), true, PowerGlyphKind::End, slate, std::nullopt},
        // The disconnect's dots win over the success glyph only when no success is showing.
        {"success wins over busy", {true, false, false, true}, clk(0.2, 0.2, 0, 0, false), false, PowerGlyphKind::Done, Qt::transparent, 0.22},
        {"connect during the end sequence", {true, false, false, false}, clk(0, 0, 1, 0.5, true), false, PowerGlyphKind::End, slate, 0.22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PowerFrame f = powerFrame(c.flags, c.clock, c.groundBlue);
        EXPECT_EQ(f.glyph, c.glyph);
        // rgba() takes the alpha in, so a transparent ring can't pass for a black one.
        EXPECT_EQ(f.ring.rgba(), c.ring.rgba());
        EXPECT_EQ(f.haloProgress.has_value(), c.halo.has_value());
        if (c.halo)
            EXPECT_DOUBLE_EQ(f.haloStrength, *c.halo);
    }
}

// Moves one clock through the enter animation and on into success, so each step inherits the
// values set before it. The old symbol fades and shrinks while the spinner's arc grows.
TEST(PowerState, FadingSymbolAndSpinner)
{
    PowerClock c;
    // A spin of 0.25 is a quarter turn, hence the rotation of 90 degrees. With enter at 0 the arc
    // has no length yet and the symbol is still whole.
    c.spin = 0.25;
    c.enter = 0;
    PowerFrame f = powerFrame({true, false, false, false}, c, false);
    EXPECT_TRUE(f.fading);
    EXPECT_DOUBLE_EQ(f.fadeOpacity, 1);
    EXPECT_DOUBLE_EQ(f.fadeScale, 1);
    EXPECT_EQ(f.glyphBar.rgb(), white.rgb()) << "white at the tap";
    EXPECT_DOUBLE_EQ(f.rotation, 90);
    EXPECT_DOUBLE_EQ(f.sweep, 0);
    c.enter = 0.5;
    f = powerFrame({true, false, false, false}, c, false);
    EXPECT_EQ(f.glyphBar.rgb(), slate.rgb()) << "the base colour from half-way";
    // Half-way through the enter animation the symbol has lost half its opacity and a tenth of its
    // size.
    EXPECT_DOUBLE_EQ(f.fadeScale, 0.9);
    EXPECT_DOUBLE_EQ(f.fadeOpacity, 0.5);
    EXPECT_NEAR(f.sweep, curves::easeOut(0.5), 1e-12);
    c.enter = 1;
    f = powerFrame({true, false, false, false}, c, false);
    EXPECT_FALSE(f.fading);
    EXPECT_DOUBLE_EQ(f.sweep, 1);

    // The done sequence runs on seconds and keeps the spin phase of the success moment.
    c.check = 0.5;
    // Differs on purpose from c.spin, which is still 0.25: the phase below must come from the
    // value kept at success, not from the running spin. The time is the check progress over 1.95
    // seconds, so 0.5 gives 0.975.
    c.spinAtSuccess = 0.6;
    f = powerFrame({false, true, false, true}, c, false);
    EXPECT_DOUBLE_EQ(f.t, 0.975);
    EXPECT_DOUBLE_EQ(f.phase, 0.6);
    // Connected: green bar, white ring only once the ground is blue.
    f = powerFrame({false, true, false, false}, c, true);
    EXPECT_EQ(f.glyphBar.rgb(), green.rgb());
    EXPECT_EQ(f.glyphRing.rgb(), white.rgb());
}

// detectEdges() compares the flags seen last time with those of now, says which animations to
// start, and returns the flags to remember for the next call.
TEST(PowerState, Edges)
{
    struct Case {
        const char *name;
        // Positional as busy, disconnecting, justConnected. The connected flag is not remembered;
        // it is read from the current flags.
        SeenFlags seen;
        PowerFlags now;
        bool check, enter, discIn, discOut;
    };
    // An empty SeenFlags stands for a page just created, so a state already under way counts as a
    // rise and starts its animation. When a disconnect ends, discOut starts only if the connection
    // is really gone; still connected, nothing starts.
    const std::vector<Case> cases = {
        {"busy rises", {}, {true, false, false, false}, false, true, false, false},
        {"busy rises while connected (a disconnect)", {}, {true, true, true, false}, false, false, true, false},
        {"busy stays", {true, false, false}, {true, false, false, false}, false, false, false, false},
        {"success", {true, false, false}, {false, true, false, true}, true, false, false, false},
        {"success seen", {false, false, true}, {false, true, false, true}, false, false, false, false},
        {"disconnect ends", {true, true, false}, {false, false, false, false}, false, false, false, true},
        {"disconnect ends still connected", {true, true, false}, {false, true, false, false}, false, false, false, false},
        {"page created mid-connect", {}, {true, false, false, false}, false, true, false, false},
        {"page created mid-success", {}, {false, true, false, true}, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EdgeActions a = detectEdges(c.seen, c.now);
        EXPECT_EQ(a.startCheck, c.check);
        EXPECT_EQ(a.startEnter, c.enter);
        EXPECT_EQ(a.startDiscIn, c.discIn);
        EXPECT_EQ(a.startDiscOut, c.discOut);
        // The remembered flags must equal the current ones in every row. Fed back on the next
        // call, they make an edge fire once, as in the "success seen" row.
        EXPECT_EQ(a.seen.busy, c.now.busy);
        EXPECT_EQ(a.seen.disconnecting, c.now.disconnecting);
        EXPECT_EQ(a.seen.justConnected, c.now.justConnected);
    }
}

// Covers four pure functions: when the blue ripple is due, where the ground settles without one,
// which ground is published during a ripple, and how large the ripple is.
TEST(PowerState, GroundRules)
{
    // The limit of 1.75 seconds is inclusive; 1.749 is still too early. Each of the later calls is
    // past the limit and spoils one other condition.
    EXPECT_TRUE(rippleBlueDue(false, false, true, 1.75));
    EXPECT_FALSE(rippleBlueDue(false, false, true, 1.749));
    EXPECT_FALSE(rippleBlueDue(true, false, true, 1.8)) << "one ripple at a time";
    EXPECT_FALSE(rippleBlueDue(false, true, true, 1.8)) << "already blue";
    EXPECT_FALSE(rippleBlueDue(false, false, false, 1.8)) << "the success has gone";

    // Settling: only when nothing animates the change.
    EXPECT_EQ(settledGround({false, true, false, false}, false, false, false), true);
    // The last argument is the ground as it is now, and the result is the ground to change to.
    // Connected on a blue ground already agrees, so the next line expects no value.
    EXPECT_EQ(settledGround({false, false, false, false}, false, false, true), false);
    EXPECT_EQ(settledGround({false, true, false, false}, false, false, true), std::nullopt);
    // In the remaining rows the ground disagrees with the connected flag, yet one thing holds the
    // change back: busy, justConnected, disconnecting, or one of the two booleans before the
    // ground.
    EXPECT_EQ(settledGround({true, true, false, false}, false, false, false), std::nullopt);
    EXPECT_EQ(settledGround({false, true, false, true}, false, false, false), std::nullopt);
    EXPECT_EQ(settledGround({false, false, true, false}, false, false, true), std::nullopt);
    EXPECT_EQ(settledGround({false, true, false, false}, true, false, false), std::nullopt);
    EXPECT_EQ(settledGround({false, false, false, false}, false, true, true), std::nullopt);

    // During a ripple the new ground counts once the radius reaches the limit, inclusive: 201.9 of
    // 202 is still slate, 202 is blue. With no ripple running, the last argument is the answer.
    EXPECT_FALSE(publishedGround(true, true, 201.9, 202, false));
    EXPECT_TRUE(publishedGround(true, true, 202, 202, false));
    EXPECT_FALSE(publishedGround(true, false, 300, 202, true));
    EXPECT_TRUE(publishedGround(false, false, 0, 202, true));

    // The ripple radius: from 68 (blue) and 45 (slate), covering the whole page at the end.
    const QSizeF page(400, 659);
    const QPointF centre(200, 202);
    EXPECT_DOUBLE_EQ(rippleRadius(true, 0, page, centre), 68);
    EXPECT_DOUBLE_EQ(rippleRadius(true, 1, page, centre), 588);
    EXPECT_DOUBLE_EQ(rippleRadius(false, 0, page, centre), 45);
    EXPECT_DOUBLE_EQ(rippleRadius(false, 1, page, centre), 585);
    // The farthest corner lies 200 across and 659 - 202 = 457 down from the centre, about 499
    // away. A final radius below that would leave the corner in the old colour.
    EXPECT_GT(rippleRadius(true, 1, page, centre), std::hypot(200, 457));
}

TEST(PowerState, Curves)
{
    EXPECT_DOUBLE_EQ(curves::easeIn(0), 0);
    EXPECT_DOUBLE_EQ(curves::easeIn(1), 1);
    EXPECT_NEAR(curves::easeInOut(0.5), 0.5, 1e-6);
    EXPECT_LT(curves::easeIn(0.3), 0.3);
    EXPECT_GT(curves::easeOut(0.3), 0.3);
    // At the middle the cubic forms bend further than the plain ones: lower for the ease in,
    // higher for the ease out.
    EXPECT_LT(curves::easeInCubic(0.5), curves::easeIn(0.5));
    EXPECT_GT(curves::easeOutCubic(0.5), curves::easeOut(0.5));
    EXPECT_GT(curves::elasticOut(0.2), 1.2) << "the spring overshoots";
    EXPECT_DOUBLE_EQ(curves::elasticOut(1), 1);
    // interval() gives the position of a value within a span: (1.2 - 1) / (1.5 - 1) = 0.4. Values
    // before or after the span are held at 0 and 1.
    EXPECT_NEAR(interval(1.2, 1, 1.5), 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(interval(0.5, 1, 1.5), 0);
    EXPECT_DOUBLE_EQ(interval(2, 1, 1.5), 1);
}

// Paints over an opaque ground, so that a difference in transparency between two frames also shows
// up as a difference in colour.
QImage renderFrame(const std::function<void(QPainter &, const QRectF &)> &paint)
{
    QImage img(264, 264, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0xFF1D5BFF));
    QPainter p(&img);
    paint(p, QRectF(0, 0, 264, 264));
    return img;
}

// Mean channel difference, and the worst single pixel.
std::pair<double, int> difference(const QImage &a, const QImage &b)
{
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A pixel counts by its worst channel: differences of 10, 4 and 0 count as 10. Alpha
            // is left out, as the ground is opaque. Both images must have the same size.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            sum += d;
            worst = std::max(worst, d);
        }
    return {sum / (a.width() * a.height()), worst};
}

// Two painters draw the moment of a hand-over, the last frame of a sequence and the resting symbol
// after it. The test renders both and compares pixels, so a change to one painter must be matched
// in the other.
TEST(PowerState, SequencesHandOverWithoutAJump)
{
    PowerClock c;
    // The success sequence at its end against the lit symbol on the blue ground.
    c.check = 1;
    PowerFrame done = powerFrame({false, true, false, true}, c, true);
    // With check at 1 powerFrame() has already moved on to the power symbol, so the last frame of
    // the sequence is put together by hand: the Done glyph at its end time, with the transparent
    // ring it has while running.
    done.glyph = PowerGlyphKind::Done;
    done.t = 1.95;
    done.ring = Qt::transparent;
    const PowerFrame lit = powerFrame({false, true, false, false}, c, true);
    ASSERT_EQ(lit.glyph, PowerGlyphKind::Power);
    const auto success = difference(renderFrame([&](QPainter &p, const QRectF &r) { PowerPicture::paintFrame(p, r, done); }),
                                     renderFrame([&](QPainter &p, const QRectF &r) { PowerPicture::paintFrame(p, r, lit); }));
    // The mean catches a shift spread over the picture, the worst pixel a small but visible jump.
    EXPECT_LT(success.first, 0.05);
    EXPECT_LT(success.second, 40) << "antialiasing only";

    // The end sequence at its end against the dark symbol.
    c.discOut = 1;
    c.discOutRunning = true;
    const PowerFrame end = powerFrame({}, c, false);
    ASSERT_EQ(end.glyph, PowerGlyphKind::End);
    ASSERT_DOUBLE_EQ(end.t, 0.45);
    // discOut stays at 1; clearing the running flag alone is what turns End into the resting
    // symbol.
    c.discOutRunning = false;
    const PowerFrame dark = powerFrame({}, c, false);
    const auto finish = difference(renderFrame([&](QPainter &p, const QRectF &r) { PowerPicture::paintFrame(p, r, end); }),
                                   renderFrame([&](QPainter &p, const QRectF &r) { PowerPicture::paintFrame(p, r, dark); }));
    EXPECT_LT(finish.first, 0.05);
    EXPECT_LT(finish.second, 40);

    // And a moment before the ends the pictures do differ (the comparison can fail).
    done.t = 1.6;
    const auto early = difference(renderFrame([&](QPainter &p, const QRectF &r) { PowerPicture::paintFrame(p, r, done); }),
                                  renderFrame([&](QPainter &p, const QRectF &r) { PowerPicture::paintFrame(p, r, lit); }));
    EXPECT_GT(early.first, 0.5);
}

} // namespace
