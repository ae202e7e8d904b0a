#include "core/storage/datafiles.h"
#include "core/storage/settings.h"
#include "policy.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>

using namespace kestro;
using namespace kestro::test;

namespace {

class SettingsTest : public DataDirTest {};

TEST_F(SettingsTest, LegacyImportConvertsValuesAndReachesJsonOnFirstSave)
{
    put("settings.txt", "close=tray\ncheck=1\ndirect=a.com|b.org\n=ignored\nspeed=0\nlang= en \nnoequals\r\n");
    EXPECT_EQ(setting("close", "quit"), "background");
    EXPECT_TRUE(setting("check", false));
    EXPECT_FALSE(setting("speed", true));
    EXPECT_EQ(setting("direct", ""), "a.com\nb.org");
    EXPECT_EQ(setting("lang", "zh"), "en");
    EXPECT_FALSE(settingsMap().contains(""));
    EXPECT_FALSE(exists("settings.json")) << "importing must not write";

    saveSetting("mode", "smart");
    const Json written = Json::parse(get("settings.json").toStdString());
    EXPECT_EQ(written["close"], "background");
    EXPECT_EQ(written["check"], true);
    EXPECT_EQ(written["direct"], "a.com\nb.org");
    EXPECT_EQ(written["mode"], "smart");
}

TEST_F(SettingsTest, LegacyImportKeepsTheLinesBeforeTheFirstUndecodableOne)
{
    put("settings.txt", "lang=en\ncheck=1\nnode=\xe5\x9b\n\nspeed=1\nmode=smart\n");
    EXPECT_EQ(setting("lang", "zh"), "en");
    EXPECT_TRUE(checkSetting());
    EXPECT_FALSE(settingsMap().contains("node"));
    EXPECT_FALSE(speedSetting()) << "lines after the undecodable one are not read";
    EXPECT_EQ(setting("mode", "global"), "global");

    resetSettingsCache();
    put("settings.txt", "\xff\nlang=en\n");
    EXPECT_TRUE(settingsMap().empty());
}

// The host decides the window's close from settings.json on its own. For every file, the module
// and the host must agree on the top-level "close": values elsewhere in the file never count.
TEST_F(SettingsTest, HostAndModuleAgreeOnTheCloseSetting)
{
    const QByteArray files[] = {
        R"({"close":"background"})",
        R"({"close":"quit"})",
        R"({"direct":"close","proxy":"background.example"})",
        R"({"direct":"close","proxy":"background.example","close":"quit"})",
        R"({"x":"close","y":"background"})",
        R"({"close":1,"background":0})",
        R"({"close":"backgroundX"})",
        R"({"close":"quit","close":"background"})",
        R"({"sub":{"close":"background"}})",
        R"({"close":"background")",
        "\xEF\xBB\xBF{\"close\":\"background\"}",
        R"(["close","background"])",
        "",
    };
    for (const QByteArray &bytes : files) {
        resetSettingsCache();
        put("settings.json", bytes);
        const bool module = closeSetting() == QLatin1String("background");
        const bool host = host::readCloseToBackground(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        EXPECT_EQ(host, module) << bytes.toStdString();
    }
    // What the module writes, the host reads back, also with a list that holds the word.
    resetSettingsCache();
    QFile::remove(file("settings.json"));
    saveSetting("direct", "close\nbackground.example");
    for (const char *value : {"background", "quit"}) {
        saveClose(value);
        const QByteArray bytes = get("settings.json");
        EXPECT_EQ(host::readCloseToBackground(std::string_view(bytes.constData(), std::size_t(bytes.size()))),
                  QByteArray(value) == "background");
    }
}

TEST_F(SettingsTest, DamagedOrNonObjectFileGivesDefaultsAndNextSaveKeepsOnlyNewKeys)
{
    for (const QByteArray &content : {QByteArray("[1,2,3]"), QByteArray("{\"close\":\"background\""),
                                      QByteArray("\xff\xfe{}"), QByteArray("")}) {
        SCOPED_TRACE(content.toStdString());
        resetSettingsCache();
        put("settings.json", content);
        EXPECT_EQ(closeSetting(), "quit");
        EXPECT_TRUE(checkSetting());
        saveSetting("lang", "en");
        EXPECT_EQ(get("settings.json"), QByteArray("{\"lang\":\"en\"}"));
    }
}

TEST_F(SettingsTest, TypedReadsNeverConvert)
{
    put("settings.json", R"({"rollout":"5","check":"1","autostart":1,"close":true,"catalog-at":12.5,"speed":true,"tags-at":1700000000000})");
    EXPECT_EQ(setting("rollout", -1), -1);
    EXPECT_TRUE(checkSetting()) << "text \"1\" is not a boolean";
    EXPECT_FALSE(autostartSetting()) << "integer 1 is not a boolean";
    EXPECT_EQ(closeSetting(), "quit");
    EXPECT_EQ(setting("catalog-at", 0), 0) << "a decimal is not an integer";
    EXPECT_TRUE(speedSetting());
    EXPECT_EQ(setting("tags-at", 0), 1700000000000LL);
    EXPECT_EQ(setting("missing", "dflt"), "dflt");
}

TEST_F(SettingsTest, SavedFileIsCompactInInsertionOrderWithRawCloseBytes)
{
    put("settings.json", R"({"lang":"zh","mode":"global"})");
    saveClose("background");
    saveLang("en"); // existing key keeps its place
    saveAutostart(true);
    saveSetting("direct", "例子.cn\n\"q\"");
    const QByteArray bytes = get("settings.json");
    EXPECT_EQ(bytes, QByteArray(R"({"lang":"en","mode":"global","close":"background","autostart":true,"direct":"例子.cn\n\"q\""})"));
    EXPECT_TRUE(bytes.contains("\"close\":\"background\""));
    EXPECT_FALSE(exists("settings.json.new"));
}

TEST_F(SettingsTest, MapIsReadOncePerRun)
{
    saveSpeed(true);
    put("settings.json", "{}"); // changed by another program mid-run: not seen
    EXPECT_TRUE(speedSetting());
}

TEST_F(SettingsTest, LastNodeAndConfigRev)
{
    EXPECT_FALSE(lastNode().has_value());
    put("last-node", "  \n\t ");
    EXPECT_FALSE(lastNode().has_value());
    put("last-node", " hk-2\n");
    EXPECT_EQ(lastNode().value_or(""), "hk-2");
    put("cfg-rev", "0123456789ab\n");
    EXPECT_EQ(storedConfigRev(), "0123456789ab");
}

TEST_F(SettingsTest, WriteAtomicReplacesLeftoverAndCreatesFolders)
{
    put("rules/x.srs.new", "stale partial");
    writeAtomic(file("rules/x.srs"), QByteArray("fresh"));
    EXPECT_EQ(get("rules/x.srs"), "fresh");
    EXPECT_FALSE(exists("rules/x.srs.new"));
    writeData("deep/inner/name.txt", "v");
    EXPECT_EQ(readData("deep/inner/name.txt"), "v");
}

TEST_F(SettingsTest, ReadDataNeverFails)
{
    EXPECT_EQ(readData("absent"), "");
    put("nodes.json", "\xc3\x28 bad utf8");
    EXPECT_EQ(readData("nodes.json"), "");
    put("address.txt", "  addr-1  \n");
    EXPECT_EQ(readData("address.txt"), "addr-1");
    deleteData("address.txt");
    deleteData("address.txt"); // deleting twice is fine
    EXPECT_FALSE(exists("address.txt"));
}

TEST_F(SettingsTest, SaveFailureReachesCaller)
{
    // The data folder is a file: nothing can be written below it.
    blockDataDir();
    EXPECT_THROW(saveSetting("lang", "en"), std::exception);
    EXPECT_THROW(writeData("address.txt", "x"), std::exception);
    EXPECT_NO_THROW(writeData("token", "secret")); // protected names never fail
}

} // namespace
