// A general top-level window: class registration, DPI-aware creation centred on the monitor,
// the app theme, the window procedure and the base message handling.
#pragma once

#include <windows.h>

#include <string>

namespace kestro {

class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the OS window, hidden: the logical size scaled by the DPI of the monitor nearest to
    // origin, centred in its work area. Gives AfterCreate's result, or false when creation failed.
    bool Open(const std::wstring &title, POINT origin, SIZE size);
    // BeforeDestroy, destroys the OS window if it still exists, unregisters the class with the last
    // window object.
    void Dispose();

    void SetContent(HWND content);
    void SetExitOnDestroy(bool exitOnDestroy) { _exitOnDestroy = exitOnDestroy; }
    HWND Handle() const { return _window; }
    RECT ClientRect() const;
    bool Reveal();

    static LRESULT CALLBACK RouteMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void ApplyTheme(HWND window);

    static constexpr const wchar_t *kClassName = L"RY_WINDOW";
    static constexpr int kIconResource = 101;

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool AfterCreate() { return true; }
    virtual void BeforeDestroy() {}

private:
    bool _exitOnDestroy = false;
    HWND _window = nullptr;
    HWND _content = nullptr;

    static int windowCount;
    static bool classRegistered;
};

} // namespace kestro
