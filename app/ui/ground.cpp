/*
 * Holds one process-wide optional flag that signals only real changes, and picks a ground colour
 * from values handed in by the caller.
 */
#include "ground.h"

namespace kestro {

MainGroundBlue &MainGroundBlue::instance()
{
    static MainGroundBlue *one = new MainGroundBlue;   // lives for the process
    return *one;
}

void MainGroundBlue::set(std::optional<bool> value)
{
    if (value == _value)
        return;
    _value = value;
    emit changed();
}

QColor groundColor(GroundKind kind, std::optional<bool> mainGroundBlue, bool connected)
{
    switch (kind) {
    case GroundKind::Main:
        // A published value wins over connected: false gives the dark ground even when connected
        // is true.
        return QColor::fromRgba(mainGroundBlue.value_or(connected) ? kGroundBlue : kGroundDarkBlue);
    case GroundKind::Boot:
        return QColor::fromRgba(kGroundBoot);
    case GroundKind::Other:
        break;
    }
    return QColor::fromRgba(kGroundBlue);
}

} // namespace kestro
