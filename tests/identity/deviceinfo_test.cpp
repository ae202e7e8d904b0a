#include "core/account/deviceinfo.h"
#include "core/account/session.h"
#include "support/fixtures.h"

#include <QCryptographicHash>
#include <QFile>

using namespace kestro;
using namespace kestro::test;

namespace {

void writeState(StubEnv &stubs, const QString &name, const QByteArray &json)
{
    QFile f(stubs.stateDir() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
}

// The cache and modelLimitMs are static, so both are reset before and after each test; otherwise a
// shortened limit or a cached id would leak into the next one.
class DeviceInfoTest : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        DeviceInfo::forget();
        DeviceInfo::modelLimitMs = 6000;
    }
    void TearDown() override
    {
        DeviceInfo::forget();
        DeviceInfo::modelLimitMs = 6000;
        DataDirTest::TearDown();
    }
    StubEnv stubs;
};

TEST(DeviceInfoPure, MachineGuidParsingAndId)
{
    const QString out = "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                        "    MachineGuid    REG_SZ    6F9619FF-8B86-D011-B42D-00C04FC964FF\r\n\r\n";
    EXPECT_EQ(DeviceInfo::parseMachineGuid(out), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The value name alone is not enough: a value that is too short for a GUID gives none, just
    // like an error text.
    EXPECT_FALSE(DeviceInfo::parseMachineGuid("MachineGuid REG_SZ 1234-abcd"));
    EXPECT_FALSE(DeviceInfo::parseMachineGuid("ERROR: The system was unable to find the specified registry key"));

    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash("zorbit-dexhale-v7|6f9619ff-8b86-d011-b42d-00c04fc964ff", QCryptographicHash::Sha256)
            .toHex());
    // The GUID is trimmed and put in lower case before hashing, so different spellings of one GUID
    // give the same id of 64 hex digits.
    EXPECT_EQ(DeviceInfo::machineIdFor("6F9619FF-8B86-D011-B42D-00C04FC964FF"), expected);
    EXPECT_EQ(DeviceInfo::machineIdFor(" 6f9619ff-8b86-d011-b42d-00c04fc964ff "), expected);
    EXPECT_EQ(expected.size(), 64);
}

TEST(DeviceInfoPure, ModelTextFromOutput)
{
    struct Case {
        const char *out, *want;
    } cases[] = {
        {"Dell Inc. XPS 13\r\nMicrosoft Windows 11 Pro\r\n", "Dell Inc. XPS 13 · Microsoft Windows 11 Pro"},
        {"\r\n  \nMicrosoft Windows 10 Home\n", "Microsoft Windows 10 Home"},
        {"Lenovo X1\n", "Lenovo X1"},
        {"", ""},
        {"a\n\n b \nc", "a · b"},
    };
    // Lines are trimmed, blank ones dropped, and the first two that remain are joined, so "a\n\n b
    // \nc" gives "a · b" and c is lost.
    for (const Case &c : cases)
        EXPECT_EQ(DeviceInfo::modelFrom(c.out), c.want) << c.out;
}

TEST(DeviceNameTest, ReplacesAndCuts)
{
    EXPECT_EQ(Session::deviceNameFor("my-PC_1.lan x"), "WIN-my-PC_1.lan x");
    // Each of the five characters becomes a hyphen after "WIN-". The emoji below is a surrogate
    // pair and so becomes two.
    EXPECT_EQ(Session::deviceNameFor("小明的电脑"), "WIN------");
    EXPECT_EQ(Session::deviceNameFor(QString::fromUtf16(u"a\U0001F600b")), "WIN-a--b") << "per UTF-16 unit";
    const QString fifty(50, QLatin1Char('h'));
    // The limit includes the prefix: 4 + 50 characters are cut to 40, which leaves 36 of the name.
    EXPECT_EQ(Session::deviceNameFor(fifty).size(), 40);
    EXPECT_TRUE(Session::deviceName().startsWith("WIN-"));
}

TEST_F(DeviceInfoTest, MachineIdFromRegistryIsCachedForTheRun)
{
    writeState(stubs, "registry.json",
               R"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography":
                   {"MachineGuid":{"type":"REG_SZ","data":"ABCDEF01-2345-6789-ABCD-EF0123456789"}}})");
    const QString id = run(DeviceInfo::machineId());
    EXPECT_EQ(id, DeviceInfo::machineIdFor("abcdef01-2345-6789-abcd-ef0123456789"));
    const auto calls = stubs.calls("reg");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["argv"], Json::parse(R"(["query","HKLM\\SOFTWARE\\Microsoft\\Cryptography","/v","MachineGuid"])"));
    // The program would now fail, so getting the same id again can only come from the cache.
    stubs.setMode("reg", "exit:1");
    EXPECT_EQ(run(DeviceInfo::machineId()), id) << "cached";
    EXPECT_EQ(stubs.calls("reg").size(), 1);
}

TEST_F(DeviceInfoTest, ModelFromTheComputerAndItsSystem)
{
    EXPECT_EQ(run(DeviceInfo::model()), "Stub Computers Model 7 · Microsoft Windows 11 Pro");
    const auto calls = stubs.calls("powershell");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["argv"], Json::array({"-NoProfile", "-NonInteractive", "-Command", DeviceInfo::kModelScript}));

    DeviceInfo::forget();
    writeState(stubs, "computer.json", R"({"manufacturer":"","model":"","caption":"Microsoft Windows 10 Home"})");
    EXPECT_EQ(run(DeviceInfo::model()), "Microsoft Windows 10 Home");
}

TEST_F(DeviceInfoTest, FailingProgramsGiveEmptyTextsAlsoCached)
{
    for (const char *mode : {"exit:1", "garbage"}) {
        SCOPED_TRACE(mode);
        DeviceInfo::forget();
        stubs.setMode("reg", mode);
        // In the garbage round powershell fails with an exit code instead, because the model is
        // free text and odd output could pass for a real name.
        stubs.setMode("powershell", QByteArray(mode) == "garbage" ? "exit:3" : mode);
        EXPECT_EQ(run(DeviceInfo::machineId()), "");
        EXPECT_EQ(run(DeviceInfo::model()), "");
    }
    // An empty result is cached too: the working programs are not asked again.
    stubs.setMode("powershell", "");
    stubs.setMode("reg", "");
    EXPECT_EQ(run(DeviceInfo::model()), "");
    EXPECT_EQ(run(DeviceInfo::machineId()), "");

    // Without forgetting, the cached empty texts would satisfy these checks and the missing
    // programs would never be tried.
    DeviceInfo::forget();
    stubs.remove("reg");
    stubs.remove("powershell");
    EXPECT_EQ(run(DeviceInfo::machineId()), "");
    EXPECT_EQ(run(DeviceInfo::model()), "");
}

TEST_F(DeviceInfoTest, ModelGivesUpAfterItsLimit)
{
    DeviceInfo::modelLimitMs = 300;
    stubs.setMode("powershell", "hang");
    EXPECT_EQ(run(DeviceInfo::model()), "");
}

} // namespace
