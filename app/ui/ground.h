// The ground colour behind the title strip and the page, and the main screen's published ground.
#pragma once

#include <QColor>
#include <QObject>

#include <optional>

namespace kestro {

inline constexpr QRgb kGroundBlue = 0xFF1D5BFF;       // every screen but boot, and main while blue
inline constexpr QRgb kGroundDarkBlue = 0xFF163657;   // main while not blue
inline constexpr QRgb kGroundBoot = 0xFF184499;

// Whether the main screen's ground is blue: set by the main screen when its colour ripple reaches
// the top edge, absent until it first does. One per process, created at first use.
class MainGroundBlue : public QObject {
    Q_OBJECT
public:
    static MainGroundBlue &instance();

    std::optional<bool> value() const { return _value; }
    // Notifies only on a change.
    void set(std::optional<bool> value);

signals:
    void changed();

private:
    MainGroundBlue() = default;
    std::optional<bool> _value;
};

// Which ground rule a screen follows.
enum class GroundKind { Main, Boot, Other };

// The main screen takes the published ground, or while there is none the model's connected flag.
QColor groundColor(GroundKind kind, std::optional<bool> mainGroundBlue, bool connected);

} // namespace kestro
