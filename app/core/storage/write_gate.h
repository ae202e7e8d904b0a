// Writes to the data folder wait while its access rights are being set at start-up: the start
// registers the wait, every writer of the folder passes through awaitDataWrites() first. Reads do
// not wait.
#pragma once

#include <functional>

namespace kestro {

// The wait for the start-up's access-rights runs; empty once they are over. Called at most once.
void setDataWriteWait(std::function<void()> wait);
// Before any write to the data folder: waits for the runs when they still go on.
void awaitDataWrites();

} // namespace kestro
