#include "core/storage/settings.h"

#include "core/storage/datafiles.h"
#include "core/platform/paths.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <memory>

namespace kestro {

namespace {

std::unique_ptr<Json> g_map;

std::string key8(const QString &key)
{
    return key.toStdString();
}

Json loadMap()
{
    const QString path = settingsPath();
    if (!QFile::exists(path))
        return importLegacySettings();
    const auto text = readTextFile(path);
    if (!text)
        return Json::object();
    Json parsed = parseLocalJson(*text);
    if (!parsed.is_object())
        return Json::object();
    return parsed;
}

} // namespace

Json &settingsMap()
{
    if (!g_map)
        g_map = std::make_unique<Json>(loadMap());
    return *g_map;
}

void resetSettingsCache()
{
    g_map.reset();
}

Json importLegacySettings()
{
    Json map = Json::object();
    QFile file(dataPath(QStringLiteral("settings.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return map;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return map;
    // Line by line: a line that is not UTF-8 ends the import, and the lines before it stay.
    for (const QByteArray &raw : bytes.split('\n')) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString line = decoder.decode(raw);
        if (decoder.hasError())
            break;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("check") || key == QLatin1String("autostart") || key == QLatin1String("speed")
            || key == QLatin1String("update"))
            map[key8(key)] = (value == QLatin1String("1"));
        else if (key == QLatin1String("direct") || key == QLatin1String("proxy"))
            map[key8(key)] = QString(value).replace(QLatin1Char('|'), QLatin1Char('\n')).toStdString();
        else if (key == QLatin1String("close"))
            map[key8(key)] = (value == QLatin1String("tray") ? QStringLiteral("background") : value).toStdString();
        else
            map[key8(key)] = value.toStdString();
    }
    return map;
}

bool setting(const QString &key, bool def)
{
    const Json &map = settingsMap();
    const auto it = map.find(key8(key));
    return (it != map.end() && it->is_boolean()) ? it->get<bool>() : def;
}

qint64 setting(const QString &key, qint64 def)
{
    const Json &map = settingsMap();
    const auto it = map.find(key8(key));
    if (it == map.end())
        return def;
    if (it->is_number_integer())
        return it->get<qint64>();
    return def;
}

QString setting(const QString &key, const QString &def)
{
    const Json &map = settingsMap();
    const auto it = map.find(key8(key));
    return (it != map.end() && it->is_string()) ? QString::fromStdString(it->get<std::string>()) : def;
}

void saveSetting(const QString &key, const Json &value)
{
    Json &map = settingsMap();
    map[key8(key)] = value;
    writeAtomic(settingsPath(), QByteArray::fromStdString(map.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void saveSetting(const QString &key, const QString &value) { saveSetting(key, Json(value.toStdString())); }
void saveSetting(const QString &key, const char *value) { saveSetting(key, QString::fromUtf8(value)); }
void saveSetting(const QString &key, bool value) { saveSetting(key, Json(value)); }
void saveSetting(const QString &key, qint64 value) { saveSetting(key, Json(value)); }

bool autostartSetting() { return setting(QStringLiteral("autostart"), false); }
bool speedSetting() { return setting(QStringLiteral("speed"), false); }
QString closeSetting() { return setting(QStringLiteral("close"), "quit"); }
bool checkSetting() { return setting(QStringLiteral("check"), true); }

std::optional<QString> lastNode()
{
    const QString text = readData(QStringLiteral("last-node")).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString storedConfigRev() { return readData(QStringLiteral("cfg-rev")); }

void saveLang(const QString &value) { saveSetting(QStringLiteral("lang"), value); }
void saveClose(const QString &value) { saveSetting(QStringLiteral("close"), value); }
void saveAutostart(bool value) { saveSetting(QStringLiteral("autostart"), value); }
void saveCheck(bool value) { saveSetting(QStringLiteral("check"), value); }
void saveSpeed(bool value) { saveSetting(QStringLiteral("speed"), value); }
void saveDns(const QString &value) { saveSetting(QStringLiteral("dns"), value); }
void saveBt(const QString &value) { saveSetting(QStringLiteral("bt"), value); }
void saveNetmode(const QString &value) { saveSetting(QStringLiteral("netmode"), value); }

} // namespace kestro
