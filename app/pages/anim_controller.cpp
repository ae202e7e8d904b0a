/*
 * Gives 0 to 1 progress computed from the scheduler's clock, while an AnimatedValue brings the
 * frames and the end of a run. During a run value derives from _start; otherwise it returns the
 * stored _value. SpinClock takes its phase from its creation time and restarts an AnimController
 * merely to keep frames coming.
 */
#include "anim_controller.h"

#include "core/platform/scheduler.h"

#include <algorithm>

namespace kestro {

AnimController::AnimController(int durationMs, QWidget *owner) : _driver(0, owner), _duration(durationMs)
{
    _driver.onStep = [this] {
        if (onTick)
            onTick();
    };
    _driver.onFinished = [this] { finish(); };
}

void AnimController::forward()
{
    // The state is set before the driver starts, since an instant run completes inside animateTo
    // and finish ignores a run not marked as running.
    _start = Scheduler::instance().now();
    _value = 0;
    _running = true;
    _driver.set(0);
    _driver.animateTo(1, _duration, Easing::Linear);
}

void AnimController::stop()
{
    if (!_running)
        return;
    // Read while _running is still true; afterwards value would return the old stored number.
    _value = value();
    _running = false;
    _driver.set(_value);
}

double AnimController::value() const
{
    if (!_running)
        return _value;
    if (_duration <= 0)
        return 1;
    return std::clamp(double(Scheduler::instance().now() - _start) / _duration, 0.0, 1.0);
}

void AnimController::finish()
{
    if (!_running)
        return;
    // Settled before the callback, which may call forward again, as SpinClock's does.
    _running = false;
    _value = 1;
    if (onCompleted)
        onCompleted();
}

SpinClock::SpinClock(int periodMs, QWidget *owner)
    : _period(std::max(1, periodMs)), _created(Scheduler::instance().now()), _frames(_period, owner)
{
    _frames.onCompleted = [this] {
        if (_moving)
            _frames.forward();
    };
}

double SpinClock::value() const
{
    const qint64 since = Scheduler::instance().now() - _created;
    // The second modulo keeps the phase positive if the clock lies before _created: -250 with
    // period 1000 becomes 750, so 0.75.
    return double(((since % _period) + _period) % _period) / _period;
}

void SpinClock::setMoving(bool moving)
{
    // With instant animations nothing moves, so no frames are asked for.
    moving = moving && !AnimationTicker::instant();
    if (moving == _moving)
        return;
    _moving = moving;
    if (moving)
        _frames.forward();
    else
        _frames.stop();
}

} // namespace kestro
