// JSON documents from outside the running program (service answers, files of the data folder)
// parsed within fixed bounds. Nesting is what makes a document dangerous: the parser itself copes,
// but copying, writing and comparing a value recurse once per level. Header-only, for the code that
// already has the JSON library (the module and the host's decisions).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestro {

// Deepest nesting a document may have (values inside the top-level value count from 1).
inline constexpr int kJsonMaxDepth = 200;
// Largest document in bytes (20 MiB, as the service client's answer limit).
inline constexpr std::size_t kJsonMaxBytes = 20'971'520;

// The parsed document, or nullopt when it is not JSON, is larger than maxBytes or nests deeper
// than kJsonMaxDepth.
inline std::optional<nlohmann::ordered_json> parseBoundedJson(std::string_view bytes,
                                                              std::size_t maxBytes = kJsonMaxBytes)
{
    using Json = nlohmann::ordered_json;
    if (bytes.size() > maxBytes)
        return std::nullopt;
    struct TooDeep {};
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json &) {
        if (depth > kJsonMaxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(bytes.begin(), bytes.end(), limit, /*allow_exceptions=*/true);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kestro
