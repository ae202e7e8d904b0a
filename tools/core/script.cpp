#include "script.h"

#include <QFile>

namespace kestro::core {

Json Script::load() const
{
    if (_path.isEmpty())
        return Json::object();
    QFile f(_path);
    if (!f.open(QIODevice::ReadOnly))
        return Json::object();
    Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    return j.is_object() ? j : Json::object();
}

std::optional<Json> Script::line(const QString &tag) const
{
    const Json j = load();
    const std::string key = tag.toStdString();
    if (j.contains("lines") && j["lines"].is_object() && j["lines"].contains(key) && j["lines"][key].is_object())
        return j["lines"][key];
    return std::nullopt;
}

qint64 Script::apiLateMs() const
{
    const Json j = load();
    return j.contains("api_late_ms") && j["api_late_ms"].is_number_integer() ? j["api_late_ms"].get<qint64>() : 0;
}

std::optional<QString> Script::now(const QString &group) const
{
    const Json j = load();
    const std::string key = group.toStdString();
    if (j.contains("now") && j["now"].is_object() && j["now"].contains(key) && j["now"][key].is_string())
        return QString::fromStdString(j["now"][key].get<std::string>());
    return std::nullopt;
}

std::optional<QString> Script::refuse() const
{
    const Json j = load();
    if (j.contains("refuse") && j["refuse"].is_string() && !j["refuse"].get<std::string>().empty())
        return QString::fromStdString(j["refuse"].get<std::string>());
    return std::nullopt;
}

} // namespace kestro::core
