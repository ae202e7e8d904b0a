// Installed programs from the registry's App Paths keys.
#include "core/ways/installed_apps.h"
#include "core/platform/process.h"
#include "support/fixtures.h"

using namespace kestro;
using namespace kestro::test;

namespace {

TEST(InstalledAppsTest, ParseKeepsKeyLinesEndingInExe)
{
    // Value lines are skipped even when they end in .exe, as are the parent key, tool.com and
    // setup.exe.bak. Chat.EXE keeps its case and gives the name Chat; the padded notes.exe line is
    // trimmed.
    const QString output =
        "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\r\n\r\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Chat.EXE\r\n"
        "    (Default)    REG_SZ    C:\\Apps\\chat.exe\r\n"
        "    Path    REG_SZ    C:\\Apps\\other.exe\r\n\r\n"
        "  HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\notes.exe  \r\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.com\r\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\setup.exe.bak\r\n";
    EXPECT_EQ(InstalledApps::parse(output),
              (QList<InstalledApp>{{"Chat", "Chat.EXE"}, {"notes", "notes.exe"}}));
}

TEST(InstalledAppsTest, CleanChecksDeduplicatesAndSorts)
{
    // A blank name falls back to the trimmed file name, so the second entry becomes Alpha.exe
    // twice. Quotes, slashes, control characters, empty names and 201 characters are refused.
    const QList<InstalledApp> entries = {
        {"zeta", "zeta.exe"},
        {"  ", " Alpha.exe "},
        {"alpha", "ALPHA.EXE"},        // same program for the user: the machine's entry wins
        {"bad", "a\"b.exe"},
        {"bad", "a/b.exe"},
        {"bad", "a\\b.exe"},
        {"bad", QString("a") + QChar(9) + "b.exe"},
        {"bad", QString(201, 'x')},
        {"", ""},
        {"Beta", "beta.exe"},
    };
    EXPECT_EQ(InstalledApps::clean(entries),
              (QList<InstalledApp>{{"Alpha.exe", "Alpha.exe"}, {"Beta", "beta.exe"}, {"zeta", "zeta.exe"}}));
    // a 200-character name is still fine
    EXPECT_EQ(InstalledApps::clean({{"long", QString(200, 'y')}}).size(), 1);
}

TEST(InstalledAppsTest, ListReadsBothHivesMachineFirst)
{
    StubEnv stubs;
    const QString paths = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    // The editor is in both hives with different case, so the spelling in the result shows which
    // entry won.
    for (const QString &key : {"HKLM" + paths + "Editor.exe", "HKCU" + paths + "editor.exe", "HKCU" + paths + "mail.exe"})
        ASSERT_EQ(runProcessSync(systemProgram("reg"), {"add", key, "/ve", "/d", "C:\\x.exe", "/f"}).exitCode, 0);
    EXPECT_EQ(run(InstalledApps::list()), (QList<InstalledApp>{{"Editor", "Editor.exe"}, {"mail", "mail.exe"}}));
    const auto calls = stubs.calls("reg");
    ASSERT_GE(calls.size(), 2);
    // Counted from the end, because the reg add calls above are not the queries under test.
    EXPECT_EQ(calls[calls.size() - 2]["argv"][1], "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths");
    EXPECT_EQ(calls.back()["argv"][2], "/s");

    stubs.setMode("reg", "exit:1");
    EXPECT_TRUE(run(InstalledApps::list()).isEmpty());
    // With the program gone, reg cannot even be started; this too gives an empty list, not an
    // error.
    stubs.remove("reg");
    stubs.setMode("reg", "");
    EXPECT_TRUE(run(InstalledApps::list()).isEmpty());
}

} // namespace
