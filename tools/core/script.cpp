/*
 * Answers questions about the script from its JSON file. Each getter here calls load(), which
 * reads the file afresh through readFile() and fsPath(), then checks presence and type before
 * converting. A missing file, broken JSON or a value of the wrong type therefore gives the
 * getter's default. The path is the only state, so an edit takes effect at the next call.
 */
#include "script.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestro::core {

std::filesystem::path fsPath(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::optional<std::string> readFile(const std::string &utf8Path, std::string *error)
{
    std::ifstream in(fsPath(utf8Path), std::ios::binary);
    if (!in) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json Script::load() const
{
    if (_path.empty())
        return Json::object();
    const auto text = readFile(_path);
    if (!text)
        return Json::object();
    // The false turns exceptions off: malformed text gives a discarded value, which is_object()
    // rejects just as it does a top-level array.
    Json j = Json::parse(*text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

std::optional<Json> Script::line(const std::string &tag) const
{
    const Json j = load();
    // j is const, so [] must not meet a missing key; contains() goes first at each level.
    if (j.contains("lines") && j["lines"].is_object() && j["lines"].contains(tag) && j["lines"][tag].is_object())
        return j["lines"][tag];
    return std::nullopt;
}

std::int64_t Script::apiLateMs() const
{
    const Json j = load();
    return j.contains("api_late_ms") && j["api_late_ms"].is_number_integer() ? j["api_late_ms"].get<std::int64_t>() : 0;
}

std::optional<int> Script::apiIdleMs() const
{
    const Json j = load();
    if (j.contains("api_idle_ms") && j["api_idle_ms"].is_number_integer()) {
        // Range-checked as 64 bits before narrowing: 600000 passes, while 0 and 600001 count as
        // unset.
        const auto ms = j["api_idle_ms"].get<std::int64_t>();
        if (ms > 0 && ms <= 600'000)
            return int(ms);
    }
    return std::nullopt;
}

std::optional<std::string> Script::now(const std::string &group) const
{
    const Json j = load();
    if (j.contains("now") && j["now"].is_object() && j["now"].contains(group) && j["now"][group].is_string())
        return j["now"][group].get<std::string>();
    return std::nullopt;
}

std::optional<std::string> Script::refuse() const
{
    const Json j = load();
    if (j.contains("refuse") && j["refuse"].is_string() && !j["refuse"].get<std::string>().empty())
        return j["refuse"].get<std::string>();
    return std::nullopt;
}

} // namespace kestro::core
