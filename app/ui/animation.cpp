/*
 * Moves numbers over time: a shared ticker steps the registered values, and each works out its
 * position from the scheduler's clock, not from counted frames. animateTo() records start, target
 * and duration and registers the value; tick() then calls step() until the time is up, removes the
 * value and calls onFinished. The ticker holds plain pointers, so a value leaves the list when it
 * is set, finishes or is destroyed. The timer runs only while the list holds something.
 */
#include "animation.h"

#include <algorithm>
#include <cmath>

namespace kestro {

namespace {
bool g_instant = false;
}

double ease(Easing curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
    case Easing::Linear:
        return t;
    case Easing::EaseOutCubic:
        return 1 - std::pow(1 - t, 3);
    case Easing::EaseInCubic:
        return t * t * t;
    case Easing::EaseInOutCubic:
        return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    }
    return t;
}

AnimationTicker &AnimationTicker::instance()
{
    static AnimationTicker ticker;
    return ticker;
}

void AnimationTicker::setInstant(bool instant) { g_instant = instant; }
bool AnimationTicker::instant() { return g_instant; }

void AnimationTicker::add(AnimatedValue *value)
{
    // A retarget in mid-run adds a value that is already listed; a second entry would step it
    // twice a frame.
    if (std::find(_active.begin(), _active.end(), value) == _active.end())
        _active.push_back(value);
    if (!_timer.active())
        _timer = Scheduler::instance().every(kFrameMs, [this] { tick(); });
}

void AnimationTicker::remove(AnimatedValue *value)
{
    _active.erase(std::remove(_active.begin(), _active.end(), value), _active.end());
    if (_active.empty())
        _timer.cancel();
}

void AnimationTicker::tick()
{
    const qint64 now = Scheduler::instance().now();
    // Steps may finish values and start new ones; work on a copy.
    const auto current = _active;
    for (AnimatedValue *v : current) {
        // A callback earlier in this pass may have stopped or destroyed v, so the pointer is
        // looked up before it is used.
        if (std::find(_active.begin(), _active.end(), v) == _active.end())
            continue;
        if (!v->step(now)) {
            // Removed before the callback, so that onFinished may start a new run without its
            // add() being undone here.
            remove(v);
            if (v->onFinished)
                v->onFinished();
        }
    }
    if (_active.empty())
        _timer.cancel();
}

AnimatedValue::AnimatedValue(double initial, QWidget *owner) : _value(initial), _to(initial), _owner(owner) {}

AnimatedValue::~AnimatedValue()
{
    if (_moving)
        AnimationTicker::instance().remove(this);
}

void AnimatedValue::set(double value)
{
    if (_moving)
        AnimationTicker::instance().remove(this);
    _moving = false;
    _value = _to = value;
    if (_owner)
        _owner->update();
}

void AnimatedValue::animateTo(double target, int ms, Easing curve)
{
    // Already there or on the way: a run keeps its clock, and no extra onFinished comes.
    if (target == _to && (_moving || _value == target))
        return;
    if (AnimationTicker::instant() || ms <= 0) {
        set(target);
        if (onFinished)
            onFinished();
        return;
    }
    _from = _value;
    _to = target;
    _start = Scheduler::instance().now();
    _duration = ms;
    _curve = curve;
    _moving = true;
    AnimationTicker::instance().add(this);
}

bool AnimatedValue::step(qint64 now)
{
    const double t = _duration > 0 ? double(now - _start) / _duration : 1.0;
    _value = _from + (_to - _from) * ease(_curve, t);
    if (_owner)
        _owner->update();
    if (onStep)
        onStep();
    if (t >= 1.0) {
        // Set exactly, since the sum above can miss the target by rounding.
        _value = _to;
        _moving = false;
        return false;
    }
    return true;
}

QColor mixColor(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace kestro
