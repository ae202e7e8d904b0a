// The one size bound of "settings.json". The module refuses to write a larger file and reads one as
// damaged; the host reads no more than this before it looks for the close rule. One value for both,
// so they never disagree about a file.
#pragma once

#include <cstddef>

namespace kestro {

inline constexpr std::size_t kSettingsMaxBytes = 16u * 1024u * 1024u;

} // namespace kestro
