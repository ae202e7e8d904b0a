// JSON documents from outside the running program (service answers, files of the data folder)
// parsed within fixed bounds. Nesting is what makes a document dangerous: the parser itself copes,
// but copying, writing and comparing a value recurse once per level. Width is what makes it slow:
// the ordered object finds a key by walking its members, so reading an object the plain way takes
// time that grows with the square of its width. Here each object being read keeps an index of its
// keys, and one object or array may only be so wide, so reading takes time linear in the size.
// Header-only, for the code that already has the JSON library (the module and the host's decisions).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro {

// Deepest nesting a document may have (values inside the top-level value count from 1).
inline constexpr int kJsonMaxDepth = 200;
// Largest document in bytes (20 MiB, as the service client's answer limit).
inline constexpr std::size_t kJsonMaxBytes = 20'971'520;
// Most members of one object. The widest objects read are a few dozen members (the settings, a
// node of the catalogue, the remote configuration); lists of many things are arrays.
inline constexpr std::size_t kJsonMaxMembers = 10'000;
// Most elements of one array. The longest real lists are the domain rules of a run configuration:
// a document at the size limit holds about 3 million of the shortest domains ("a.cn").
inline constexpr std::size_t kJsonMaxElements = 4'194'304;

namespace bounded_json_detail {

using Json = nlohmann::ordered_json;

// Builds the document from the parser's events, refusing it as soon as it passes a bound.
class Builder {
public:
    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return put(Json(value)) != nullptr; }
    bool string(Json::string_t &value) { return put(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t &) { return refuse("binary data"); } // never in JSON text
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t &name)
    {
        Open &top = _open.back();
        // The members as the list they are kept in (the ordered object hides its list access).
        auto &members = static_cast<Json::object_t::Container &>(top.value->get_ref<Json::object_t &>());
        // A key named twice keeps its first place and takes the later value.
        std::size_t at = members.size();
        if (top.index.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == name) {
                    at = i;
                    break;
                }
        } else if (const auto found = top.index.find(name); found != top.index.end()) {
            at = found->second;
        }
        if (at < members.size()) {
            members[at].second = Json();
            _slot = &members[at].second;
            return true;
        }
        if (members.size() >= kJsonMaxMembers)
            return refuse("an object has more than " + std::to_string(kJsonMaxMembers) + " members");
        // Small objects are searched member by member; a wide one gets its index.
        if (members.size() >= kIndexFrom) {
            if (top.index.empty())
                for (std::size_t i = 0; i < members.size(); ++i)
                    top.index.emplace(members[i].first, i);
            top.index.emplace(name, members.size());
        }
        // Appended directly: the ordered object's own insertion would search it once more.
        members.emplace_back(std::move(name), Json());
        _slot = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        return refuse(std::string("not JSON: ") + error.what());
    }

    Json &root() { return _root; }
    const std::string &refusal() const { return _refusal; }

private:
    static constexpr std::size_t kIndexFrom = 16;

    struct Open {
        Json *value;
        std::unordered_map<std::string, std::size_t> index; // key -> place, once the object is wide
    };

    bool refuse(std::string why)
    {
        if (_refusal.empty())
            _refusal = std::move(why);
        return false;
    }

    // Places a value where the document goes on; null when a bound is passed.
    Json *put(Json &&value)
    {
        if (_open.size() > static_cast<std::size_t>(kJsonMaxDepth)) {
            refuse("nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
            return nullptr;
        }
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json &container = *_open.back().value;
        if (container.is_object()) {
            *_slot = std::move(value);
            return _slot;
        }
        auto &elements = container.get_ref<Json::array_t &>();
        if (elements.size() >= kJsonMaxElements) {
            refuse("an array has more than " + std::to_string(kJsonMaxElements) + " elements");
            return nullptr;
        }
        elements.push_back(std::move(value));
        return &elements.back();
    }

    // A container stays where it was put while it is open: only the innermost one grows.
    bool open(Json::value_t type)
    {
        Json *value = put(Json(type));
        if (!value)
            return false;
        _open.push_back(Open{value, {}});
        return true;
    }

    bool close()
    {
        _open.pop_back();
        return true;
    }

    Json _root;
    std::vector<Open> _open;
    Json *_slot = nullptr; // the value of the object member whose key came last
    std::string _refusal;
};

} // namespace bounded_json_detail

// The parsed document, or nullopt when it is not JSON, is larger than maxBytes, nests deeper than
// kJsonMaxDepth or has an object or array wider than kJsonMaxMembers or kJsonMaxElements; why, when
// given, then receives the reason in words.
inline std::optional<nlohmann::ordered_json> parseBoundedJson(std::string_view bytes,
                                                              std::size_t maxBytes = kJsonMaxBytes,
                                                              std::string *why = nullptr)
{
    const auto refused = [why](std::string reason) -> std::optional<nlohmann::ordered_json> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    if (bytes.size() > maxBytes)
        return refused("larger than " + std::to_string(maxBytes) + " bytes");
    try {
        bounded_json_detail::Builder builder;
        if (!nlohmann::ordered_json::sax_parse(bytes.begin(), bytes.end(), &builder))
            return refused(builder.refusal());
        return std::move(builder.root());
    } catch (const std::exception &e) {
        return refused(e.what());
    }
}

} // namespace kestro
