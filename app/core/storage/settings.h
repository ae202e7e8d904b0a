// The settings store ("settings.json" in the data folder) and its typed accessors.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestro {

using Json = nlohmann::ordered_json;

// The settings map, loaded on first use and kept for the whole run.
Json &settingsMap();
// Forgets the loaded map so the next access reads the file again (tests, and a changed data folder).
void resetSettingsCache();

// Older "settings.txt" import; read only while "settings.json" is absent.
Json importLegacySettings();

// Typed reads: the stored value when it has exactly the wanted JSON type, else the default.
bool setting(const QString &key, bool def);
qint64 setting(const QString &key, qint64 def);
inline qint64 setting(const QString &key, int def) { return setting(key, static_cast<qint64>(def)); }
QString setting(const QString &key, const QString &def);
inline QString setting(const QString &key, const char *def) { return setting(key, QString::fromUtf8(def)); }

// Stores the value and rewrites "settings.json" whole; throws on a file-system failure.
void saveSetting(const QString &key, const Json &value);
void saveSetting(const QString &key, const QString &value);
void saveSetting(const QString &key, const char *value);
void saveSetting(const QString &key, bool value);
void saveSetting(const QString &key, qint64 value);
inline void saveSetting(const QString &key, int value) { saveSetting(key, static_cast<qint64>(value)); }

bool autostartSetting();
bool speedSetting();
QString closeSetting();
bool checkSetting();
std::optional<QString> lastNode();
QString storedConfigRev();

void saveLang(const QString &value);
void saveClose(const QString &value);
void saveAutostart(bool value);
void saveCheck(bool value);
void saveSpeed(bool value);
void saveDns(const QString &value);
void saveBt(const QString &value);
void saveNetmode(const QString &value);

} // namespace kestro
