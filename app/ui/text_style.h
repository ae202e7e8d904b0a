// The one text style of the client, the bundled fonts, and the small layout helpers every page uses:
// a tap wrapper, absolute placement in a stack, and the status line under a page.
#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace kestro {

// Colour roles shared by every page.
inline constexpr QRgb kTextPrimary = 0xFF0F172A;
inline constexpr QRgb kTextSecondary = 0xFF64748B;
inline constexpr QRgb kMuted = 0xFF94A3B8;
inline constexpr QRgb kLine = 0xFFE2E8F0;
inline constexpr QRgb kAccent = 0xFF2563EB;
inline constexpr QRgb kSubPageGround = 0xFFF5F7FB;
inline constexpr QRgb kError = 0xFFE5484D;

// Families of the bundled fonts, and the Chinese font loaded at start-up when its asset is present.
inline constexpr const char *kFamilyBarlow = "Barlow";
inline constexpr const char *kFamilySemiCondensed = "BarlowSemiCondensed";
inline constexpr const char *kFamilyCjk = "MiSans";

// Set once the "MiSans" font has been registered; textStyle puts it first among the fall-backs.
bool cjkFontLoaded();
void setCjkFontLoaded(bool loaded);

struct BundledFonts {
    int barlow = 0;         // faces of "Barlow" registered
    int semiCondensed = 0;  // faces of "BarlowSemiCondensed" registered
    bool cjk = false;       // "MiSans" registered (cjkFontLoaded is set)
};
// Registers the fonts shipped in the assets folder: every face under "<assetsDir>/fonts" of the two
// Barlow families, then "<assetsDir>/cjk/MiSans-Regular.ttf" when present. A missing or unreadable
// file is skipped; the client then draws with the fall-back families.
BundledFonts loadBundledFonts(const QString &assetsDir);

struct TextStyleOptions {
    QString family;                     // empty: chosen by size
    std::optional<double> height;       // line-height factor
    std::optional<double> letterSpacing;
    std::optional<int> weight;          // 100..900; none: the toolkit's default
};

struct TextStyle {
    QColor color;
    double size = 14;                   // logical pixels
    QString family;
    QStringList fallbacks;              // for the Chinese characters the Barlow fonts lack
    double letterSpacing = 0;
    std::optional<int> weight;
    std::optional<double> height;

    // The family followed by the fall-backs, in order.
    QStringList families() const;
    QFont font() const;
    // Distance between two baselines: size x height when a height factor is given, else the font's.
    double lineHeight() const;
    // Gives a widget this style's font and text colour.
    void applyTo(QWidget *widget) const;
};

// The style for a colour and a logical size: "BarlowSemiCondensed" with spacing -0.2 from 18 up,
// "Barlow" with 0.1 below (and for a size that is not a number).
TextStyle textStyle(const QColor &color, double size, const TextStyleOptions &options = {});

// The most of one text a control shows: a longer one (a pasted log, a broken answer from outside) is
// cut there with an ellipsis, so laying it out never keeps the window busy.
inline constexpr qsizetype kShownTextCap = 10000;
// text, or its first kShownTextCap code units (never half a surrogate pair) followed by "…".
QString capText(const QString &text);

// The text with its last word held to the one before it (two Chinese characters joined, or the
// blank before a last word made unbreakable), so that a wrapped text never leaves a lone character on
// its last line: the line breaks earlier instead. Trailing punctuation stays with the last word.
QString keepLastPairTogether(const QString &text);

// Width of a text laid out on one line in a style.
double textWidth(const QString &text, const TextStyle &style);

// Makes the whole box of child tappable (also its transparent parts) with a hand cursor; without an
// action nothing is installed and the child keeps its own cursor. Gives child back.
QWidget *tappable(std::function<void()> onTap, QWidget *child);

struct PlaceSize {
    std::optional<double> w;
    std::optional<double> h;
};
// Positions child inside its parent (the stack) at (left, top), sized w x h where given and to its
// size hint otherwise. Gives child back.
QWidget *place(QWidget *child, double left, double top, PlaceSize size = {});

struct StatusLineOptions {
    QMarginsF padding{22, 0, 22, 0};
    double size = 12.5;
};
// The status line under a page: the text unchanged, wrapped, red for an error and grey otherwise.
// An empty text gives an empty box of no size, without padding.
QWidget *statusLine(const QString &text, bool error, const StatusLineOptions &options = {}, QWidget *parent = nullptr);

} // namespace kestro
