// Simplified to Traditional Chinese: a phrase table applied first, then a character table.
#pragma once

#include "i18n/i18n_tables.h"

#include <cstddef>

namespace kestro::i18n {

// Phrase pairs (Simplified, Traditional), in the order written.
const std::vector<TextPair> &hantPhraseTable();

// The character table: parallel arrays of Simplified and Traditional characters, ascending by the
// Simplified character, kHantCharCount entries each.
extern const char16_t kHantSimplified[];
extern const char16_t kHantTraditional[];
extern const std::size_t kHantCharCount;

// The Traditional form of one character, or the character itself when the table has none.
char32_t hantChar(char32_t c);

} // namespace kestro::i18n
