/*
 * Answers the host's questions from the arguments alone and keeps no state between calls. The
 * caller fetches the settings bytes, draws the menu and carries out the chosen action.
 * closeHidesWindow leaves the settings half of its answer to readCloseToBackground, trayMenu takes
 * its first label from trayToggleLabel, and decideChannelCall hands back an action together with
 * the encoded reply. Input that cannot be understood ends in a quiet default: empty text, a close
 * that quits, or no action with an empty reply.
 */
#include "policy.h"

#include "bounded_json.h"
#include "settings_limit.h"

#include <algorithm>

namespace kestro::host {

bool hasBackgroundFlag(const std::vector<std::string> &args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string &a) { return a == kBackgroundFlag; });
}

std::string toUtf8(const char16_t *text)
{
    if (!text)
        return {};
    std::size_t n = 0;
    while (n < kMaxArgumentUnits && text[n] != 0)
        ++n;

    std::string out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair gives four bytes for two units.
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The bound is tested first, so a high surrogate in the last kept unit fails here
            // instead of pairing with a unit beyond the cut.
            if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra increment skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

Rect windowRect(unsigned dpi, const Rect &workArea, int width, int height)
{
    const double scale = (dpi == 0 ? 96u : dpi) / 96.0;
    // At 144 dpi the scale is 1.5, so 400 x 688 becomes 600 x 1032; in a work area of 1920 x 1040
    // at the origin that lands at x 660, y 4.
    const int w = static_cast<int>(width * scale);
    const int h = static_cast<int>(height * scale);
    // Integer division cuts toward zero, also when the window is larger than the work area.
    const int x = workArea.left + (workArea.right - w - workArea.left) / 2;
    const int y = workArea.top + (workArea.bottom - h - workArea.top) / 2;
    return {x, y, x + w, y + h};
}

bool readCloseToBackground(std::string_view bytes)
{
    // Read as the module reads its settings: a damaged file, or one over the settings file's bound,
    // counts as the default ("quit").
    const auto settings = parseBoundedJson(bytes, kSettingsMaxBytes);
    if (!settings || !settings->is_object())
        return false;
    const auto close = settings->find("close");
    return close != settings->end() && close->is_string() && close->get_ref<const std::string &>() == "background";
}

bool closeHidesWindow(const std::optional<std::string_view> &settingsBytes, bool trayIconAdded)
{
    return trayIconAdded && settingsBytes && readCloseToBackground(*settingsBytes);
}

std::string_view trayToggleLabel(bool tunnelConnected)
{
    return tunnelConnected ? "断开" : "连接";
}

std::vector<TrayMenuItem> trayMenu(bool tunnelConnected)
{
    return {
        {kTrayToggle, trayToggleLabel(tunnelConnected)},
        {kTrayShow, "显示窗口"},
        {0, {}},
        {kTrayQuit, "退出"},
    };
}

ChannelDecision decideChannelCall(const std::uint8_t *message, std::size_t size)
{
    ChannelDecision d;
    const auto call = channel::decodeCall(message, size);
    if (!call)
        return d;   // not implemented
    const std::string &m = call->method;
    if (m == "setTunnelState") {
        d.action = ChannelAction::SetTunnelState;
        // Any other argument type leaves tunnelState empty, yet the call is still answered with
        // success; the caller must test the optional before using it.
        if (call->argument.isBool())
            d.tunnelState = call->argument.toBool();
    } else if (m == "windowDrag") {
        d.action = ChannelAction::WindowDrag;
    } else if (m == "windowMinimize") {
        d.action = ChannelAction::WindowMinimize;
    } else if (m == "windowClose") {
        d.action = ChannelAction::WindowClose;
    } else {
        return d;
    }
    d.reply = channel::encodeSuccess();
    return d;
}

} // namespace kestro::host
