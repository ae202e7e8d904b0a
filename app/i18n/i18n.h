// Interface language and translation of the interface texts. Every text is written once, in
// Simplified Chinese, where it is used; L() gives it in the language of the setting "lang".
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace kestro {

// "lang" is "en" (English).
bool isEnglish();
// "lang" is "zht" (Traditional Chinese). Any value but "en" and "zht" is Simplified Chinese.
bool isTraditional();

// The interface text for a Simplified source text. One overload only, so `L` can be passed as a
// plain function value (mapping the parts of a text split at " · ", for instance).
QString L(const QString &source);

// Traditional Chinese form of a Simplified text (phrase table first, then one character at a time).
QString toTraditional(const QString &text);

// Translation of a notice or announcement text that the service sends (no remote overrides).
QString noticeText(const QString &text);

// Where remote text overrides come from: given a language key ("zh" or "en") and a source text,
// the replacement, if any. By default (and when set to none) the remote configuration's "texts".
using TextOverrideSource = std::function<std::optional<QString>(const QString &langKey, const QString &source)>;
void setTextOverrideSource(TextOverrideSource source);

} // namespace kestro
