// Smoke test of "Kestro.exe" with the stand-in engine, run under Wine by wine_smoke.sh.
//
//   host_smoke.exe APPDIR
//
// APPDIR holds Kestro.exe, the stand-in kestro_engine.dll and data\app.so. The driver starts the
// host with the stand-in scripted through the environment, watches it through Win32 (windows,
// visibility, geometry, the mutex, the tray icon, exit codes) and through the stand-in's log, and
// talks to it through the stand-in's view window. Every wait polls against a deadline.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The Global prefix puts the name in the namespace shared by all sessions, so mutexExists also
// notices an instance that runs in another session.
constexpr wchar_t kMutexName[] = L"Global\\RYClientSingleInstance";
constexpr wchar_t kWindowClass[] = L"RY_WINDOW";
constexpr wchar_t kViewClass[] = L"KsStandinView";
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr DWORD kStartMs = 30000;   // the first window under Wine can take a while
// Limit for a single step once the host is up; it bounds polls as well as the synchronous messages
// sent with SendMessageTimeoutW.
constexpr DWORD kStepMs = 10000;

// Set once in wmain to an absolute path with trailing separators removed. Other paths are made by
// appending a backslash and a name to it, so it has to be set before a scenario runs.
std::wstring g_appDir;
std::wstring g_exe;
int g_failures = 0;
// Owns the process handles. Host objects only carry copies of them, so a Host can be copied or
// dropped freely, and wmain closes the handles at the end.
std::vector<HANDLE> g_processes;

// Converts to UTF-8 in two passes: the first call gives the byte count, the second fills the
// buffer. The length is passed explicitly, so no terminator is counted: L"Kestro" gives n = 6.
std::string narrow(const std::wstring &w)
{
    // WideCharToMultiByte treats a length of 0 as an error, so an empty text has to be answered
    // here.
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A failure is counted and the run goes on, so a caller that cannot continue must return by
// itself. The flush after each line keeps the results visible up to the point where a later step
// hangs or crashes.
void check(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++g_failures;
}

// The condition is tested before the deadline, so it runs at least once even with ms = 0, and once
// more after the last sleep. The total wait can exceed ms by one 50 ms sleep plus the time that
// done itself takes.
bool pollUntil(DWORD ms, const std::function<bool()> &done)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (done())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
}

// The name is widened character by character, which is right for ASCII only. The log lies in the
// parent of APPDIR, outside the program's own directory.
std::wstring logPath(const std::string &name)
{
    return g_appDir + L"\\..\\" + std::wstring(name.begin(), name.end()) + L".log";
}

// Full sharing lets the log be read while the host still has it open for writing. A file that
// cannot be opened reads as empty, so a poll that starts before the log exists simply finds
// nothing yet.
std::string readFile(const std::wstring &path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0)
        out.append(buf, got);
    CloseHandle(f);
    return out;
}

// Holds just the name; each query reads the whole file again. Two calls in a row can therefore see
// different contents, and a negative answer from has() is true only for that moment.
struct Log {
    std::string name;
    std::string text() const { return readFile(logPath(name)); }
    bool has(const std::string &line) const { return text().find(line) != std::string::npos; }
    bool waitFor(const std::string &line, DWORD ms = kStepMs) const
    {
        return pollUntil(ms, [&] { return has(line); });
    }
    // Position of the first occurrence, or npos.
    size_t at(const std::string &line) const { return text().find(line); }
    // `then` appears after the first `first`.
    bool hasAfter(const std::string &first, const std::string &then) const
    {
        // Both searches use one snapshot, so the position found by the first stays valid for the
        // second even while the host keeps writing.
        const std::string t = text();
        const size_t p = t.find(first);
        return p != std::string::npos && t.find(then, p) != std::string::npos;
    }
};

struct Host {
    PROCESS_INFORMATION pi{};
    Log log;
    // A timeout of 0 turns the wait into a probe. For a process that failed to start the handle is
    // null and the wait fails, which reads as not running.
    bool running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
    // On a timeout code is left untouched, so callers preset it to 99 to keep a wait that failed
    // from looking like exit code 0.
    bool waitExit(DWORD ms, DWORD &code) const
    {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0)
            return false;
        GetExitCodeProcess(pi.hProcess, &code);
        return true;
    }
};

// Starts Kestro.exe with the given argument text and stand-in settings; stderr goes to a file.
Host start(const std::wstring &arguments, const std::string &logName, const std::map<std::string, std::string> &standin,
           const std::wstring &stderrPath = L"")
{
    Host h;
    h.log.name = logName;
    // A log left by an earlier run would satisfy waits with old lines, so it must go before the
    // process starts.
    DeleteFileW(logPath(logName).c_str());
    // The child inherits this process's environment, so a variable not wanted for this start has
    // to be removed. Without that, the 144 DPI setting of the first instance would still be in
    // force for later ones.
    for (const char *name : {"KS_STANDIN_FAIL", "KS_STANDIN_DPI", "KS_STANDIN_FRAME_DELAY_MS", "KS_STANDIN_SCRIPT"}) {
        const auto it = standin.find(name);
        const std::wstring wname(name, name + std::strlen(name));
        if (it == standin.end()) {
            SetEnvironmentVariableW(wname.c_str(), nullptr);
        } else {
            // The length -1 includes the terminator in the count: "144" gives n = 4. The extra
            // zero at the end of v does no harm because only c_str() is used.
            const int n = MultiByteToWideChar(CP_UTF8, 0, it->second.c_str(), -1, nullptr, 0);
            std::wstring v(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, it->second.c_str(), -1, v.data(), n);
            SetEnvironmentVariableW(wname.c_str(), v.c_str());
        }
    }
    SetEnvironmentVariableW(L"KS_STANDIN_LOG", logPath(logName).c_str());

    // The program path is quoted so that a blank in APPDIR does not split it. The arguments are
    // appended as they are, so the caller has to do any quoting inside them.
    std::wstring commandLine = L"\"" + g_exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    HANDLE err = INVALID_HANDLE_VALUE;
    if (!stderrPath.empty()) {
        // The handle must be marked inheritable, and CreateProcessW must be told to inherit, or
        // the child could not write to the file. Both happen only when a stderr path is given.
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        err = CreateFileW(stderrPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdError = err;
        si.hStdOutput = err;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    // CreateProcessW may modify the command line in place, hence the writable buffer of a local
    // string instead of a constant.
    const BOOL ok = CreateProcessW(g_exe.c_str(), commandLine.data(), nullptr, nullptr, !stderrPath.empty(), 0, nullptr,
                                   g_appDir.c_str(), &si, &h.pi);
    // The child has its own inherited copy by now. Closing ours only after CreateProcessW matters,
    // since a handle closed earlier could not be inherited.
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    check(ok != FALSE, "start Kestro.exe " + narrow(arguments));
    // Recorded at once, so that wmain still ends and closes the process when a scenario returns
    // early.
    if (ok)
        g_processes.push_back(h.pi.hProcess);
    return h;
}

// Walks the top-level windows of the class by passing the last one found as the starting point.
// The class alone is not enough to tell two instances apart, so the owning process decides. Hidden
// windows are found too, which the checks before the first frame rely on.
HWND findHostWindow(DWORD pid)
{
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, kWindowClass, nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid)
            return w;
    }
    return nullptr;
}

// The lambda stores its last search result in w, so the caller gets the window that ended the
// poll, or null once the deadline has passed.
HWND waitHostWindow(const Host &h, DWORD ms = kStartMs)
{
    HWND w = nullptr;
    pollUntil(ms, [&] { return (w = findHostWindow(h.pi.dwProcessId)) != nullptr; });
    return w;
}

// Asks the shell to modify the icon without naming a field to change. That alters nothing, but
// succeeds only if an icon with this window and id is registered, so nid.uID must match the id the
// host uses.
bool trayIconExists(HWND w)
{
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = w;
    nid.uID = 1;
    nid.uFlags = 0;
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// Shared by all hosts and only ever increased. A search for the newest number therefore cannot hit
// an earlier command's line: "12 reply" would need an earlier number ending in 12, and those are
// all below 12.
int g_seq = 0;

// Sends one command to the stand-in's view window; gives its sequence number.
std::string command(HWND top, const std::string &text)
{
    const std::string seq = std::to_string(++g_seq);
    const std::string payload = seq + " " + text;
    HWND view = FindWindowExW(top, nullptr, kViewClass, nullptr);
    // The payload travels with its length and without a terminator. Its buffer has to stay alive
    // until the receiver has handled it, which the synchronous send below takes care of.
    COPYDATASTRUCT cds{0x4B53, static_cast<DWORD>(payload.size()), const_cast<char *>(payload.data())};
    DWORD_PTR result = 0;
    // Three things must hold: the view exists, it handled the message in time, and it returned a
    // nonzero result.
    const bool sent = view && SendMessageTimeoutW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                                                 kStepMs, &result) && result;
    check(sent, "send command '" + text + "'");
    return seq;
}

// Runs a channel call and checks the answer that the host gave.
void call(HWND top, const Log &log, const std::string &what, const std::string &expected)
{
    const std::string seq = command(top, "call:" + what);
    // The newline at the end makes the match exact, so "success null" cannot be satisfied by an
    // answer that merely starts that way.
    check(log.waitFor(seq + " reply " + expected + "\n"), what + " answered " + expected);
    check(!log.has(seq + " answered"), what + " answered exactly once");
}

// Compares the complete menu line, so item ids, order and texts are checked together; only the
// text of item 1001 varies with the tunnel state.
void menuShows(HWND top, const Log &log, const std::string &label)
{
    const std::string seq = command(top, "menu");
    check(log.waitFor(seq + " menu 1001=" + label + "|1002=显示窗口|0=|1003=退出\n"), "tray menu reads " + label);
    // The menu closes again before the next step.
    check(pollUntil(kStepMs, [&] { return log.hasAfter(seq + " menu", "menu-closed\n"); }), "tray menu closed");
}

// Creates the Kestro directory as a side effect, so that settings can be written before the host
// has made it. An existing directory makes that call fail, which is ignored on purpose.
std::wstring settingsPath()
{
    PWSTR folder = nullptr;
    SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
    std::wstring dir = std::wstring(folder ? folder : L"C:\\ProgramData") + L"\\Kestro";
    // The buffer has to be released whether or not the folder was found; CoTaskMemFree accepts
    // null.
    CoTaskMemFree(folder);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir + L"\\settings.json";
}

// Replaces the whole file. It is opened without sharing, so nobody else can open it until
// CloseHandle, and the host must get its next command only after this returns.
void writeSettings(const std::string &json)
{
    HANDLE f = CreateFileW(settingsPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, json.data(), static_cast<DWORD>(json.size()), &written, nullptr);
    CloseHandle(f);
}

// A named mutex lives as long as some handle to it is open. The handle opened for the probe is
// therefore closed at once; kept open, it would make the later checks for a released mutex fail.
bool mutexExists()
{
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
    if (!m)
        return false;
    CloseHandle(m);
    return true;
}

// ---- scenarios ----

void checkResources()
{
    std::printf("# resources\n");
    // Mapped as data, so no code of the program runs and only its resources can be reached.
    HMODULE exe = LoadLibraryExW(g_exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(exe != nullptr, "load Kestro.exe as data");
    if (!exe)
        return;

    HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));   // RT_GROUP_ICON
    check(group != nullptr, "icon group 101");
    if (group) {
        const auto *p = static_cast<const BYTE *>(LockResource(LoadResource(exe, group)));
        // The group starts with three 16-bit fields, the last of which, at offset 4, is the image
        // count. The entries follow from offset 6, 14 bytes each, so image 2 begins at 6 + 28 =
        // 34.
        const WORD count = *reinterpret_cast<const WORD *>(p + 4);
        check(count == 6, "icon group 101 has six images");
        const int sizes[] = {16, 32, 48, 64, 128, 256};
        // The second bound keeps the index inside sizes[] when the group holds more images than
        // expected.
        for (WORD i = 0; i < count && i < 6; ++i) {
            const BYTE *e = p + 6 + 14 * i;   // GRPICONDIRENTRY
            // Width and height are single bytes, so 256 does not fit and is stored as 0.
            const int width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
            const WORD bits = *reinterpret_cast<const WORD *>(e + 6);
            check(width == sizes[i] && height == sizes[i] && bits == 32,
                  "icon image " + std::to_string(sizes[i]) + " px, 32-bit");
        }
    }

    HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));   // RT_MANIFEST
    check(manifest != nullptr, "manifest resource");
    if (manifest) {
        // Resource data has no terminator, so the text is built with the size that the resource
        // table gives. It is a copy and does not depend on the module staying loaded.
        const std::string text(static_cast<const char *>(LockResource(LoadResource(exe, manifest))),
                               SizeofResource(exe, manifest));
        check(text.find("level=\"requireAdministrator\"") != std::string::npos, "manifest requires administrator");
        check(text.find("uiAccess=\"false\"") != std::string::npos, "manifest uiAccess false");
        check(text.find(">PerMonitorV2<") != std::string::npos, "manifest PerMonitorV2");
        check(text.find("{8e0f7a12-bfb3-4fe8-b9a5-4fd50df2a3da}") != std::string::npos, "manifest Windows 10 entry");
    }
    FreeLibrary(exe);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(g_exe.c_str(), &handle);
    std::vector<BYTE> info(size);
    check(size && GetFileVersionInfoW(g_exe.c_str(), 0, size, info.data()), "version resource");
    // Without a version resource info is empty, and the queries below would have nothing to read.
    if (!size)
        return;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &len) && fixed) {
        // MAKELONG takes the low word first: MAKELONG(0, 2) is 0x00020000, which means 2.0, and
        // MAKELONG(61, 61) is 0x003D003D, which means 61.61.
        check(fixed->dwFileVersionMS == MAKELONG(0, 2) && fixed->dwFileVersionLS == MAKELONG(61, 61),
              "file version 2.0.61.61");
        check(fixed->dwProductVersionMS == MAKELONG(0, 2) && fixed->dwProductVersionLS == MAKELONG(61, 61),
              "product version 2.0.61.61");
    } else {
        check(false, "fixed version info");
    }
    const std::pair<const wchar_t *, const wchar_t *> strings[] = {
        {L"FileVersion", L"2.0.61+61"},   {L"ProductVersion", L"2.0.61+61"}, {L"CompanyName", L"Kestro"},
        {L"FileDescription", L"Kestro"},  {L"InternalName", L"Kestro"},      {L"ProductName", L"Kestro"},
        {L"OriginalFilename", L"Kestro.exe"},
    };
    for (const auto &[key, want] : strings) {
        // The block name joins language 0409, US English, with code page 04b0, which is 1200 or
        // Unicode. Strings stored under another pair would not be found.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        wchar_t *value = nullptr;
        const bool ok = VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &len) && value &&
                        std::wstring(value) == want;
        check(ok, "version string " + narrow(key) + " = " + narrow(want));
    }
}

// The first instance: mutex, hidden window until the first frame, geometry, tray icon, channel.
void firstInstance()
{
    std::printf("# first instance\n");
    // The scenario begins without settings; the close rule is tested later with files written
    // while the host is already running.
    DeleteFileW(settingsPath().c_str());
    // With another instance alive, the start below would itself become a second instance and never
    // create a window.
    check(!mutexExists(), "no instance runs yet");
    // The delay of three seconds holds the first frame back long enough to observe the window
    // while it is still hidden.
    Host h = start(L"", "first", {{"KS_STANDIN_DPI", "144"}, {"KS_STANDIN_FRAME_DELAY_MS", "3000"}});
    HWND w = waitHostWindow(h);
    check(w != nullptr, "window of class RY_WINDOW created");
    if (!w)
        return;
    check(mutexExists(), "single-instance mutex exists");
    // Until the first frame the window stays hidden.
    const bool visibleEarly = IsWindowVisible(w);
    // Visibility was read before the log. If the log still has no frame now, the reading was
    // certainly taken before the first frame; if a frame has come already, the reading proves
    // nothing and the check is left out.
    if (!h.log.has("\nframe\n"))
        check(!visibleEarly, "hidden before the first frame");
    check(h.log.waitFor("frame-done visible=1", kStartMs), "revealed by the first frame");
    check(IsWindowVisible(w), "visible after the first frame");

    RECT r{};
    GetWindowRect(w, &r);
    // 144 DPI is 1.5 times the usual 96, so this size corresponds to 400 x 688 unscaled.
    check(r.right - r.left == 600 && r.bottom - r.top == 1032,
          "600 x 1032 at 144 DPI (got " + std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top) + ")");
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT &wa = mi.rcWork;
    // The margin is halved on both axes. In a work area of 1920 x 1080 at 0,0 the window would
    // stand at (1920 - 600) / 2 = 660 and (1080 - 1032) / 2 = 24.
    check(r.left == wa.left + (wa.right - 600 - wa.left) / 2 && r.top == wa.top + (wa.bottom - 1032 - wa.top) / 2,
          "centred in the work area (at " + std::to_string(r.left) + "," + std::to_string(r.top) + ")");
    check(h.log.has("create 600x1032 parent=1\n"), "engine view fills the whole window");
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    // WS_CAPTION consists of two bits, so the masked value is compared with the full set; a test
    // for nonzero would pass with only one of them.
    check((style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) == (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) &&
              !(style & (WS_THICKFRAME | WS_MAXIMIZEBOX)),
          "window style: caption, system menu, minimise box; no sizing, no maximise");
    check(GetWindowTextLengthW(w) == 0, "empty title");
    check(h.log.has("parent-class-icon=1\n"), "class icon loaded");
    check(pollUntil(kStepMs, [&] { return trayIconExists(w); }), "tray icon added");

    const std::string app = narrow(g_appDir);
    check(h.log.has("project assets=" + app + "\\data\\assets icu=" + app + "\\data\\icudtl.dat module=" + app +
                    "\\data\\app.so module-exists=1\n"),
          "project paths beside the program");
    check(h.log.has("argc=0\n"), "no arguments for the module");
    check(h.log.has("channel-handler kestro/native set\n"), "channel handler installed");
    // Two ordered pairs give the full sequence. The newlines around "frame" keep the "frame-done"
    // line from being taken for it.
    check(h.log.hasAfter("created\n", "module-entry\n") && h.log.hasAfter("module-entry\n", "\nframe\n"),
          "module entry runs after creation, before the first frame");
    check(h.log.has("force-redraw"), "redraw forced after creation");

    // A second start, also with --background, shows the first window and ends with 0.
    std::printf("# second instance\n");
    // Hidden first, because a window that was already visible could not show that the second
    // instance brought it up.
    ShowWindow(w, SW_HIDE);
    check(pollUntil(kStepMs, [&] { return !IsWindowVisible(w); }), "first window hidden for the test");
    Host second = start(L"--background", "second", {});
    DWORD code = 99;
    check(second.waitExit(kStartMs, code) && code == 0, "second instance exits with 0");
    check(pollUntil(kStepMs, [&] { return IsWindowVisible(w) != FALSE; }), "second instance showed the first window");
    // A missing log reads as empty too, and start() has deleted any old one, so text here could
    // only come from this process.
    check(second.log.text().empty(), "second instance started no engine");
    check(findHostWindow(second.pi.dwProcessId) == nullptr, "second instance created no window");

    std::printf("# channel\n");
    const Log &log = h.log;
    menuShows(w, log, "连接");
    call(w, log, "setTunnelState:true", "success null");
    menuShows(w, log, "断开");
    call(w, log, "setTunnelState:false", "success null");
    menuShows(w, log, "连接");
    // The state is off at this point, so the label staying at "连接" shows that a number is not
    // taken as true, although the call is still answered with success.
    call(w, log, "setTunnelState:7", "success null");
    menuShows(w, log, "连接");
    call(w, log, "setTunnelState:true", "success null");
    // Without an argument the state set by the call before it is kept, which the "断开" label
    // afterwards confirms.
    call(w, log, "setTunnelState", "success null");
    menuShows(w, log, "断开");
    // Differs from the real method only in its first letter: method names are matched with case.
    call(w, log, "WindowClose", "not-implemented");
    call(w, log, "trayToggle", "not-implemented");
    {
        const std::string seq = command(w, "raw:0409");
        check(log.waitFor(seq + " reply not-implemented\n"), "malformed call answered not-implemented");
    }

    // The toggle item sends "trayToggle" without waiting for an answer; the label waits for the module.
    {
        const std::string seq = command(w, "menu:first");
        check(log.waitFor(seq + " menu 1001=断开"), "tray menu opened for the toggle");
        check(log.waitFor("host-call kestro/native trayToggle null done=0\n"), "tray toggle sent to the module");
        menuShows(w, log, "断开");
    }

    // The drag starts the system's move loop on the caption; no button is held here, so end it
    // with the keyboard as a user would.
    call(w, log, "windowDrag", "success null");
    check(log.waitFor("host-message WM_NCLBUTTONDOWN 2 0\n"), "drag posts WM_NCLBUTTONDOWN with HTCAPTION");
    // Escape is posted only after the loop has reported its start; earlier, it could be consumed
    // as an ordinary key before there was a loop to end.
    if (log.waitFor("move-started\n", 3000))
        PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 1);
    check(log.waitFor("move-ended\n"), "the system move loop ran and ended");
    call(w, log, "windowMinimize", "success null");
    check(pollUntil(kStepMs, [&] { return IsIconic(w) != FALSE; }), "window minimised");
    command(w, "tray:" + std::to_string(WM_LBUTTONUP));
    // A minimised window still counts as visible, so both conditions are needed.
    check(pollUntil(kStepMs, [&] { return IsWindowVisible(w) && !IsIconic(w); }), "tray click brings the window back");

    SendMessageTimeoutW(w, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, kStepMs, nullptr);
    check(log.waitFor("reload-fonts"), "font change reloads the engine's fonts");

    // Explorer restarted: its tray forgot the icon, and "TaskbarCreated" makes the host add it again.
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    {
        // The shell identifies an icon by window and id, so this process can remove the host's
        // icon by naming both.
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof(nid);
        nid.hWnd = w;
        nid.uID = 1;
        Shell_NotifyIconW(NIM_DELETE, &nid);
    }
    check(!trayIconExists(w), "tray icon gone with the shell's tray");
    // Processes that register the same message name get the same number, so the host recognises
    // this one. It is sent, not posted, so the icon can be checked right after the call without
    // polling.
    SendMessageTimeoutW(w, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, kStepMs, nullptr);
    check(trayIconExists(w), "tray icon added again on TaskbarCreated");
    // A repeated notice while the icon is there keeps it (the close rule below needs it).
    SendMessageTimeoutW(w, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, kStepMs, nullptr);
    check(trayIconExists(w), "tray icon kept on a repeated TaskbarCreated");

    std::printf("# close rule\n");
    // Written long after the host started, so hiding on close shows that the setting is picked up
    // while the program runs.
    writeSettings("{\"lang\":\"zh\",\"close\":\"background\",\"speed\":true}");
    call(w, log, "windowClose", "success null");
    check(pollUntil(kStepMs, [&] { return !IsWindowVisible(w); }), "close with \"background\" hides the window");
    // A later answer proves the close request has been handled to its end.
    call(w, log, "setTunnelState:true", "success null");
    check(h.running() && IsWindow(w) && !log.has("destroy handlers"), "program and view go on in the tray");
    command(w, "tray:" + std::to_string(WM_LBUTTONDBLCLK));
    check(pollUntil(kStepMs, [&] { return IsWindowVisible(w) != FALSE; }), "tray double click shows the window");

    writeSettings("{\"lang\":\"zh\",\"close\":\"quit\"}");
    call(w, log, "windowClose", "success null");
    code = 99;
    check(h.waitExit(kStepMs, code) && code == 0, "close with \"quit\" ends the program with 0");
    check(log.hasAfter("channel-handler kestro/native removed", "destroy handlers=0"),
          "channel released, then the view destroyed");
    check(!trayIconExists(w), "tray icon removed");
    check(!mutexExists(), "mutex released at exit");
}

// Started for the tray: stays hidden after the first frame; "退出" ends it whatever "close" says.
void backgroundStart()
{
    std::printf("# background start\n");
    writeSettings("{\"close\":\"background\"}");
    // Arguments: the flag, a text with a blank, an empty one, a value with '=', an unpaired surrogate.
    const std::wstring args = L"--background \"a b\" \"\" x=1 \xD800z";
    // The script drives the host without commands from this side: it turns the tunnel on, which
    // makes the first label "断开", then opens the menu and picks its last item.
    Host h = start(args, "background", {{"KS_STANDIN_SCRIPT", "call:setTunnelState:true;menu:last"}});
    HWND w = waitHostWindow(h);
    check(w != nullptr, "window created");
    check(h.log.waitFor("frame-done visible=0", kStartMs), "first frame leaves the window hidden");
    // The program name is not counted. In the source the escape \xD800 ends before "z", which is
    // no hex digit, so the last argument is a lone surrogate followed by z and arrives as an empty
    // text.
    check(h.log.has("argc=5\narg0=--background\narg1=a b\narg2=\narg3=x=1\narg4=\n"),
          "arguments reach the module in order; invalid UTF-16 becomes empty");
    // The number of a scripted command is not known here, so the search starts with the blank
    // after it.
    check(h.log.waitFor(" menu 1001=断开|1002=显示窗口|0=|1003=退出"), "scripted tray menu opened");
    DWORD code = 99;
    check(h.waitExit(kStepMs, code) && code == 0, "\"退出\" ends the program with 0 despite \"background\"");
    check(h.log.has("destroy handlers=0"), "view destroyed");
}

// Makes the engine's view creation fail and checks that the host ends with an error and leaves
// neither window nor mutex behind. The error text is read after the process has ended, when it is
// complete.
void failedView()
{
    std::printf("# failed view\n");
    const std::wstring errPath = logPath("failed-stderr");
    Host h = start(L"", "failed", {{"KS_STANDIN_FAIL", "create"}}, errPath);
    DWORD code = 99;
    check(h.waitExit(kStartMs, code) && code == 1, "exit code 1 when the view cannot be created");
    check(readFile(errPath).find("Failed to create view controller.") != std::string::npos, "reason on stderr");
    check(findHostWindow(h.pi.dwProcessId) == nullptr, "no window left");
    check(!mutexExists(), "mutex released");
}

} // namespace

// Returns 0 when all checks passed, 1 when one failed and 2 for wrong usage. The scenarios must
// run one after the other, since a host still alive would turn the next start into a second
// instance.
int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_smoke APPDIR\n");
        return 2;
    }
    wchar_t full[MAX_PATH];
    // Made absolute because the host is started with APPDIR as its working directory and its
    // logged paths are compared with this one.
    GetFullPathNameW(argv[1], MAX_PATH, full, nullptr);
    g_appDir = full;
    // Without this, an argument ending in a backslash would give doubled separators, and the
    // comparison of the project paths would fail.
    while (!g_appDir.empty() && (g_appDir.back() == L'\\' || g_appDir.back() == L'/'))
        g_appDir.pop_back();
    g_exe = g_appDir + L"\\Kestro.exe";

    checkResources();
    firstInstance();
    failedView();
    backgroundStart();

    // Nothing we started may outlive the test.
    for (HANDLE p : g_processes) {
        // Scenarios can return early and leave a host running, so each process is probed without
        // waiting. A survivor counts as a failure before it is ended.
        if (WaitForSingleObject(p, 0) == WAIT_TIMEOUT) {
            check(false, "a host process was still running");
            TerminateProcess(p, 3);
        }
        CloseHandle(p);
    }
    std::printf("%s: %d failure(s)\n", g_failures ? "FAILED" : "PASSED", g_failures);
    return g_failures ? 1 : 0;
}
