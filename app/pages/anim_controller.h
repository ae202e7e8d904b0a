// A page's animation controller: runs 0 -> 1 over its duration on the shared animation ticker. Its
// value is read from the module clock, so a picture taken at any moment of virtual time is exact;
// the ticker only brings the frames (repaints, tick listeners) and the completion.
#pragma once

#include "ui/animation.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kestro {

class AnimController {
public:
    explicit AnimController(int durationMs, QWidget *owner = nullptr);

    // Repainted on every frame of a run.
    void setOwner(QWidget *owner) { _driver.setOwner(owner); }
    void setDuration(int ms) { _duration = ms; }
    int duration() const { return _duration; }
    // Runs from 0 (restarts a running one). With instant animations it completes at once.
    void forward();
    // Stops where it is.
    void stop();

    double value() const;
    bool running() const { return _running; }
    bool completed() const { return !_running && _value >= 1; }

    // Every frame of a run; once at the end of a run.
    std::function<void()> onTick;
    std::function<void()> onCompleted;

private:
    void finish();

    AnimatedValue _driver;
    qint64 _start = 0;
    int _duration;
    bool _running = false;
    double _value = 0;
};

// A repeating phase (0..1 over the period; one second for the spinner and the dots): a function of
// the clock from its creation, ticking frames only while someone shows it moving.
class SpinClock {
public:
    explicit SpinClock(int periodMs = 1000, QWidget *owner = nullptr);
    void setOwner(QWidget *owner) { _frames.setOwner(owner); }
    double value() const;
    // Frames run while moving is on.
    void setMoving(bool moving);
    bool moving() const { return _moving; }

private:
    int _period;
    qint64 _created;
    bool _moving = false;
    AnimController _frames;
};

} // namespace kestro
