// One ticker drives every animation of the client: it runs on the module scheduler while something
// moves and stops when everything is still. Tests switch animations to instant.
#pragma once

#include "core/platform/scheduler.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kestro {

enum class Easing { Linear, EaseOutCubic, EaseInCubic, EaseInOutCubic };
double ease(Easing curve, double t);

class AnimatedValue;

class AnimationTicker {
public:
    static AnimationTicker &instance();
    static constexpr int kFrameMs = 16;

    // Every animation jumps to its end at once (tests, and callers that want no motion).
    static void setInstant(bool instant);
    static bool instant();

    bool running() const { return static_cast<bool>(_timer.active()); }
    int activeCount() const { return static_cast<int>(_active.size()); }

private:
    friend class AnimatedValue;
    void add(AnimatedValue *value);
    void remove(AnimatedValue *value);
    void tick();

    std::vector<AnimatedValue *> _active;
    Timer _timer;
};

// A number that moves to a target over a duration; the owner repaints on every step.
class AnimatedValue {
public:
    explicit AnimatedValue(double initial = 0, QWidget *owner = nullptr);
    ~AnimatedValue();
    AnimatedValue(const AnimatedValue &) = delete;
    AnimatedValue &operator=(const AnimatedValue &) = delete;

    void setOwner(QWidget *owner) { _owner = owner; }
    double value() const { return _value; }
    double target() const { return _to; }
    bool moving() const { return _moving; }

    // Moves to target in ms on the curve; with instant animations (or ms <= 0) it jumps.
    void animateTo(double target, int ms, Easing curve = Easing::EaseOutCubic);
    // Jumps without animation.
    void set(double value);
    // Called once when a run reaches its end.
    std::function<void()> onFinished;
    // Called on every frame of a run, after the value moved.
    std::function<void()> onStep;

private:
    friend class AnimationTicker;
    bool step(qint64 now); // false when finished

    double _value;
    double _from = 0;
    double _to = 0;
    qint64 _start = 0;
    int _duration = 0;
    Easing _curve = Easing::Linear;
    bool _moving = false;
    QPointer<QWidget> _owner;
};

// Linear blend of two colours, t in 0..1.
QColor mixColor(const QColor &a, const QColor &b, double t);

} // namespace kestro
