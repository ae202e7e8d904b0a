/*
 * Computes how the power button looks at one moment and which animations a refresh should start.
 * detectEdges compares the flags with those of the previous refresh, and powerFrame turns the
 * flags and the resulting animation values into glyph, halo and ring. The remaining functions
 * decide when the ground colour changes. Nothing is stored here, so the caller must carry
 * EdgeActions::seen from one refresh to the next.
 */
#include "power_state.h"

#include "ui/animation.h"
#include "ui/button_painters.h"

#include <algorithm>

namespace kestro {

namespace {
constexpr double kCheckSeconds = 1.95;
constexpr double kEndSeconds = 0.45;
constexpr double kConnectHalo = 0.22;
constexpr double kDisconnectHalo = 0.55;
} // namespace

QColor baseColor(bool groundBlue, bool connected)
{
    return groundBlue && connected ? QColor(Qt::white) : QColor::fromRgba(kSlate);
}

PowerFrame powerFrame(const PowerFlags &f, const PowerClock &c, bool groundBlue)
{
    const QColor base = baseColor(groundBlue, f.connected);
    const QColor slate = QColor::fromRgba(kSlate);
    PowerFrame out;

    // The glyph, first match wins.
    const bool success = f.justConnected && c.check < 1;
    // The success sequence outranks even a disconnect until check reaches 1; after that
    // justConnected may stay set without effect on the glyph.
    if (success) {
        out.glyph = PowerGlyphKind::Done;
        out.t = c.check * kCheckSeconds;
        out.phase = c.spinAtSuccess;
    } else if (f.disconnecting) {
        out.glyph = PowerGlyphKind::Dots;
        out.phase = c.spin;
        out.entry = c.discIn;
    } else if (c.discOutRunning) {
        out.glyph = PowerGlyphKind::End;
        out.t = c.discOut * kEndSeconds;
    } else if (f.busy) {
        out.glyph = PowerGlyphKind::Spinner;
        out.sweep = curves::easeOut(c.enter);
        out.rotation = c.spin * 360;
        out.fading = c.enter < 1;
        out.fadeScale = 1 - 0.2 * c.enter;
        out.fadeOpacity = 1 - c.enter;
        out.glyphRing = base;
        // The bar starts white and reaches the base colour halfway through: enter 0.25 gives a
        // weight of 0.5, and from 0.5 on the clamp holds it at 0.
        out.glyphBar = mixColor(base, Qt::white, std::clamp(1 - 2 * c.enter, 0.0, 1.0));
    } else {
        out.glyph = PowerGlyphKind::Power;
        out.glyphRing = base;
        out.glyphBar = f.connected ? QColor::fromRgba(kGreen) : base;
    }

    // The halo under it.
    if (f.disconnecting && c.discIn < 1) {
        out.haloProgress = c.discIn;
        out.haloStrength = kDisconnectHalo;
    } else if (f.busy && !f.connected && c.enter < 1) {
        out.haloProgress = c.enter;
        out.haloStrength = kConnectHalo;
    }

    // The ring.
    if (success)
        out.ring = Qt::transparent;
    else if (f.disconnecting)
        out.ring = mixColor(Qt::white, slate, curves::easeOut(std::clamp(c.discIn / 0.3, 0.0, 1.0)));
    else if (f.busy || c.discOutRunning)
        out.ring = slate;
    else
        out.ring = base;
    return out;
}

EdgeActions detectEdges(const SeenFlags &seen, const PowerFlags &f)
{
    EdgeActions a;
    a.startCheck = f.justConnected && !seen.justConnected;
    // A busy phase that begins while already connected starts no entry animation.
    a.startEnter = f.busy && !seen.busy && !f.connected;
    a.startDiscIn = f.disconnecting && !seen.disconnecting;
    // The end sequence needs the disconnecting flag to have dropped with the connection really
    // gone; if connected is still set, nothing starts.
    a.startDiscOut = seen.disconnecting && !f.disconnecting && !f.connected;
    a.seen = {f.busy, f.disconnecting, f.justConnected};
    return a;
}

bool rippleBlueDue(bool rippling, bool groundBlue, bool justConnected, double checkSeconds)
{
    return !rippling && !groundBlue && justConnected && checkSeconds >= kRippleBlueAt;
}

std::optional<bool> settledGround(const PowerFlags &f, bool rippling, bool discOutRunning, bool groundBlue)
{
    // While any transition is under way the ground is left to it, so that it does not jump ahead
    // of the animation.
    if (f.busy || f.justConnected || f.disconnecting || rippling || discOutRunning || groundBlue == f.connected)
        return std::nullopt;
    return f.connected;
}

bool publishedGround(bool rippling, bool rippleTarget, double radius, double topDistance, bool groundBlue)
{
    return rippling && radius >= topDistance ? rippleTarget : groundBlue;
}

} // namespace kestro
