// The module's assets folder as the controls see it: set once by the module's entry from what the
// engine handed it (tests and benchmarks set their own).
#pragma once

#include <QImage>
#include <QString>

namespace kestro {

void setAssetsFolder(const QString &dir);
// Empty until set.
QString assetsFolder();

// The earth picture of the folder's "earth.png", decoded once per folder and shared by every tile that
// shows it; null when it cannot be read.
QImage earthPicture();

} // namespace kestro
