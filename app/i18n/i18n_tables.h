// The translation tables behind L(), exposed for the code that consults them and for tests.
#pragma once

#include <vector>

namespace kestro::i18n {

struct TextPair {
    const char *source;  // UTF-8
    const char *text;    // UTF-8
};

// English texts of the interface, keyed by the whole Simplified source text.
const std::vector<TextPair> &englishTable();
// English texts added for sources shown through L() that englishTable() lacks.
const std::vector<TextPair> &englishAddedTable();
// Place and tag names, consulted after the English tables.
const std::vector<TextPair> &placeTable();
// English of notice texts from the service.
const std::vector<TextPair> &noticeTable();

} // namespace kestro::i18n
