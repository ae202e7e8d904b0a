// A stand-in for "kestro_engine.dll" used by the host program's smoke test under Wine: the same
// exports, a plain child window instead of a UI toolkit, and everything it sees written to a log.
//
// Environment:
//   KS_STANDIN_LOG              file the stand-in appends its log lines to (UTF-8)
//   KS_STANDIN_FAIL=create      ks_view_create fails
//   KS_STANDIN_DPI=N            what ks_monitor_dpi reports (default 96)
//   KS_STANDIN_FRAME_DELAY_MS=N the first frame comes N ms after the module's entry (default 0)
//   KS_STANDIN_SCRIPT=a;b;...   commands run one after another, 100 ms apart, after the first frame
//
// Commands (from the script, or sent as WM_COPYDATA text "SEQ COMMAND" to the view's window):
//   call:METHOD[:ARG]     calls the host's "kestro/native" handler; ARG is true, false, null,
//                         an integer or s:TEXT; logs "SEQ reply <kind> ..."
//   raw:HEX               calls the handler with raw bytes
//   menu | menu:first | menu:last
//                         opens the tray menu (right click on the tray icon), logs its items,
//                         then cancels it or picks its first or last item with the keyboard
//   tray:MSG              posts the tray callback with the mouse message MSG (decimal)
//   close                 posts WM_CLOSE to the top-level window
#define KESTRO_ENGINE_BUILD
#include "kestro_engine.h"

#include "channel_codec.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace kestro;

namespace {

constexpr wchar_t kViewClass[] = L"KsStandinView";
// Both private messages are posted by this code to its own view window. They lie well above the
// tray callback, which goes to the top-level window instead.
constexpr UINT kMsgModuleEntry = WM_APP + 0x100;
constexpr UINT kMsgCommand = WM_APP + 0x101;
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kScriptTimer = 2;
// Has to equal host::kTrayCallbackMessage (0x8000 + 1). It is repeated here, so a change to one
// needs the same change to the other.
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr ULONG_PTR kCopyDataCommand = 0x4B53;   // "KS"

// A variable that is not set reads as empty text, so callers treat unset and empty alike.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string narrow(const std::wstring &w)
{
    if (w.empty())
        return {};
    // The first call only measures, the second fills the buffer. Because the length is passed
    // explicitly, n counts no terminating NUL and the result holds none.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string &s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Does nothing without a log path, and gives up quietly when the file cannot be opened, so logging
// does not change how the host runs.
void log(const std::string &line)
{
    const std::string path = env("KS_STANDIN_LOG");
    if (path.empty())
        return;
    // The file is opened for appending and closed again for each line. The share flags let a test
    // read, or even delete, the log while the host is running.
    HANDLE f = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

std::string describe(const channel::Value &v)
{
    switch (v.type()) {
    case channel::Value::Type::Null: return "null";
    case channel::Value::Type::Bool: return v.toBool() ? "true" : "false";
    case channel::Value::Type::Int32: return std::to_string(v.toInt());
    case channel::Value::Type::String: return "s:" + v.toString();
    }
    return "?";
}

std::string describeReply(const uint8_t *data, size_t size)
{
    const auto r = channel::decodeReply(data, size);
    if (!r)
        return "malformed";
    switch (r->kind) {
    case channel::Reply::Kind::NotImplemented: return "not-implemented";
    case channel::Reply::Kind::Success: return "success " + describe(r->value);
    case channel::Reply::Kind::Error: return "error " + r->code + " " + r->message;
    }
    return "?";
}

// A null module means the running program, not this DLL, so relative project paths resolve beside
// the host's executable whatever the current directory is.
std::string exeFolder()
{
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring path(buf, n);
    const auto slash = path.find_last_of(L"\\/");
    return narrow(slash == std::wstring::npos ? L"." : path.substr(0, slash));
}

std::string resolve(const char *relative)
{
    if (!relative)
        return "";
    const std::string r = relative;
    // A colon in second place or two leading backslashes mark a full path, which is kept. With the
    // program in C:\K, "data\app.so" becomes "C:\K\data\app.so".
    if (r.size() > 1 && (r[1] == ':' || (r[0] == '\\' && r[1] == '\\')))
        return r;
    return exeFolder() + "\\" + r;
}

bool fileExists(const std::string &path)
{
    // Only asks whether attributes can be read, so a folder of that name counts as existing too.
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

// One pending answer. It lives on callHost's stack, so the pointer given to the handler is valid
// only until the handler returns; ks_channel_reply counts the answers in it.
struct KsReply {
    std::string label;
    int answers = 0;
};

struct KsView {
    HWND child = nullptr;
    bool entryDone = false;
    // Holds one request at a time and is cleared when the frame timer fires; a newer request
    // replaces a waiting one.
    KsFrameCallback frame = nullptr;
    void *frameUser = nullptr;
    unsigned frameDelay = 0;
    // Keyed by channel name; the second half of the pair is the user pointer handed back to the
    // handler.
    std::map<std::string, std::pair<KsChannelHandler, void *>> handlers;
    std::deque<std::string> script;
    bool scriptStarted = false;
    std::string menuMode;      // what to do with the next tray menu
    std::string menuSeq;
    // Script commands are numbered from here, so the first two appear in the log as 1000 and 1001.
    // Commands sent by WM_COPYDATA bring their own number.
    int scriptSeq = 1000;
};

namespace {

// The one live view. viewProc finds its state through this pointer, which is why ks_view_create
// refuses a second view until the first is destroyed.
KsView *g_view = nullptr;
int g_quitCode = 0;

HWND topLevel(KsView *view)
{
    // Climbs from the child to the outermost window, which is the host's. A view created without a
    // parent is its own root.
    return view && view->child ? GetAncestor(view->child, GA_ROOT) : nullptr;
}

// The callback and the module's entry may come in either order: both paths call this, and the
// timer starts once both are there. A delay of 0 becomes 1 ms, so the frame still comes through
// the message loop and not inside the caller.
void armFrame(KsView *view)
{
    if (view->frame && view->entryDone)
        SetTimer(view->child, kFrameTimer, view->frameDelay ? view->frameDelay : 1, nullptr);
}

channel::Value parseArg(const std::string &a)
{
    if (a == "true")
        return channel::Value(true);
    if (a == "false")
        return channel::Value(false);
    if (a == "null")
        return channel::Value();
    if (a.rfind("s:", 0) == 0)
        return channel::Value(a.substr(2));
    // Everything else is taken as a decimal number, and text without leading digits gives 0. The
    // "s:" prefix is what lets a test send the text "true" instead of the boolean.
    return channel::Value(static_cast<std::int32_t>(std::strtol(a.c_str(), nullptr, 10)));
}

void callHost(KsView *view, const std::string &seq, const std::string &label, const channel::Bytes &message)
{
    const auto it = view->handlers.find("kestro/native");
    if (it == view->handlers.end()) {
        log(seq + " reply no-handler " + label);
        return;
    }
    // The handler runs directly on this thread and must answer before it returns. One answer is
    // the normal case; none, or more than one, adds the extra log line below.
    KsReply reply{seq + " reply", 0};
    it->second.first(message.data(), message.size(), &reply, it->second.second);
    if (reply.answers != 1)
        log(seq + " answered " + std::to_string(reply.answers) + " times");
}

void runCommand(KsView *view, const std::string &seq, const std::string &command)
{
    log(seq + " command " + command);
    if (command.rfind("call:", 0) == 0) {
        const std::string rest = command.substr(5);
        const auto colon = rest.find(':');
        // Only the first colon separates, so "call:m:s:a:b" calls m with the text "a:b". Without a
        // colon the whole rest is the method and the argument is null.
        const std::string method = rest.substr(0, colon);
        const channel::Value arg = colon == std::string::npos ? channel::Value() : parseArg(rest.substr(colon + 1));
        callHost(view, seq, method, channel::encodeCall(method, arg));
    } else if (command.rfind("raw:", 0) == 0) {
        channel::Bytes bytes;
        const std::string hex = command.substr(4);
        // Takes two digits per byte and ignores an odd one at the end: "0a1" sends the single byte
        // 0x0A.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        callHost(view, seq, "raw", bytes);
    } else if (command.rfind("menu", 0) == 0) {
        // "menu" and "menu:" are too short to carry a mode and mean cancel; "menu:last" leaves
        // "last". Mode and number are stored before the click is posted because onMenuOpened reads
        // them later, when the menu comes up.
        view->menuMode = command.size() > 5 ? command.substr(5) : "cancel";
        view->menuSeq = seq;
        PostMessageW(topLevel(view), kTrayCallback, 1, WM_RBUTTONUP);
    } else if (command.rfind("tray:", 0) == 0) {
        PostMessageW(topLevel(view), kTrayCallback, 1, std::strtol(command.c_str() + 5, nullptr, 10));
        // Says only that the message was posted; the host handles it on a later turn of its loop.
        log(seq + " done");
    } else if (command == "close") {
        PostMessageW(topLevel(view), WM_CLOSE, 0, 0);
        log(seq + " done");
    } else {
        log(seq + " unknown");
    }
}

void postKey(HWND window, WPARAM key)
{
    PostMessageW(window, WM_KEYDOWN, key, 1);
    // The release sets the two top bits, key was down and key is going up, above a repeat count of
    // 1.
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// The tray menu opened on the host's window: log it, then act as the command asked.
void onMenuOpened(KsView *view, HWND owner, HMENU menu)
{
    std::string items;
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t text[128] = {};
        const UINT id = GetMenuItemID(menu, i);
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        // A submenu has no command id and reports -1, which is logged as 0, the same as a
        // separator. Two plain items appear as "1002=A|1003=B".
        items += (i ? "|" : "") + std::to_string(id == static_cast<UINT>(-1) ? 0 : id) + "=" + narrow(text);
    }
    const std::string seq = view->menuSeq.empty() ? "-" : view->menuSeq;
    log(seq + " menu " + items);
    const std::string mode = view->menuMode.empty() ? "cancel" : view->menuMode;
    // Cleared once used, so a menu opened later without a command is logged under "-" and
    // cancelled.
    view->menuMode.clear();
    view->menuSeq.clear();
    // The keys are posted, not sent: the menu is not yet on screen, and its own loop picks them up
    // once this returns. With nothing selected, Down goes to the first item and Up wraps round to
    // the last.
    if (mode == "first") {
        postKey(owner, VK_DOWN);
        postKey(owner, VK_RETURN);
    } else if (mode == "last") {
        postKey(owner, VK_UP);
        postKey(owner, VK_RETURN);
    } else {
        postKey(owner, VK_ESCAPE);
    }
}

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // While CreateWindowExW is still running, child is null, so messages sent during creation find
    // no view and the cases below must cope with that.
    KsView *view = g_view && g_view->child == window ? g_view : nullptr;
    switch (message) {
    case kMsgModuleEntry:
        if (view) {
            view->entryDone = true;
            log("module-entry");
            armFrame(view);
        }
        return 0;
    case WM_TIMER:
        if (view && wparam == kFrameTimer) {
            KillTimer(window, kFrameTimer);
            // Copied and cleared before the call, so the callback can ask for another frame.
            // Clearing afterwards would wipe out that new request.
            KsFrameCallback cb = view->frame;
            void *user = view->frameUser;
            view->frame = nullptr;
            if (cb) {
                log("frame");
                cb(user);
                log("frame-done visible=" + std::to_string(IsWindowVisible(topLevel(view)) ? 1 : 0));
            }
            // The flag starts the script once; later frames leave it running undisturbed.
            if (!view->scriptStarted && !view->script.empty()) {
                view->scriptStarted = true;
                SetTimer(window, kScriptTimer, 100, nullptr);
            }
        } else if (view && wparam == kScriptTimer) {
            if (view->script.empty()) {
                KillTimer(window, kScriptTimer);
            } else {
                // Taken off the queue before it runs. If the host's handler enters a message loop
                // of its own, such as a window drag, the next tick goes on with the following
                // command instead of repeating this one.
                const std::string c = view->script.front();
                view->script.pop_front();
                runCommand(view, std::to_string(view->scriptSeq++), c);
            }
        }
        return 0;
    case WM_COPYDATA: {
        const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
        if (!view || !cds || cds->dwData != kCopyDataCommand || !cds->lpData)
            return FALSE;
        // The sender's buffer is valid only during this message, so the text is copied and the
        // work posted. The sender gets its answer at once and does not wait for the command.
        auto *text = new std::string(static_cast<const char *>(cds->lpData), cds->cbData);
        PostMessageW(window, kMsgCommand, 0, reinterpret_cast<LPARAM>(text));
        return TRUE;
    }
    case kMsgCommand: {
        auto *text = reinterpret_cast<std::string *>(lparam);
        if (view && text) {
            // "12 close" runs close as number 12. Text without a space is all number with an empty
            // command, which is logged as unknown.
            const auto space = text->find(' ');
            runCommand(view, text->substr(0, space), space == std::string::npos ? "" : text->substr(space + 1));
        }
        // The posted copy is owned here and must be freed even when the view has gone in the
        // meantime.
        delete text;
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        HBRUSH brush = CreateSolidBrush(RGB(0xF5, 0xF7, 0xFB));
        FillRect(dc, &ps.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(window, &ps);
        return 0;
    }
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace

extern "C" {

KS_ENGINE_API int ks_engine_api_version(void)
{
    return KS_ENGINE_API_VERSION;
}

KS_ENGINE_API KsView *ks_view_create(const KsProject *project, int width, int height, intptr_t parent_window)
{
    log("create " + std::to_string(width) + "x" + std::to_string(height) + " parent=" + (parent_window ? "1" : "0"));
    if (parent_window)
        log(std::string("parent-class-icon=") +
            (GetClassLongPtrW(reinterpret_cast<HWND>(parent_window), GCLP_HICON) ? "1" : "0"));
    if (!project || g_view) {
        log("create-failed");
        return nullptr;
    }
    const std::string module = resolve(project->module_path);
    log("project assets=" + resolve(project->assets_path) + " icu=" + resolve(project->icu_data_path) +
        " module=" + module + " module-exists=" + (fileExists(module) ? "1" : "0"));
    log("argc=" + std::to_string(project->entry_argc));
    for (int i = 0; i < project->entry_argc; ++i)
        log("arg" + std::to_string(i) + "=" + (project->entry_argv[i] ? project->entry_argv[i] : "<null>"));
    // Tested after the project and arguments are logged, so a forced failure still shows what the
    // host passed in.
    if (env("KS_STANDIN_FAIL") == "create") {
        log("create-failed");
        return nullptr;
    }

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = viewProc;
    wc.hInstance = GetModuleHandleW(L"kestro_engine.dll");
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kViewClass;
    // The result is not checked: for a later view in the same process the class is already
    // registered, and window creation simply uses it.
    RegisterClassExW(&wc);

    auto *view = new KsView;
    g_view = view;
    view->frameDelay = static_cast<unsigned>(std::strtoul(env("KS_STANDIN_FRAME_DELAY_MS").c_str(), nullptr, 10));
    std::string script = env("KS_STANDIN_SCRIPT");
    // Splits at semicolons and drops empty pieces, so "menu;;close" queues two commands. A last
    // piece without a semicolon ends the loop.
    for (size_t start = 0; start < script.size();) {
        const auto end = script.find(';', start);
        const std::string c = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!c.empty())
            view->script.push_back(c);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const DWORD style = parent_window ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
    view->child = CreateWindowExW(0, kViewClass, L"", style, 0, 0, width, height,
                                  reinterpret_cast<HWND>(parent_window), nullptr, wc.hInstance, nullptr);
    if (!view->child) {
        log("create-failed window");
        g_view = nullptr;
        delete view;
        return nullptr;
    }
    // The module's entry runs on the first loop turn, never inside this call.
    PostMessageW(view->child, kMsgModuleEntry, 0, 0);
    log("created");
    return view;
}

KS_ENGINE_API intptr_t ks_view_native_window(KsView *view)
{
    return view ? reinterpret_cast<intptr_t>(view->child) : 0;
}

// Only watches: it returns 0 and leaves *result alone for all messages. The host has to pass its
// window messages through here for the menu, move and close lines to reach the log.
KS_ENGINE_API int ks_view_handle_message(KsView *view, intptr_t window, unsigned message, uintptr_t wparam,
                                         intptr_t lparam, intptr_t *result)
{
    (void)result;
    if (!view)
        return 0;
    if (message == WM_INITMENUPOPUP)
        onMenuOpened(view, reinterpret_cast<HWND>(window), reinterpret_cast<HMENU>(wparam));
    else if (message == WM_EXITMENULOOP)
        log("menu-closed");
    else if (message == WM_NCLBUTTONDOWN)
        log("host-message WM_NCLBUTTONDOWN " + std::to_string(wparam) + " " + std::to_string(lparam));
    else if (message == WM_ENTERSIZEMOVE)
        log("move-started");
    else if (message == WM_EXITSIZEMOVE)
        log("move-ended");
    else if (message == WM_CLOSE)
        log("host-message WM_CLOSE");
    else if (message == WM_FONTCHANGE)
        log("host-message WM_FONTCHANGE");
    return 0;
}

KS_ENGINE_API void ks_view_set_next_frame_callback(KsView *view, KsFrameCallback callback, void *user)
{
    if (!view)
        return;
    log("next-frame-callback");
    view->frame = callback;
    view->frameUser = user;
    // Has no effect before the module's entry has run; viewProc arms the timer again at that
    // point.
    armFrame(view);
}

KS_ENGINE_API void ks_view_force_redraw(KsView *view)
{
    if (!view)
        return;
    log("force-redraw");
    // Only marks the area as stale; the painting follows as WM_PAINT from the message loop.
    InvalidateRect(view->child, nullptr, TRUE);
}

KS_ENGINE_API void ks_engine_reload_fonts(KsView *view)
{
    (void)view;
    log("reload-fonts");
}

KS_ENGINE_API unsigned ks_monitor_dpi(intptr_t monitor)
{
    (void)monitor;
    const std::string v = env("KS_STANDIN_DPI");
    // Text that is not a number gives 0, which host::windowRect treats as 96.
    const unsigned dpi = v.empty() ? 96u : static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    log("monitor-dpi " + std::to_string(dpi));
    return dpi;
}

KS_ENGINE_API void ks_engine_resync_stdio(void)
{
    log("resync-stdio");
}

KS_ENGINE_API void ks_view_destroy(KsView *view)
{
    if (!view)
        return;
    // Logged before anything is torn down, so the count shows whether the host removed its channel
    // handlers before it destroyed the view.
    log("destroy handlers=" + std::to_string(view->handlers.size()));
    // Destroying the parent window first takes the child with it, so the handle may already be
    // dead. The view is freed last because viewProc can still look it up while the window is being
    // destroyed.
    if (IsWindow(view->child))
        DestroyWindow(view->child);
    if (g_view == view)
        g_view = nullptr;
    delete view;
}

KS_ENGINE_API int ks_engine_run(void)
{
    MSG msg;
    // Zero means WM_QUIT and a negative value an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return g_quitCode;
}

KS_ENGINE_API void ks_engine_quit(int code)
{
    g_quitCode = code;
    PostQuitMessage(code);
}

KS_ENGINE_API void ks_channel_set_handler(KsView *view, const char *channel, KsChannelHandler handler, void *user)
{
    if (!view || !channel)
        return;
    log(std::string("channel-handler ") + channel + (handler ? " set" : " removed"));
    // Setting a channel again replaces its handler, and a null handler removes it.
    if (handler)
        view->handlers[channel] = {handler, user};
    else
        view->handlers.erase(channel);
}

KS_ENGINE_API void ks_channel_reply(KsReply *reply, const uint8_t *data, size_t size)
{
    if (!reply)
        return;
    ++reply->answers;
    // The label already ends in "reply", so the line reads like "1000 reply not-implemented".
    log(reply->label + " " + describeReply(data, size));
}

KS_ENGINE_API void ks_channel_send(KsView *view, const char *channel, const uint8_t *message, size_t size,
                                   KsReplyCallback done, void *user)
{
    if (!view)
        return;
    const auto call = channel::decodeCall(message, size);
    log(std::string("host-call ") + (channel ? channel : "<null>") + " " +
        (call ? call->method + " " + describe(call->argument) : std::string("malformed")) +
        " done=" + (done ? "1" : "0"));
    // The answer is success whatever was sent, even for a malformed call. It arrives before this
    // function returns, and its bytes are valid only during the callback.
    if (done) {
        const channel::Bytes r = channel::encodeSuccess();
        done(r.data(), r.size(), user);
    }
}

} // extern "C"
