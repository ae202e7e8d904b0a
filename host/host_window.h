// The host's top-level window: the engine's view, the native channel, the tray icon and menu, and
// the close rule.
#pragma once

#include "win32_window.h"

#include "kestro_engine.h"

#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

// What the engine starts: paths relative to the executable's folder, and the module's arguments.
struct EngineProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string modulePath;
    std::string entryPoint;                  // empty: the module's default entry
    std::vector<std::string> arguments;      // UTF-8, without the program name
};

// The named channel "kestro/native" on the engine's view; releasing it removes the handler.
class NativeChannel {
public:
    NativeChannel(KsView *view, const char *name, KsChannelHandler handler, void *user);
    ~NativeChannel();
    NativeChannel(const NativeChannel &) = delete;
    NativeChannel &operator=(const NativeChannel &) = delete;

    // Sends a call without waiting for (or reading) the answer.
    void invoke(const std::string &method);

private:
    KsView *_view;
    std::string _name;
};

class HostWindow : public Win32Window {
public:
    explicit HostWindow(EngineProject project);
    ~HostWindow() override;

    void SetStartInBackground(bool startInBackground) { _startInBackground = startInBackground; }

    void ShowTrayMenu(HWND window);
    static void BringToFront(HWND window);
    // Whether a close request hides the window: the tray icon is there and settings.json says
    // "close": "background".
    bool ReadCloseToBackground() const;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool AfterCreate() override;
    void BeforeDestroy() override;

private:
    struct ViewDeleter {
        void operator()(KsView *view) const { ks_view_destroy(view); }
    };

    static void HandleChannelCall(const uint8_t *message, size_t size, KsReply *reply, void *user);
    static void OnFirstFrame(void *user);
    void AddTrayIcon();
    void ReleaseEngine();

    EngineProject _project;
    std::unique_ptr<KsView, ViewDeleter> _viewController;
    std::unique_ptr<NativeChannel> _channel;
    NOTIFYICONDATAW _trayIcon{};
    bool _trayIconAdded = false;
    bool _tunnelConnected = false;
    bool _startInBackground = false;
    UINT _taskbarCreatedMessage = 0;
    int _trayRetriesLeft = 0;
};

// UTF-8 to UTF-16 for the Win32 calls; invalid input gives the empty text.
std::wstring toWide(std::string_view utf8);
// The raw bytes of "<ProgramData>\Kestro\settings.json"; nullopt when it cannot be read.
std::optional<std::string> readSettingsBytes();

} // namespace kestro
