/*
 * Puts the engine's view into a Win32 window and keeps a tray icon for it. AfterCreate builds the
 * view, then the channel to the module, then the icon, and leaves showing the window to the
 * first-frame callback. From then on window messages drive the tray, its retry timer and closing,
 * while calls from the module arrive in HandleChannelCall, where the policy code decides and this
 * code acts. BeforeDestroy undoes it all, and the channel must go before the view it is registered
 * with.
 */
#include "host_window.h"

#include "policy.h"
#include "settings_limit.h"

#include <dwmapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

namespace kestro {

namespace {

// NOTIFYICONDATAW in its full form, as the shell of Windows 10 and later expects it.
static_assert(sizeof(void *) != 8 || sizeof(NOTIFYICONDATAW) == 976, "full-size tray icon record");

constexpr UINT_PTR kTrayRetryTimer = 1;
constexpr UINT kTrayRetryMs = 2000;
// With the interval above, 30 retries keep trying for about 60 seconds.
constexpr int kTrayRetries = 30;

// The module never writes more and reads a larger file as damaged.
constexpr LONGLONG kMaxSettingsBytes = static_cast<LONGLONG>(kSettingsMaxBytes);

} // namespace

// Invalid UTF-8 gives an empty string, the same as empty input. The first call only measures; as
// the length is passed explicitly, the count holds no terminator.
std::wstring toWide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Gives no value when the folder, the file or a read fails, or when the file is too large. An
// empty file is a value: an empty string.
std::optional<std::string> readSettingsBytes()
{
    PWSTR folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder))) {
        CoTaskMemFree(folder);
        return std::nullopt;
    }
    std::wstring path = folder;
    CoTaskMemFree(folder);
    path += L"\\Kestro\\settings.json";

    // The module replaces the file by a rename: share read, write and delete so it never waits on us.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> result;
    LARGE_INTEGER size{};
    // The size is checked here and again while reading, since a writer sharing the file may make
    // it grow in between.
    if (GetFileSizeEx(file, &size) && size.QuadPart <= kMaxSettingsBytes) {
        std::string bytes;
        char buffer[8192];
        DWORD got = 0;
        bool ok = true;
        // Success with 0 bytes is the end of the file and leaves ok true; a failed read sets it to
        // false, and the part already read is dropped.
        while ((ok = ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) && got > 0) {
            bytes.append(buffer, got);
            if (static_cast<LONGLONG>(bytes.size()) > kMaxSettingsBytes) {
                ok = false;
                break;
            }
        }
        if (ok)
            result = std::move(bytes);
    }
    CloseHandle(file);
    return result;
}

// ---- NativeChannel ----

NativeChannel::NativeChannel(KsView *view, const char *name, KsChannelHandler handler, void *user)
    : _view(view), _name(name)
{
    ks_channel_set_handler(_view, _name.c_str(), handler, user);
}

NativeChannel::~NativeChannel()
{
    // Uses the view, so the view must still exist when the channel is destroyed.
    ks_channel_set_handler(_view, _name.c_str(), nullptr, nullptr);
}

void NativeChannel::invoke(const std::string &method)
{
    const channel::Bytes message = channel::encodeCall(method);
    ks_channel_send(_view, _name.c_str(), message.data(), message.size(), nullptr, nullptr);
}

// ---- HostWindow ----

HostWindow::HostWindow(EngineProject project) : _project(std::move(project))
{
    _taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
}

HostWindow::~HostWindow()
{
    // Normally BeforeDestroy has already run; this covers a window that failed after creation.
    HostWindow::BeforeDestroy();
}

bool HostWindow::AfterCreate()
{
    if (!Win32Window::AfterCreate())
        return false;
    HWND window = Handle();

    // The program runs elevated and the shell does not: without this filter entry the shell's
    // "TaskbarCreated" never arrives after it restarts, and the tray icon stays gone.
    if (_taskbarCreatedMessage != 0)
        ChangeWindowMessageFilterEx(window, _taskbarCreatedMessage, MSGFLT_ALLOW, nullptr);

    // HandleMessage removes the whole standard frame; one pixel of it at the bottom lets DWM go on
    // drawing the window's shadow.
    const MARGINS margins{0, 0, 0, 1};
    DwmExtendFrameIntoClientArea(window, &margins);
    // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE again, so that the frame is recalculated
    // for the window that already exists.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);

    // The pointers need to last only for the create call: the engine copies the arguments into
    // strings of its own.
    std::vector<const char *> argv;
    argv.reserve(_project.arguments.size());
    for (const auto &a : _project.arguments)
        argv.push_back(a.c_str());
    KsProject project{};
    project.assets_path = _project.assetsPath.c_str();
    project.icu_data_path = _project.icuDataPath.c_str();
    project.module_path = _project.modulePath.c_str();
    project.entry_argc = static_cast<int>(argv.size());
    project.entry_argv = argv.data();

    const RECT client = ClientRect();
    // Compares the version this host was built with to that of the engine it runs with; on a
    // mismatch no view is created.
    if (ks_engine_api_version() == KS_ENGINE_API_VERSION)
        _viewController.reset(ks_view_create(&project, client.right - client.left, client.bottom - client.top,
                                             reinterpret_cast<intptr_t>(window)));
    else
        _viewController.reset();
    HWND content = _viewController ? reinterpret_cast<HWND>(ks_view_native_window(_viewController.get())) : nullptr;
    if (!content) {
        std::fputs("Failed to create view controller.\n", stderr);
        std::fflush(stderr);
        _viewController.reset();
        return false;
    }
    SetContent(content);

    // The module's entry runs on a later turn of the event loop, so the handler is in place before
    // the module can make its first call.
    _channel = std::make_unique<NativeChannel>(_viewController.get(), std::string(host::kNativeChannel).c_str(),
                                               &HostWindow::HandleChannelCall, this);

    _trayIcon = NOTIFYICONDATAW{};
    _trayIcon.cbSize = sizeof(NOTIFYICONDATAW);
    // A set hWnd also marks the record as filled in: the timer, the "TaskbarCreated" case and
    // BeforeDestroy test it.
    _trayIcon.hWnd = window;
    _trayIcon.uID = host::kTrayIconId;
    _trayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    _trayIcon.uCallbackMessage = host::kTrayCallbackMessage;
    _trayIcon.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                                    IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    const std::wstring tip = toWide(host::kTrayTip);
    // _TRUNCATE shortens a tip that is too long; without it, wcsncpy_s would treat that as an
    // invalid parameter.
    wcsncpy_s(_trayIcon.szTip, tip.c_str(), _TRUNCATE);
    _trayRetriesLeft = kTrayRetries;
    AddTrayIcon();

    ks_view_set_next_frame_callback(_viewController.get(), &HostWindow::OnFirstFrame, this);
    ks_view_force_redraw(_viewController.get());
    return true;
}

// Called once, after the module's root has been laid out, so that the window does not appear
// empty.
void HostWindow::OnFirstFrame(void *user)
{
    auto *self = static_cast<HostWindow *>(user);
    if (!self->_startInBackground)
        self->Reveal();
}

// Makes one attempt and sets or stops the timer by its result. SetTimer with the same id restarts
// the timer instead of adding a second. If every attempt fails, there are 31: the first and one
// for each of the 30 ticks, the last with no retries left, which stops the timer.
void HostWindow::AddTrayIcon()
{
    // An icon that is still there (a repeated "TaskbarCreated") cannot be added twice: modify it.
    _trayIconAdded = Shell_NotifyIconW(NIM_ADD, &_trayIcon) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &_trayIcon) != FALSE;
    // At logon the shell may not be ready yet: try again for a while.
    if (_trayIconAdded || _trayRetriesLeft <= 0)
        KillTimer(Handle(), kTrayRetryTimer);
    else
        SetTimer(Handle(), kTrayRetryTimer, kTrayRetryMs, nullptr);
}

// Can run twice, before the window is destroyed and from the destructor, so each step leaves a
// state in which a repeat does nothing harmful.
void HostWindow::BeforeDestroy()
{
    if (_trayIconAdded) {
        Shell_NotifyIconW(NIM_DELETE, &_trayIcon);
        _trayIconAdded = false;
    }
    if (_trayIcon.hWnd)
        KillTimer(_trayIcon.hWnd, kTrayRetryTimer);
    _trayRetriesLeft = 0;
    ReleaseEngine();
}

void HostWindow::ReleaseEngine()
{
    // The channel's destructor still calls into the view to remove its handler, so it goes first.
    _channel.reset();
    _viewController.reset();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Answering 0 here makes the whole window client area, which removes the title bar and
    // borders. It comes before the engine's turn because it must also work while there is no view.
    if (message == WM_NCCALCSIZE && wparam != 0)
        return 0;
    if (_viewController) {
        intptr_t result = 0;
        if (ks_view_handle_message(_viewController.get(), reinterpret_cast<intptr_t>(window), message, wparam, lparam,
                                   &result))
            return result;
    }
    switch (message) {
    // The setting is read anew at each close, so a change applies without a restart. When the
    // window is not to be hidden, the base class handles the message.
    case WM_CLOSE:
        if (ReadCloseToBackground()) {
            ShowWindow(window, SW_HIDE);
            return 0;
        }
        break;
    case WM_FONTCHANGE:
        if (_viewController)
            ks_engine_reload_fonts(_viewController.get());
        break;
    case host::kTrayCallbackMessage:
        // The low word holds the mouse message. A double click brings the window to the front more
        // than once, which changes nothing.
        switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: BringToFront(window); break;
        case WM_RBUTTONUP: ShowTrayMenu(window); break;
        default: break;
        }
        return 0;
    case WM_TIMER:
        if (wparam == kTrayRetryTimer) {
            // Counted down before the attempt, so that AddTrayIcon sees 0 on the last one and
            // stops the timer.
            --_trayRetriesLeft;
            if (!_trayIconAdded && _trayIcon.hWnd)
                AddTrayIcon();
            return 0;
        }
        break;
    // The message number is known only at run time, so it cannot be a case label.
    default:
        // Explorer restarted: its tray has forgotten our icon.
        if (message == _taskbarCreatedMessage && _taskbarCreatedMessage != 0 && _trayIcon.hWnd) {
            _trayRetriesLeft = kTrayRetries;
            AddTrayIcon();
            return 0;
        }
        break;
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

bool HostWindow::ReadCloseToBackground() const
{
    if (!_trayIconAdded)
        return false;   // no way back to a hidden window
    // The view below points into this string, which has to live until the decision is made.
    // Unreadable settings are passed on as no value.
    const auto bytes = readSettingsBytes();
    std::optional<std::string_view> view;
    if (bytes)
        view = *bytes;
    return host::closeHidesWindow(view, _trayIconAdded);
}

void HostWindow::BringToFront(HWND window)
{
    // SW_SHOW brings back a hidden window, SW_RESTORE a minimised one; the window may be either.
    ShowWindow(window, SW_SHOW);
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void HostWindow::ShowTrayMenu(HWND window)
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    // Id 0 stands for a separator. TrackPopupMenu also returns 0 when nothing was chosen, so no
    // real item may use it.
    for (const auto &item : host::trayMenu(_tunnelConnected)) {
        if (item.id == 0)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING, item.id, toWide(item.label).c_str());
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without the foreground window behind it, the menu would stay open when the user clicks
    // elsewhere.
    SetForegroundWindow(window);
    const UINT choice = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr));
    DestroyMenu(menu);

    switch (choice) {
    case host::kTrayToggle:
        // Only asks the module to toggle. The state shown in the menu changes when the module
        // reports it through HandleChannelCall.
        if (_channel)
            _channel->invoke(std::string(host::kTrayToggleMethod));
        break;
    case host::kTrayShow: BringToFront(window); break;
    case host::kTrayQuit:
        // Must come first: DestroyWindow handles the destruction before it returns.
        SetExitOnDestroy(true);
        DestroyWindow(window);
        break;
    default: break;
    }
}

// Every action, None included, ends in the one reply at the bottom, so a new case must break and
// not return.
void HostWindow::HandleChannelCall(const uint8_t *message, size_t size, KsReply *reply, void *user)
{
    auto *self = static_cast<HostWindow *>(user);
    const host::ChannelDecision d = host::decideChannelCall(message, size);
    HWND window = self->Handle();
    switch (d.action) {
    case host::ChannelAction::SetTunnelState:
        if (d.tunnelState)
            self->_tunnelConnected = *d.tunnelState;
        break;
    case host::ChannelAction::WindowDrag:
        if (window) {
            // The capture is released so that Windows can start its own move loop, as if the title
            // bar had been pressed. Posting the message lets the reply go out before that loop
            // begins.
            ReleaseCapture();
            PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        }
        break;
    case host::ChannelAction::WindowMinimize:
        if (window)
            ShowWindow(window, SW_MINIMIZE);
        break;
    case host::ChannelAction::WindowClose:
        // Posted, not sent: closing may destroy the window and with it the channel whose handler
        // is still running here.
        if (window)
            PostMessageW(window, WM_CLOSE, 0, 0);
        break;
    case host::ChannelAction::None: break;
    }
    ks_channel_reply(reply, d.reply.data(), d.reply.size());
}

} // namespace kestro
