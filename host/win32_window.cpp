/*
 * Creates a plain top-level window and sends its messages to a C++ object. Open passes the object
 * through CreateWindowExW, RouteMessage stores it in the window's user data at WM_NCCREATE, and
 * later messages reach the virtual HandleMessage. Open, the destructor and WM_DESTROY all go
 * through Dispose, so it has to bear being entered again. A count of live objects and a
 * registration flag, shared by all windows, decide when the window class is registered and
 * removed.
 */
#include "win32_window.h"

#include "kestro_engine.h"
#include "policy.h"

#include <dwmapi.h>

namespace kestro {

namespace {

constexpr DWORD kDarkModeAttribute = 20;   // DWMWA_USE_IMMERSIVE_DARK_MODE

using EnableNonClientDpiScalingFn = BOOL(WINAPI *)(HWND);

// Looked up at run time, so the program still starts on a Windows without this export; then
// nothing is called.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryExW(L"User32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!user32)
        return;
    auto fn = reinterpret_cast<EnableNonClientDpiScalingFn>(
        reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (fn)
        fn(window);
    FreeLibrary(user32);
}

} // namespace

int Win32Window::windowCount = 0;
bool Win32Window::classRegistered = false;

Win32Window::Win32Window()
{
    ++windowCount;
}

Win32Window::~Win32Window()
{
    // Lowered before Dispose, which removes the class only at a count of 0.
    --windowCount;
    // The derived part is gone: detach the object so the window's last messages do not reach it.
    if (_window)
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    // During destruction this runs the base BeforeDestroy, so a derived class must release its own
    // things in its own destructor.
    Dispose();
}

bool Win32Window::Open(const std::wstring &title, POINT origin, SIZE size)
{
    // A second Open replaces the earlier window. This object is still counted, so the class stays
    // registered.
    Dispose();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!classRegistered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = RouteMessage;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        RegisterClassExW(&wc);
        classRegistered = true;
    }

    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    const unsigned dpi = ks_monitor_dpi(reinterpret_cast<intptr_t>(monitor));
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    const host::Rect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    const host::Rect r = host::windowRect(dpi, work, size.cx, size.cy);

    // Passing this lets WM_NCCREATE set _window before the call returns; the local handle only
    // shows success.
    HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, r.left,
                                  r.top, r.width(), r.height(), nullptr, nullptr, instance, this);
    if (!window)
        return false;
    ApplyTheme(window);
    return AfterCreate();
}

void Win32Window::Dispose()
{
    BeforeDestroy();
    if (_window) {
        HWND window = _window;
        // Cleared first because DestroyWindow sends WM_DESTROY at once, and its handler calls
        // Dispose again. The inner call finds no window to destroy, but BeforeDestroy runs a
        // second time, so overrides must bear repeats.
        _window = nullptr;
        DestroyWindow(window);
    }
    if (windowCount == 0 && classRegistered) {
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        classRegistered = false;
    }
}

void Win32Window::SetContent(HWND content)
{
    _content = content;
    SetParent(content, _window);
    const RECT rc = ClientRect();
    MoveWindow(content, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::ClientRect() const
{
    RECT rc{};
    GetClientRect(_window, &rc);
    return rc;
}

bool Win32Window::Reveal()
{
    // ShowWindow tells whether the window was visible before, so revealing a hidden one gives
    // false.
    return ShowWindow(_window, SW_SHOWNORMAL);
}

LRESULT CALLBACK Win32Window::RouteMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        if (self)
            self->_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Messages before WM_NCCREATE, or after the destructor's detach, find 0 here and get the
    // default handling.
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        _window = nullptr;
        Dispose();
        if (_exitOnDestroy)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        // Taking the suggested rectangle resizes the window, and the WM_SIZE that follows refits
        // the content.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (_content) {
            const RECT rc = ClientRect();
            MoveWindow(_content, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (_content)
            SetFocus(_content);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void Win32Window::ApplyTheme(HWND window)
{
    DWORD light = 0;
    DWORD size = sizeof(light);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    // A missing or unreadable setting leaves the title bar as it is.
    if (status != ERROR_SUCCESS)
        return;
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof(dark));
}

} // namespace kestro
