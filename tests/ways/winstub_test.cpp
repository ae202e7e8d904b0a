// The Windows-program stand-ins answer in the formats the client parses.
#include "core/platform/process.h"
#include "support/fixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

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
    // The exact layout matters: a blank line, the key with its root written out in full, then the
    // value line with four spaces between fields. Readers elsewhere take the third line and cut it
    // at those spaces.
    EXPECT_EQ(r.out, "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                     "    MachineGuid    REG_SZ    7d3f0a62-91c4-4b8e-a5d2-3e6f1b9c8a04\r\n\r\n");
    const auto missing = reg({"query", kInet, "/v", "ProxyServer"});
    // A missing value is told by exit code 1 with nothing on standard output; the message goes to
    // standard error.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_TRUE(missing.err.startsWith("ERROR: The system was unable to find"));
}

TEST(WinStubRegTest, AddQueryDeleteRoundTrip)
{
    StubEnv stubs;
    // shown is the data as a query prints it. A REG_DWORD comes back in hex whether given as
    // decimal or hex, so "1" shows as 0x1 and "0x1f" stays 0x1f; strings come back unchanged,
    // spaces and brackets included.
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
        // The line end is part of the search text: without it, an expected 0x1 would also be found
        // in 0x1f.
        EXPECT_TRUE(q.out.contains(("    " + c.name + "    " + c.type + "    " + c.shown + "\r\n").toUtf8()))
            << q.out.toStdString();
    }
    // Data that is no number is refused for a REG_DWORD.
    EXPECT_EQ(reg({"add", kInet, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "x1", "/f"}).exitCode, 1);
    // The first delete succeeds and the second fails, so a caller can tell "deleted" from "was not
    // there".
    EXPECT_EQ(reg({"delete", kInet, "/v", "ProxyServer", "/f"}).exitCode, 0);
    EXPECT_EQ(reg({"query", kInet, "/v", "ProxyServer"}).exitCode, 1);
    EXPECT_EQ(reg({"delete", kInet, "/v", "ProxyServer", "/f"}).exitCode, 1);
    // An unknown root name is an error, not an empty result.
    EXPECT_EQ(reg({"query", "HKXX\\Software"}).exitCode, 1);
}

TEST(WinStubRegTest, RecursiveQueryListsEverySubkey)
{
    StubEnv stubs;
    const QString base = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    // Zed is added first but listed last, which shows that the listing is sorted and not in order
    // of creation. The sort ignores case, since by character code "Z" would come before "a". /ve
    // sets the unnamed value, shown as (Default), and leaving out /t gives REG_SZ.
    reg({"add", base + "\\Zed.EXE", "/ve", "/d", "C:\\z\\Zed.EXE", "/f"});
    reg({"add", base + "\\alpha.exe", "/v", "Path", "/d", "C:\\a", "/f"});
    reg({"add", base + "\\alpha.exe\\Extra", "/f"});
    const auto r = reg({"query", base, "/s"});
    EXPECT_EQ(r.exitCode, 0);
    const QString full = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    // The base key was never added by itself, yet it heads the list as a key without values; each
    // key's block ends with a blank line.
    EXPECT_EQ(QString::fromUtf8(r.out), "\r\n" + full + "\r\n\r\n" + full + "\\alpha.exe\r\n    Path    REG_SZ    C:\\a\r\n\r\n" +
                                            full + "\\alpha.exe\\Extra\r\n\r\n" + full +
                                            "\\Zed.EXE\r\n    (Default)    REG_SZ    C:\\z\\Zed.EXE\r\n\r\n");
    // Deleting a key takes its subkeys along: alpha.exe\Extra must be gone too.
    EXPECT_EQ(reg({"delete", base + "\\alpha.exe", "/f"}).exitCode, 0);
    EXPECT_FALSE(reg({"query", base, "/s"}).out.contains("alpha"));
}

TEST(WinStubPowershellTest, ComputerModelScript)
{
    StubEnv stubs;
    // Prints two lines: maker and model joined by a space and trimmed, then the name of the
    // system.
    const QString script = "$c = Get-CimInstance Win32_ComputerSystem; ($c.Manufacturer + ' ' + $c.Model).Trim(); "
                           "(Get-CimInstance Win32_OperatingSystem).Caption";
    const QStringList args = {"-NoProfile", "-NonInteractive", "-Command", script};
    auto r = runProcessSync(systemProgram("powershell.exe"), args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Stub Computers Model 7\r\nMicrosoft Windows 11 Pro\r\n");

    QFile f(stubs.stateDir() + "/computer.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // With maker and model both empty, the joining space is trimmed away and the first line is
    // empty. It is still printed, so the system name stays on the second line.
    f.write(R"({"manufacturer": "", "model": "", "caption": "Windows 10 Home"})");
    f.close();
    r = runProcessSync(systemProgram("powershell.exe"), args);
    EXPECT_EQ(r.out, "\r\nWindows 10 Home\r\n");
}

} // namespace

namespace {

// Encodes as UTF-16 little endian behind the mark FF FE, low byte first: "A" (U+0041) becomes 41
// 00. Characters outside the basic plane are two QChars in a QString, so they come out as a
// correct surrogate pair.
QByteArray utf16Bom(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Inserts both texts as they are, without escaping. Callers write entities such as &quot;
// themselves, and the malformed cases rely on a bare & getting through.
QString taskXml(const QString &command, const QString &arguments)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions Context=\"Author\"><Exec><Command>" +
           command + "</Command><Arguments>" + arguments + "</Arguments><WorkingDirectory>/tmp</WorkingDirectory>"
           "</Exec></Actions></Task>";
}

ProcessResult prog(const QString &name, const QStringList &args)
{
    return runProcessSync(systemProgram(name), args);
}

// Reads the process id that /run recorded for a task. A missing file, damaged JSON, an unknown
// task and a task without an id all give 0, so callers check for a value above 0 before using it.
qint64 taskPid(const StubEnv &stubs, const QString &name)
{
    QFile f(stubs.stateDir() + "/tasks.json");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const Json doc = Json::parse(f.readAll().toStdString(), nullptr, false);
    return doc.is_object() && doc.contains(name.toStdString()) ? doc[name.toStdString()].value("pid", 0) : 0;
}

TEST(WinStubTaskTest, CreateRunListKillEndDelete)
{
    StubEnv stubs;
    const QString xml = stubs.stateDir() + "/task.xml";
    {
        // The inner block closes the file, so its content is on disk before schtasks reads it.
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // the escaped quotes group the argument the Windows way
        f.write(utf16Bom(taskXml("/bin/sleep", "&quot;30&quot;")));
    }
    auto r = prog("schtasks.exe", {"/create", "/tn", "KestroTunnel", "/xml", xml, "/f"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Without /f an existing task of the same name is not replaced, and the create fails.
    EXPECT_EQ(prog("schtasks.exe", {"/create", "/tn", "KestroTunnel", "/xml", xml}).exitCode, 1);
    ASSERT_EQ(prog("schtasks.exe", {"/run", "/tn", "KestroTunnel"}).exitCode, 0);
    const qint64 pid = taskPid(stubs, "KestroTunnel");
    ASSERT_GT(pid, 0);
    // a second run while the first instance lives is ignored
    prog("schtasks.exe", {"/run", "/tn", "KestroTunnel"});
    // An unchanged id shows that the second run started no new process.
    EXPECT_EQ(taskPid(stubs, "KestroTunnel"), pid);

    // The plain table has the bare name at the start of a row; the CSV form below quotes each
    // field, which is what the client's check for a live core reads.
    EXPECT_TRUE(prog("tasklist.exe", {"/nh"}).out.contains("\r\nsleep "));
    const QString filter = QString("PID eq %1").arg(pid);
    r = prog("tasklist", {"/FI", filter, "/FO", "CSV", "/NH"});
    EXPECT_TRUE(r.out.startsWith(QString("\"sleep\",\"%1\",\"Console\",\"1\",\"").arg(pid).toUtf8())) << r.out.toStdString();
    EXPECT_TRUE(prog("schtasks.exe", {"/query", "/tn", "KestroTunnel"}).out.contains("Running"));

    r = prog("taskkill", {"/PID", QString::number(pid), "/F"});
    EXPECT_EQ(r.exitCode, 0);
    // No match is reported as an INFO line on standard output, so a reader has to look at the text
    // and not just for empty output.
    EXPECT_EQ(prog("tasklist", {"/FI", filter, "/FO", "CSV", "/NH"}).out,
              "INFO: No tasks are running which match the specified criteria.\r\n");
    // taskkill gives 128 when it finds no such process, both for an id and for a program name.
    EXPECT_EQ(prog("taskkill", {"/PID", QString::number(pid), "/F"}).exitCode, 128);
    EXPECT_EQ(prog("taskkill.exe", {"/f", "/im", "kestro-core.exe"}).exitCode, 128);

    // The process was already killed, but ending an existing task still succeeds.
    EXPECT_EQ(prog("schtasks.exe", {"/end", "/tn", "KestroTunnel"}).exitCode, 0);
    EXPECT_EQ(prog("schtasks.exe", {"/delete", "/tn", "KestroTunnel", "/f"}).exitCode, 0);
    r = prog("schtasks.exe", {"/run", "/tn", "KestroTunnel"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: The system cannot find the file specified.\r\n");
}

// Here the process is still alive when /end comes, so /end itself has to stop it; its id must then
// be missing from tasklist.
TEST(WinStubTaskTest, EndStopsTheRunningInstance)
{
    StubEnv stubs;
    const QString xml = stubs.stateDir() + "/task.xml";
    QFile f(xml);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(utf16Bom(taskXml("/bin/sleep", "30")));
    f.close();
    prog("schtasks.exe", {"/create", "/tn", "T", "/xml", xml, "/f"});
    prog("schtasks.exe", {"/run", "/tn", "T"});
    const qint64 pid = taskPid(stubs, "T");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(prog("schtasks.exe", {"/end", "/tn", "T"}).exitCode, 0);
    EXPECT_TRUE(prog("tasklist", {"/FI", QString("PID eq %1").arg(pid), "/FO", "CSV", "/NH"}).out.startsWith("INFO:"));
}

TEST(WinStubTaskTest, MalformedOrRefusedDefinitions)
{
    StubEnv stubs;
    const QString xml = stubs.stateDir() + "/task.xml";
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // Each case breaks one thing: plain UTF-8 bytes under a declaration of UTF-16, an & that
    // starts no entity, a missing </Exec>, and a Command element with nothing in it.
    const Case cases[] = {
        {"no byte-order mark", taskXml("/bin/sleep", "1").toUtf8()},
        {"raw ampersand", utf16Bom(taskXml("/bin/a&b", "1"))},
        {"unbalanced", utf16Bom(taskXml("/bin/sleep", "1").replace("</Exec>", ""))},
        {"no command", utf16Bom(taskXml("", "1"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        const auto r = prog("schtasks.exe", {"/create", "/tn", "T", "/xml", xml, "/f"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith("ERROR: The task XML is malformed."));
    }
    // While this file exists, /create is refused and the file's content is printed as the error.
    // The definition written below is well formed, so the failure can only come from the refusal.
    QFile refuse(stubs.stateDir() + "/refuse-schtasks-create");
    ASSERT_TRUE(refuse.open(QIODevice::WriteOnly));
    refuse.write("ERROR: Access is denied.\r\n");
    refuse.close();
    QFile f(xml);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(utf16Bom(taskXml("/bin/sleep", "1")));
    f.close();
    const auto r = prog("schtasks.exe", {"/create", "/tn", "T", "/xml", xml, "/f"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Access is denied.\r\n");
}

TEST(WinStubTaskTest, ProcessesOfAnotherMachineAreInvisible)
{
    StubEnv stubs;
    QProcess other;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("KS_STUB_STATE", stubs.stateDir() + "-elsewhere");
    other.setProcessEnvironment(e);
    other.start("/bin/sleep", {"30"});
    ASSERT_TRUE(other.waitForStarted());
    const QString filter = QString("PID eq %1").arg(other.processId());
    EXPECT_TRUE(prog("tasklist", {"/FI", filter, "/FO", "CSV", "/NH"}).out.startsWith("INFO:"));
    // Kills by name, so without that separation it would hit any sleep on the host.
    EXPECT_EQ(prog("taskkill", {"/f", "/im", "sleep"}).exitCode, 128);
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished(5000);
}

TEST(WinStubMiscTest, WhoamiAndRundll32)
{
    StubEnv stubs;
    const auto who = prog("whoami.exe", {"/user", "/fo", "csv", "/nh"});
    EXPECT_EQ(who.exitCode, 0);
    // Demands exactly one CSV row, a quoted name and a quoted account SID, up to the closing line
    // end.
    EXPECT_TRUE(QString::fromUtf8(who.out).contains(QRegularExpression("^\"[^\"]+\",\"S-1-5-21-[0-9-]+\"\r\n$")));
    EXPECT_EQ(prog("rundll32.exe", {"url.dll,FileProtocolHandler", "https://example.test/a?b=c&d"}).exitCode, 0);
    QFile f(stubs.stateDir() + "/opened-urls.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The address must arrive whole: the ? and & are not cut or interpreted on the way, and each
    // opened address takes one line.
    EXPECT_EQ(f.readAll(), "https://example.test/a?b=c&d\n");
}

} // namespace
