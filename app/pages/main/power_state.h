// What the power button shows, as pure functions of the model's flags and the animation values, and
// the main screen's edge and ground rules. The page only feeds them and paints the result.
#pragma once

#include <QColor>
#include <optional>

namespace kestro {

// The model's flags the button follows.
struct PowerFlags {
    bool busy = false;
    bool connected = false;
    bool disconnecting = false;
    bool justConnected = false;
};

// The animation values of the main page at one moment (controller values 0..1).
struct PowerClock {
    double check = 0;
    double enter = 0;
    double discIn = 0;
    double discOut = 0;
    bool discOutRunning = false;
    double spin = 0;          // the repeating 1 s phase
    double spinAtSuccess = 0; // spin phase when the success was first seen
};

enum class PowerGlyphKind { Done, Dots, End, Spinner, Power };

struct PowerFrame {
    PowerGlyphKind glyph = PowerGlyphKind::Power;
    double t = 0;          // Done and End: seconds into the sequence
    double phase = 0;      // Done: spin phase at success; Dots: the spin phase
    double entry = 0;      // Dots: entry progress
    // Spinner: the arc's sweep progress and rotation, and the power symbol fading out under it.
    double sweep = 0;
    double rotation = 0;   // degrees
    bool fading = false;
    double fadeScale = 1;
    double fadeOpacity = 0;
    QColor glyphRing;      // Power, and the fading symbol
    QColor glyphBar;
    QColor ring;           // the button ring (transparent: the success sequence draws its own)
    std::optional<double> haloProgress;
    double haloStrength = 0;
};

// White when the page ground is blue and the model connected, else slate.
QColor baseColor(bool groundBlue, bool connected);

PowerFrame powerFrame(const PowerFlags &flags, const PowerClock &clock, bool groundBlue);

// Edge detection at the start of every refresh: the flags as the previous refresh saw them.
struct SeenFlags {
    bool busy = false;
    bool disconnecting = false;
    bool justConnected = false;
};
struct EdgeActions {
    bool startCheck = false;     // also takes the spin phase at success
    bool startEnter = false;
    bool startDiscIn = false;
    bool startDiscOut = false;   // together with the ripple toward slate
    SeenFlags seen;              // what the next refresh compares with
};
EdgeActions detectEdges(const SeenFlags &seen, const PowerFlags &flags);

// The ripple toward blue starts 1.75 s into the success sequence, once, while the ground is not blue.
inline constexpr double kRippleBlueAt = 1.75;
bool rippleBlueDue(bool rippling, bool groundBlue, bool justConnected, double checkSeconds);

// A ground that did not change through an animation follows the connected flag at once; none when
// nothing is to be settled.
std::optional<bool> settledGround(const PowerFlags &flags, bool rippling, bool discOutRunning, bool groundBlue);

// The ground the title strip should take: the ripple's target once its disc reached the top edge.
bool publishedGround(bool rippling, bool rippleTarget, double radius, double topDistance, bool groundBlue);

} // namespace kestro
