// What the engine handed the module's entry, kept for the run: the assets folder. The channel
// functions of the same table are used through NativeChannel::attach (core/native.h).
#pragma once

#include "kestro_module.h"

#include <QString>

namespace kestro {

// Set once by the module's entry; null in tests and before the entry ran.
void setModuleHost(const KsModuleHost *host);
const KsModuleHost *moduleHost();

// The absolute assets folder the engine resolved ("<install>/data/assets"); empty without an engine.
QString assetsDir();

} // namespace kestro
