// The sign-in screen's sizes, colours and durations, and the small helpers its files share.
#pragma once

#include "pages/signin/signin_rules.h"
#include "i18n/i18n.h"
#include "ui/widgets.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kestro::login_look {

constexpr QRgb kGroundTop = 0xFF1D5BFF;
constexpr QRgb kGroundBottom = 0xFF2F80ED;
constexpr QRgb kNoteGround = 0xFFE6F7F3;
constexpr QRgb kNoteText = 0xFF0B6B5A;
constexpr int kMapTop = 10;
constexpr double kHeaderTop = 74;
constexpr double kWordmarkHeight = 28;
constexpr double kGlowSize = 260;
constexpr double kSheetHigh = 228;   // steps 2 and 4
constexpr double kSheetLow = 248;
constexpr double kContentGap = 22;   // from the sheet's top edge to the content column
constexpr double kSheetRadius = 30;
constexpr int kSheetMs = 320;
constexpr int kEnterMs = 220;        // a new step's content fades in sliding up (the old one out, sinking)
constexpr int kHeaderFadeMs = 250;
constexpr double kTaglineTop = kHeaderTop + kWordmarkHeight + 10;
constexpr double kTaglineHeight = 20;
constexpr double kEnterRise = 0.03;  // of the content's height
constexpr int kColumnLeft = 32;
constexpr int kColumnWidth = 336;
constexpr double kVersionY = 642;
constexpr int kColumnBottom = 630;   // the column ends above the version text, which stays free
constexpr int kShadowRoom = 16;      // the column's box reaches this far beyond its content on the
                                     // left and right, so that the buttons' and fields' shadows show
constexpr int kFieldGap = 10;
constexpr int kButtonHeight = 46;
constexpr int kSignUpButtonHeight = 40;
constexpr int kDeviceListMax = 190;
constexpr char16_t kPinGlyph = 0xF045; // the icon font's "pin"
inline constexpr const char *kVersionText = "v2.0.61";

inline bool highSheet(SignInStep step) { return step == SignInStep::resetSet || step == SignInStep::signUpFinish; }

// The header's changing part sits under the wordmark, or under the tagline where one shows.
inline int headerTop(SignInStep step)
{
    return int(highSheet(step) ? kHeaderTop + kWordmarkHeight + 14 : kTaglineTop + kTaglineHeight + 4);
}

// A widget drawn with its children into a transparent picture, sharp on high-density screens too.
inline QPixmap snapshot(QWidget *widget)
{
    const double dpr = std::max(2.0, widget->devicePixelRatioF());
    QPixmap picture(QSize(int(std::ceil(widget->width() * dpr)), int(std::ceil(widget->height() * dpr))));
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

inline QString wait() { return L(QStringLiteral("请稍候…")); }

inline void restyle(QWidget *label, const QColor &color, double size, int weight = 400)
{
    textStyle(color, size, {.weight = weight}).applyTo(label);
}

} // namespace kestro::login_look
