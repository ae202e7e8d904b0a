#include "core/storage/datafiles.h"
#include "core/storage/settings.h"
#include "policy.h"
#include "settings_limit.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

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

// A save is acknowledged only once it survives a power cut: the file is synced before the rename,
// and the folder after it (the rename lives in the folder). Watched from outside, in a child run of
// this test under strace.
TEST_F(SettingsTest, AtomicWriteSyncsTheFileThenTheFolderAfterTheRename)
{
    const QByteArray probe = qgetenv("KESTRO_SYNC_PROBE");
    if (!probe.isEmpty()) {
        writeAtomic(QString::fromUtf8(probe), QByteArray("saved"));
        return;
    }
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString target = file("settings.json");
    const QString folder = QFileInfo(target).absolutePath();
    const QString trace = root() + QStringLiteral("/trace.txt");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRO_SYNC_PROBE"), target);
    child.setProcessEnvironment(env);
    child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace,
                         QStringLiteral("-e"), QStringLiteral("trace=open,openat,fsync,fdatasync,rename,renameat,renameat2"),
                         QCoreApplication::applicationFilePath(),
                         QStringLiteral("--gtest_filter=SettingsTest.AtomicWriteSyncsTheFileThenTheFolderAfterTheRename")});
    ASSERT_TRUE(child.waitForFinished(60'000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_EQ(get("settings.json"), "saved");

    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    const QRegularExpression opened(QStringLiteral(R"re(open(?:at)?\((?:AT_FDCWD, )?"([^"]*)".*\)\s+=\s+(\d+))re"));
    const QRegularExpression synced(QStringLiteral(R"re(f(?:data)?sync\((\d+)\)\s+=\s+0)re"));
    QMap<QString, QString> pathOf; // descriptor -> path, as last opened
    bool fileSynced = false, renamed = false, folderSynced = false;
    for (const QString &line : lines) {
        if (const auto m = opened.match(line); m.hasMatch()) {
            pathOf[m.captured(2)] = m.captured(1);
        } else if (const auto m = synced.match(line); m.hasMatch()) {
            const QString path = pathOf.value(m.captured(1));
            if (path == target + QStringLiteral(".new") && !renamed)
                fileSynced = true;
            if (path == folder && renamed)
                folderSynced = true;
        } else if (line.contains(QStringLiteral("rename")) && line.contains(target + QStringLiteral(".new\""))
                   && line.endsWith(QStringLiteral("= 0"))) {
            renamed = true;
        }
    }
    EXPECT_TRUE(fileSynced) << "the new file is synced before the rename";
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(folderSynced) << "the folder is synced after the rename";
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

TEST_F(SettingsTest, DataFileWriteFailureReachesCaller)
{
    // The data folder is a file: nothing can be written below it.
    blockDataDir();
    EXPECT_THROW(writeData("address.txt", "x"), std::exception);
    EXPECT_NO_THROW(writeData("token", "secret")); // protected names never fail
}

// A settings change that cannot reach the disk never ends the program: the value holds for the run,
// the receiver hears of it with the user's message, and the next save that works writes it too.
TEST_F(SettingsTest, UnwritableFileKeepsTheChangeForTheRunAndSaysSo)
{
    saveSetting("mode", "smart");
    QObject receiver;
    QStringList heard;
    onSettingsNotSaved(&receiver, [&heard](const QString &text) { heard << text; });

    // A folder where the temporary file goes: only this file fails, the data folder works.
    ASSERT_TRUE(QDir(root()).mkpath(file("settings.json.new")));
    SettingsSave result = SettingsSave::Saved;
    EXPECT_NO_THROW(result = saveLang("en"));
    EXPECT_EQ(result, SettingsSave::ForThisRun);
    EXPECT_EQ(setting("lang", "zh"), "en") << "kept for this run";
    EXPECT_EQ(get("settings.json"), QByteArray(R"({"mode":"smart"})")) << "the file is not torn";
    EXPECT_TRUE(heard.isEmpty()) << "reported on a later turn of the event loop";
    EXPECT_TRUE(pumpUntil([&] { return !heard.isEmpty(); }, 2000));
    EXPECT_EQ(heard, QStringList{QString::fromUtf8(kNotSavedMessage)});

    ASSERT_TRUE(QDir(file("settings.json.new")).removeRecursively());
    EXPECT_EQ(saveCheck(false), SettingsSave::Saved);
    EXPECT_EQ(get("settings.json"), QByteArray(R"({"mode":"smart","lang":"en","check":false})"));

    // A receiver that is gone hears nothing.
    heard.clear();
    {
        QObject gone;
        onSettingsNotSaved(&gone, [&heard](const QString &text) { heard << text; });
    }
    blockDataDir();
    EXPECT_EQ(saveSpeed(true), SettingsSave::ForThisRun);
    EXPECT_TRUE(speedSetting());
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(heard.isEmpty());
    onSettingsNotSaved(nullptr, {});
}

// The settings file has one size bound, shared with the host: a save that would pass it is refused
// before anything changes, and a file over it reads as damaged on both sides.
TEST_F(SettingsTest, SizeBoundIsSharedWithTheHostAndRefusesLargerSaves)
{
    saveClose("background");
    const QByteArray before = get("settings.json");
    const QString huge(qsizetype(kSettingsMaxBytes), QLatin1Char('a'));
    QObject receiver;
    QStringList heard;
    onSettingsNotSaved(&receiver, [&heard](const QString &text) { heard << text; });
    EXPECT_FALSE(settingsFit({{"direct", Json(huge.toStdString())}}));
    EXPECT_EQ(saveSetting("direct", huge), SettingsSave::TooLarge);
    EXPECT_TRUE(setting("direct", "").isEmpty()) << "refused: nothing changed";
    EXPECT_TRUE(get("settings.json") == before);
    EXPECT_TRUE(pumpUntil([&] { return !heard.isEmpty(); }, 2000));
    EXPECT_EQ(heard.value(0), QString::fromUtf8(kTooManyRulesMessage));
    onSettingsNotSaved(nullptr, {});
    // A list that leaves room for the other settings fits.
    EXPECT_TRUE(settingsFit({{"direct", Json(std::string(kSettingsMaxBytes / 2, 'a'))}}));

    // Files at the bound and one byte over it: module and host read the same close rule.
    for (const std::size_t size : {kSettingsMaxBytes, kSettingsMaxBytes + 1}) {
        SCOPED_TRACE(size);
        const QByteArray head = R"({"close":"background","direct":")";
        const QByteArray tail = R"("})";
        const QByteArray bytes = head + QByteArray(qsizetype(size) - head.size() - tail.size(), 'a') + tail;
        resetSettingsCache();
        put("settings.json", bytes);
        const bool module = closeSetting() == QLatin1String("background");
        const bool host = host::readCloseToBackground(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        EXPECT_EQ(module, size <= kSettingsMaxBytes);
        EXPECT_EQ(host, module);
    }
}

// A settings file this run cannot use is kept beside it before the next save replaces it: one copy,
// the newest. An empty file holds nothing worth keeping.
TEST_F(SettingsTest, DamagedFileIsKeptBesideIt)
{
    const QByteArray cases[] = {
        QByteArray("{\"direct\":\"a.com\nb.org\",\"close\":"),
        QByteArray("[\"direct\"]"),
        QByteArray("\xff\xfe{}"),
    };
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.toStdString());
        resetSettingsCache();
        put("settings.json", content);
        EXPECT_EQ(closeSetting(), "quit");
        EXPECT_EQ(get("settings.json.damaged"), content);
        saveLang("en");
        EXPECT_EQ(get("settings.json.damaged"), content) << "the save does not touch the kept copy";
        EXPECT_EQ(get("settings.json"), QByteArray(R"({"lang":"en"})"));
    }
    QDir dir(QFileInfo(file("settings.json")).absolutePath());
    EXPECT_EQ(dir.entryList({QStringLiteral("settings.json*")}, QDir::Files).size(), 2) << "one copy";

    QFile::remove(file("settings.json.damaged"));
    resetSettingsCache();
    put("settings.json", "");
    EXPECT_EQ(closeSetting(), "quit");
    EXPECT_FALSE(exists("settings.json.damaged"));
}

} // namespace
