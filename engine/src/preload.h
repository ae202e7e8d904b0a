// The module library's head start: loaded on a worker thread while the UI thread builds the
// application and the window, so that the view's own load finds it in memory.
#pragma once

#include <QString>

namespace kestro::engine {

// The folder of the running executable, also before an application object exists.
QString executableDirectory();

// Starts loading the library at `modulePath` (absolute) on a worker thread, after waiting for an
// earlier preload. Errors are dropped: the view's own load reports them.
void startPreload(const QString &modulePath);

// Waits until a preload under way has ended; returns at once when there is none.
void finishPreload();

} // namespace kestro::engine
