// The module's side of the engine: what the engine handed the entry (the assets folder and the
// channel functions), kept for the run.
#pragma once

#include "kestro_module.h"

#include <QString>

namespace kestro {

inline constexpr const char *kNativeChannel = "kestro/native";

// Set once by the module's entry; null in tests and before the entry ran.
void setModuleHost(const KsModuleHost *host);
const KsModuleHost *moduleHost();

// The absolute assets folder the engine resolved ("<install>/data/assets"); empty without an engine.
QString assetsDir();

// Sends a call without an argument on the native channel and does not wait for the answer.
// Without an engine it does nothing.
void notifyHost(const QString &method);

} // namespace kestro
