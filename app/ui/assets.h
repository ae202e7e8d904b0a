// The module's assets folder as the controls see it: set once by the module's entry from what the
// engine handed it (tests and benchmarks set their own).
#pragma once

#include <QString>

namespace kestro {

void setAssetsFolder(const QString &dir);
// Empty until set.
QString assetsFolder();

} // namespace kestro
