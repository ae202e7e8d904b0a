// The host program's decisions as portable pure functions. The Win32 host and the Linux developer
// runner both take them from here, and they are tested natively.
#pragma once

#include "channel_codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

// ---- command line ----

inline constexpr std::string_view kBackgroundFlag = "--background";

// True when any argument is exactly "--background" (case-sensitive, any position).
bool hasBackgroundFlag(const std::vector<std::string> &args);

// Longest argument handed on, in UTF-16 code units; longer input is cut there.
inline constexpr std::size_t kMaxArgumentUnits = 32767;

// UTF-16 (NUL-terminated, or null) to UTF-8. Null, empty and invalid input (an unpaired
// surrogate, also one left by the cut) give the empty text.
std::string toUtf8(const char16_t *text);

// ---- window ----

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect &) const = default;
};

inline constexpr int kWindowWidth = 400;   // logical pixels
inline constexpr int kWindowHeight = 688;

// The window's rectangle: the logical size scaled by dpi / 96 (cut toward zero), centred in the
// monitor's work area. A DPI of 0 (not known) counts as 96.
Rect windowRect(unsigned dpi, const Rect &workArea, int width = kWindowWidth, int height = kWindowHeight);

// ---- close rule ----

// Whether a close request hides the window to the tray: only with a tray icon, and when
// settings.json is a JSON object whose top-level "close" is the text "background" (as the module
// reads it: a damaged file means the default, "quit"). A missing or unreadable file is nullopt.
bool closeHidesWindow(const std::optional<std::string_view> &settingsBytes, bool trayIconAdded);
bool readCloseToBackground(std::string_view settingsBytes);

// ---- tray ----

inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1;   // WM_APP + 1
inline constexpr unsigned kTrayIconId = 1;
inline constexpr std::string_view kTrayTip = "Kestro";

enum TrayCommand : unsigned { kTrayToggle = 1001, kTrayShow = 1002, kTrayQuit = 1003 };

struct TrayMenuItem {
    unsigned id;               // 0: separator
    std::string_view label;    // UTF-8
};

// "断开" while the tunnel is connected, else "连接".
std::string_view trayToggleLabel(bool tunnelConnected);
// The tray's popup menu, top to bottom.
std::vector<TrayMenuItem> trayMenu(bool tunnelConnected);

// ---- native channel ----

inline constexpr std::string_view kNativeChannel = "kestro/native";
inline constexpr std::string_view kTrayToggleMethod = "trayToggle";

enum class ChannelAction { None, SetTunnelState, WindowDrag, WindowMinimize, WindowClose };

struct ChannelDecision {
    ChannelAction action = ChannelAction::None;
    std::optional<bool> tunnelState;   // SetTunnelState with a boolean argument only
    channel::Bytes reply;              // the encoded answer (empty: not implemented)
};

// What the host does with a call from the module. Method names match exactly; an unknown method
// and a message that does not decode are answered "not implemented". Never an error answer.
ChannelDecision decideChannelCall(const std::uint8_t *message, std::size_t size);

} // namespace kestro::host
