// The Windows-program stand-ins answer in the formats the client parses.
#include "core/process.h"
#include "support/fixtures.h"

#include <QFile>

using namespace kestro;
using namespace kestro::test;

namespace {

ProcessResult reg(const QStringList &args)
{
    return runProcessSync(systemProgram("reg.exe"), args);
}

const QString kInet = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

TEST(WinStubRegTest, FreshMachineHasOnlyItsMachineGuid)
{
    StubEnv stubs;
    const auto r = reg({"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                     "    MachineGuid    REG_SZ    7d3f0a62-91c4-4b8e-a5d2-3e6f1b9c8a04\r\n\r\n");
    const auto missing = reg({"query", kInet, "/v", "ProxyServer"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_TRUE(missing.err.startsWith("ERROR: The system was unable to find"));
}

TEST(WinStubRegTest, AddQueryDeleteRoundTrip)
{
    StubEnv stubs;
    struct Case {
        QString name, type, data, shown;
    };
    const Case cases[] = {
        {"ProxyEnable", "REG_DWORD", "1", "0x1"},
        {"ProxyEnable", "REG_DWORD", "0x1f", "0x1f"},
        {"ProxyServer", "REG_SZ", "127.0.0.1:7890", "127.0.0.1:7890"},
        {"ProxyOverride", "REG_SZ", "a b;<local>", "a b;<local>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        EXPECT_EQ(reg({"add", kInet, "/v", c.name, "/t", c.type, "/d", c.data, "/f"}).exitCode, 0);
        // value names and keys compare without case; the stored spelling is shown
        const auto q = reg({"query", kInet.toUpper(), "/v", c.name.toLower()});
        EXPECT_EQ(q.exitCode, 0);
        EXPECT_TRUE(q.out.contains(("    " + c.name + "    " + c.type + "    " + c.shown + "\r\n").toUtf8()))
            << q.out.toStdString();
    }
    EXPECT_EQ(reg({"add", kInet, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "x1", "/f"}).exitCode, 1);
    EXPECT_EQ(reg({"delete", kInet, "/v", "ProxyServer", "/f"}).exitCode, 0);
    EXPECT_EQ(reg({"query", kInet, "/v", "ProxyServer"}).exitCode, 1);
    EXPECT_EQ(reg({"delete", kInet, "/v", "ProxyServer", "/f"}).exitCode, 1);
    EXPECT_EQ(reg({"query", "HKXX\\Software"}).exitCode, 1);
}

TEST(WinStubRegTest, RecursiveQueryListsEverySubkey)
{
    StubEnv stubs;
    const QString base = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    reg({"add", base + "\\Zed.EXE", "/ve", "/d", "C:\\z\\Zed.EXE", "/f"});
    reg({"add", base + "\\alpha.exe", "/v", "Path", "/d", "C:\\a", "/f"});
    reg({"add", base + "\\alpha.exe\\Extra", "/f"});
    const auto r = reg({"query", base, "/s"});
    EXPECT_EQ(r.exitCode, 0);
    const QString full = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    EXPECT_EQ(QString::fromUtf8(r.out), "\r\n" + full + "\r\n\r\n" + full + "\\alpha.exe\r\n    Path    REG_SZ    C:\\a\r\n\r\n" +
                                            full + "\\alpha.exe\\Extra\r\n\r\n" + full +
                                            "\\Zed.EXE\r\n    (Default)    REG_SZ    C:\\z\\Zed.EXE\r\n\r\n");
    EXPECT_EQ(reg({"delete", base + "\\alpha.exe", "/f"}).exitCode, 0);
    EXPECT_FALSE(reg({"query", base, "/s"}).out.contains("alpha"));
}

TEST(WinStubPowershellTest, ComputerModelScript)
{
    StubEnv stubs;
    const QString script = "$c = Get-CimInstance Win32_ComputerSystem; ($c.Manufacturer + ' ' + $c.Model).Trim(); "
                           "(Get-CimInstance Win32_OperatingSystem).Caption";
    const QStringList args = {"-NoProfile", "-NonInteractive", "-Command", script};
    auto r = runProcessSync(systemProgram("powershell.exe"), args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Stub Computers Model 7\r\nMicrosoft Windows 11 Pro\r\n");

    QFile f(stubs.stateDir() + "/computer.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"manufacturer": "", "model": "", "caption": "Windows 10 Home"})");
    f.close();
    r = runProcessSync(systemProgram("powershell.exe"), args);
    EXPECT_EQ(r.out, "\r\nWindows 10 Home\r\n");
}

} // namespace
