// Marks on the start-up timeline, for the start-up benchmark's profile. With KESTRO_PROFILE set in
// the environment each mark goes to standard error as "profile <name> <microseconds>" on the
// monotonic clock (the same clock in every process of the machine, so the benchmark can line the
// marks up with its own start of the process); otherwise a mark does nothing.
#pragma once

namespace kestro {

bool profiling();
void profileMark(const char *name);

} // namespace kestro
