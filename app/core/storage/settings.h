// The settings store ("settings.json" in the data folder) and its typed accessors.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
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

// The page's message when saved rules would make the settings file too large to read back.
inline constexpr const char *kTooManyRulesMessage = "规则太多，无法保存。";

// What became of a save. Never an exception: a settings change must not end the program.
enum class SettingsSave {
    Saved,      // in memory and in "settings.json"
    ForThisRun, // the file could not be written: the values hold for this run (logged and reported),
                // and the next save that works writes them all
    TooLarge,   // the file would pass its size bound: refused, nothing changed (logged and reported)
};

// Stores the values together and rewrites "settings.json" whole.
SettingsSave saveSettings(const QList<QPair<QString, Json>> &values);
SettingsSave saveSetting(const QString &key, const Json &value);
SettingsSave saveSetting(const QString &key, const QString &value);
SettingsSave saveSetting(const QString &key, const char *value);
SettingsSave saveSetting(const QString &key, bool value);
SettingsSave saveSetting(const QString &key, qint64 value);
inline SettingsSave saveSetting(const QString &key, int value) { return saveSetting(key, static_cast<qint64>(value)); }

// Whether saving the values would leave room in the settings file for the other settings (the rule
// pages ask before they save).
bool settingsFit(const QList<QPair<QString, Json>> &values);

// Who hears of a save that did not reach the disk or was refused: called on the receiver's thread
// on a later turn of the event loop, while the receiver lives, with the user's message. One
// receiver at a time; a new one replaces the old.
void onSettingsNotSaved(QObject *receiver, std::function<void(const QString &message)> handler);

bool autostartSetting();
bool speedSetting();
QString closeSetting();
bool checkSetting();
std::optional<QString> lastNode();
QString storedConfigRev();

SettingsSave saveLang(const QString &value);
SettingsSave saveClose(const QString &value);
SettingsSave saveAutostart(bool value);
SettingsSave saveCheck(bool value);
SettingsSave saveSpeed(bool value);
SettingsSave saveDns(const QString &value);
SettingsSave saveBt(const QString &value);
SettingsSave saveNetmode(const QString &value);

} // namespace kestro
