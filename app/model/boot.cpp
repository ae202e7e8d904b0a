// Boot sequence and main-screen start.
#include "model/app_model.h"

namespace kestro {

// The boot screen's flow lands with the start-up flows; until then a boot run only claims the
// screen so that an older run stops.
QCoro::Task<> AppModel::runBoot(qint64 retryDelayMs, qint64 timeoutMs)
{
    Q_UNUSED(retryDelayMs);
    Q_UNUSED(timeoutMs);
    ++bootRun;
    bootStep = 1;
    screen = Screen::boot;
    notify();
    co_return;
}

QCoro::Task<> AppModel::enterMain()
{
    co_return;
}

} // namespace kestro
