/*
 * Keeps the user's settings as one JSON object in memory, loaded on first use from settings.json
 * or, when that does not exist, from the older settings.txt. The getters read this object and fall
 * back to a default when a value is absent or of the wrong type. A save builds a complete new
 * object, checks its encoded size, puts it in memory and then rewrites the whole file. Saves that
 * are refused or do not reach the disk are reported to one registered handler as well as through
 * the return value.
 */
#include "core/storage/settings.h"
#include "core/storage/write_gate.h"

#include "core/storage/datafiles.h"
#include "core/storage/log.h"
#include "core/platform/paths.h"
#include "settings_limit.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QStringList>
#include <memory>

namespace kestro {

namespace {

// Null means not loaded yet; settingsMap fills it and resetSettingsCache empties it.
std::unique_ptr<Json> g_map;
// A QPointer turns null when the receiver is destroyed, so report() then does nothing.
QPointer<QObject> g_receiver;
std::function<void(const QString &)> g_notSaved;

// Room the rule pages leave for every other setting, so that a full rule list never blocks them.
constexpr std::size_t kRoomForOthers = 64 * 1024;

std::string key8(const QString &key)
{
    return key.toStdString();
}

// Both the size check and the file use these bytes. Invalid UTF-8 in a value is replaced, where
// dump() would otherwise throw.
QByteArray encode(const Json &map)
{
    return QByteArray::fromStdString(map.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Queued, so the handler runs later from the receiver's event loop, not inside the save that
// failed. It is copied first, so a newly registered handler does not change a message already on
// its way.
void report(const QString &message)
{
    if (!g_receiver || !g_notSaved)
        return;
    const auto handler = g_notSaved;
    QMetaObject::invokeMethod(g_receiver.data(), [handler, message] { handler(message); }, Qt::QueuedConnection);
}

// A settings file this run cannot use is kept beside it (one copy, the newest) before the next
// save replaces it, so the user's rules are never lost for good.
void keepDamaged(const QString &path, const QString &why)
{
    const QString kept = path + QStringLiteral(".damaged");
    // An empty file holds nothing worth keeping, and returning here leaves an earlier .damaged
    // copy untouched.
    if (QFileInfo(path).size() == 0) {
        logEvent(QStringLiteral("settings"), QStringLiteral("settings.json is empty (") + why + QStringLiteral("): defaults"));
        return;
    }
    awaitDataWrites();
    // QFile::copy does not overwrite, so the previous copy has to go first.
    QFile::remove(kept);
    const bool copied = QFile::copy(path, kept);
    logEvent(QStringLiteral("settings"), QStringLiteral("settings.json is damaged (") + why + QStringLiteral("): defaults; ")
                                             + (copied ? QStringLiteral("kept as settings.json.damaged")
                                                       : QStringLiteral("could not keep a copy")));
}

// The result is always an object: each unusable file is set aside by keepDamaged and gives an
// empty one, from which the getters return their defaults.
Json loadMap()
{
    const QString path = settingsPath();
    if (!QFile::exists(path))
        return importLegacySettings();
    // Checked before reading, so an oversized file is never loaded into memory. The bound is the
    // one saveSettings enforces, and a file of exactly that size passes both.
    if (QFileInfo(path).size() > qint64(kSettingsMaxBytes)) {
        keepDamaged(path, QStringLiteral("too large"));
        return Json::object();
    }
    const auto text = readTextFile(path);
    if (!text) {
        keepDamaged(path, QStringLiteral("unreadable or not UTF-8"));
        return Json::object();
    }
    Json parsed = parseLocalJson(*text);
    if (!parsed.is_object()) {
        keepDamaged(path, parsed.is_discarded() ? QStringLiteral("not JSON") : QStringLiteral("not an object"));
        return Json::object();
    }
    return parsed;
}

// Works on a copy, so a save can still be refused without touching the live map. When a key
// appears twice in the list, the later value wins.
Json withValues(const Json &map, const QList<QPair<QString, Json>> &values)
{
    Json next = map;
    for (const auto &[key, value] : values)
        next[key8(key)] = value;
    return next;
}

} // namespace

// The reference is valid until resetSettingsCache. Changing the map through it alters memory only;
// saveSettings is what writes the file.
Json &settingsMap()
{
    if (!g_map)
        g_map = std::make_unique<Json>(loadMap());
    return *g_map;
}

// The next access reads the disk again, so values that were kept for this run only are gone after
// this.
void resetSettingsCache()
{
    g_map.reset();
}

// Writes nothing itself: the imported values reach settings.json with the first successful save,
// and until then every load without that file imports them again.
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
        // The first "=" separates, so "dns=a=b" gives the key "dns" and the value "a=b". Lines
        // without "=" or with nothing before it are skipped.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1).trimmed();
        // Values get the type and form the getters expect: "check=1" becomes true and any other
        // value false, "direct=a|b" becomes two lines, and "close=tray" becomes "background".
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

// Only whole JSON numbers count; 3.0 or "3" gives the default.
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

// TooLarge leaves both memory and file as they were. ForThisRun means the values apply now but did
// not reach the disk.
SettingsSave saveSettings(const QList<QPair<QString, Json>> &values)
{
    Json &map = settingsMap();
    Json next = withValues(map, values);
    const QByteArray bytes = encode(next);
    if (std::size_t(bytes.size()) > kSettingsMaxBytes) {
        logEvent(QStringLiteral("settings"), QStringLiteral("refused a save of ") + QString::number(bytes.size())
                                                 + QStringLiteral(" bytes: over the settings file's bound"));
        report(QString::fromUtf8(kTooManyRulesMessage));
        return SettingsSave::TooLarge;
    }
    // Memory is updated before the write, so the new values hold even if the disk fails. Since
    // each save encodes the whole map, the next one that succeeds stores them too.
    map = std::move(next);
    try {
        writeAtomic(settingsPath(), bytes);
    } catch (const std::exception &e) {
        logEvent(QStringLiteral("settings"), QStringLiteral("kept for this run only: ") + QString::fromUtf8(e.what()));
        report(QString::fromUtf8(kNotSavedMessage));
        return SettingsSave::ForThisRun;
    }
    return SettingsSave::Saved;
}

// Tries the values without saving them. With 65536 bytes held back, this can say no to a list that
// saveSettings itself would still accept.
bool settingsFit(const QList<QPair<QString, Json>> &values)
{
    return std::size_t(encode(withValues(settingsMap(), values)).size()) + kRoomForOthers <= kSettingsMaxBytes;
}

// There is one slot: a second registration replaces the first.
void onSettingsNotSaved(QObject *receiver, std::function<void(const QString &message)> handler)
{
    g_receiver = receiver;
    g_notSaved = std::move(handler);
}

SettingsSave saveSetting(const QString &key, const Json &value) { return saveSettings({{key, value}}); }
SettingsSave saveSetting(const QString &key, const QString &value) { return saveSetting(key, Json(value.toStdString())); }
// Without this overload a string literal would pick the bool version, because pointer to bool is a
// standard conversion and ranks above building a QString.
SettingsSave saveSetting(const QString &key, const char *value) { return saveSetting(key, QString::fromUtf8(value)); }
SettingsSave saveSetting(const QString &key, bool value) { return saveSetting(key, Json(value)); }
SettingsSave saveSetting(const QString &key, qint64 value) { return saveSetting(key, Json(value)); }

bool autostartSetting() { return setting(QStringLiteral("autostart"), false); }
bool speedSetting() { return setting(QStringLiteral("speed"), false); }
QString closeSetting() { return setting(QStringLiteral("close"), "quit"); }
bool checkSetting() { return setting(QStringLiteral("check"), true); }

// Kept in a data file of its own, not in the settings map. readData gives "" on any failure, so an
// unreadable file also means no last node.
std::optional<QString> lastNode()
{
    const QString text = readData(QStringLiteral("last-node")).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Goes through readData, which prefers a value held in memory for this run over the one on disk.
QString storedConfigRev() { return readData(QStringLiteral("cfg-rev")); }

SettingsSave saveLang(const QString &value) { return saveSetting(QStringLiteral("lang"), value); }
SettingsSave saveClose(const QString &value) { return saveSetting(QStringLiteral("close"), value); }
SettingsSave saveAutostart(bool value) { return saveSetting(QStringLiteral("autostart"), value); }
SettingsSave saveCheck(bool value) { return saveSetting(QStringLiteral("check"), value); }
SettingsSave saveSpeed(bool value) { return saveSetting(QStringLiteral("speed"), value); }
SettingsSave saveDns(const QString &value) { return saveSetting(QStringLiteral("dns"), value); }
SettingsSave saveBt(const QString &value) { return saveSetting(QStringLiteral("bt"), value); }
SettingsSave saveNetmode(const QString &value) { return saveSetting(QStringLiteral("netmode"), value); }

} // namespace kestro
