#include "core/deviceinfo.h"
#include "core/session.h"
#include "support/fixtures.h"

#include <QCryptographicHash>
#include <QFile>

using namespace kestro;
using namespace kestro::test;

namespace {

// Replaces one stand-in by a small script printing the given text.
void scriptProgram(StubEnv &stubs, const QString &prog, const QByteArray &body)
{
    stubs.remove(prog);
    const QString bin = QString::fromUtf8(qgetenv("PATH")).section(QLatin1Char(':'), 0, 0);
    QFile f(bin + QLatin1Char('/') + prog + QStringLiteral(".exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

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
    EXPECT_FALSE(DeviceInfo::parseMachineGuid("MachineGuid REG_SZ 1234-abcd"));
    EXPECT_FALSE(DeviceInfo::parseMachineGuid("ERROR: The system was unable to find the specified registry key"));

    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash("zorbit-dexhale-v7|6f9619ff-8b86-d011-b42d-00c04fc964ff", QCryptographicHash::Sha256)
            .toHex());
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
    for (const Case &c : cases)
        EXPECT_EQ(DeviceInfo::modelFrom(c.out), c.want) << c.out;
}

TEST(DeviceNameTest, ReplacesAndCuts)
{
    EXPECT_EQ(Session::deviceNameFor("my-PC_1.lan x"), "WIN-my-PC_1.lan x");
    EXPECT_EQ(Session::deviceNameFor("小明的电脑"), "WIN------");
    EXPECT_EQ(Session::deviceNameFor(QString::fromUtf16(u"a\U0001F600b")), "WIN-a--b") << "per UTF-16 unit";
    const QString fifty(50, QLatin1Char('h'));
    EXPECT_EQ(Session::deviceNameFor(fifty).size(), 40);
    EXPECT_TRUE(Session::deviceName().startsWith("WIN-"));
}

TEST_F(DeviceInfoTest, MachineIdFromRegistryIsCachedForTheRun)
{
    scriptProgram(stubs, "reg", "echo \"    MachineGuid    REG_SZ    ABCDEF01-2345-6789-ABCD-EF0123456789\"");
    const QString id = run(DeviceInfo::machineId());
    EXPECT_EQ(id, DeviceInfo::machineIdFor("abcdef01-2345-6789-abcd-ef0123456789"));
    scriptProgram(stubs, "reg", "exit 1");
    EXPECT_EQ(run(DeviceInfo::machineId()), id) << "cached";
}

TEST_F(DeviceInfoTest, FailingProgramsGiveEmptyTextsAlsoCached)
{
    struct Case {
        const char *mode;
    } cases[] = {{"exit:1"}, {"garbage"}, {"missing"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        DeviceInfo::forget();
        if (QByteArray(c.mode) == "missing") {
            stubs.remove("reg");
            stubs.remove("powershell");
        } else {
            stubs.setMode("reg", c.mode);
            stubs.setMode("powershell", c.mode == QByteArray("garbage") ? "exit:3" : c.mode);
        }
        EXPECT_EQ(run(DeviceInfo::machineId()), "");
        EXPECT_EQ(run(DeviceInfo::model()), "");
    }
    // An empty result is cached too: a working program is not asked again.
    scriptProgram(stubs, "powershell", "echo Acer; echo Windows");
    EXPECT_EQ(run(DeviceInfo::model()), "");
}

TEST_F(DeviceInfoTest, ModelRunsTheScriptAndGivesUpAfterItsLimit)
{
    scriptProgram(stubs, "powershell", "echo \"$@\" > \"$KS_STUB_STATE/args\"; printf ' \\r\\nHP EliteBook\\r\\nWindows 11\\r\\n'");
    EXPECT_EQ(run(DeviceInfo::model()), "HP EliteBook · Windows 11");
    QFile args(stubs.stateDir() + "/args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll().trimmed(),
              QByteArray("-NoProfile -NonInteractive -Command ") + DeviceInfo::kModelScript);

    DeviceInfo::forget();
    DeviceInfo::modelLimitMs = 300;
    stubs.setMode("powershell", "hang");
    scriptProgram(stubs, "powershell", "sleep 30");
    EXPECT_EQ(run(DeviceInfo::model()), "");
}

} // namespace
