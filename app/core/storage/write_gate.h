// Writes to the data folder wait while its access rights are being set at start-up: the start
// registers the wait, every writer of the folder passes through awaitDataWrites() first. Reads do
// not wait. Appends that need not land at once (the event log) are held instead and made, in order,
// once the runs have ended.
#pragma once

#include <functional>

namespace kestro {

// The wait for the start-up's access-rights runs; empty once they are over. Called at most once with a
// wait; a wait also holds appends until releaseDataAppends().
void setDataWriteWait(std::function<void()> wait);
// Before any write to the data folder: waits for the runs when they still go on.
void awaitDataWrites();
// An append to a data file: made now when appends are not held, else kept and made by
// releaseDataAppends(), in the order they came.
void appendData(std::function<void()> append);
// Called once the runs have ended: makes the kept appends (and any that come meanwhile) and stops
// holding them.
void releaseDataAppends();

} // namespace kestro
