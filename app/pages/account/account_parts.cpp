/*
 * Turns device records into labelled text lines and icons, and supplies small self-painted widgets
 * for laying out pages. The line builders decide which facts of a device are shown and give each
 * line an id beside its label and value. FlatButton takes its look from the caller and reports a
 * tap through a callback, while Paragraph measures and paints wrapped text with the same settings,
 * so its height fits what it draws. Nothing here keeps state between calls except the widgets' own
 * members.
 */
#include "pages/account/account_parts.h"

#include "i18n/i18n.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/text_style.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kestro {

namespace {
// Icons the shared glyph table does not carry.
constexpr char16_t kGlyphPhoneAndroid = 0xE324;
} // namespace

QString deviceCountText(int count, int limit, bool english)
{
    // The unit stays Chinese in both Chinese interfaces and is left out in English.
    const QString unit = english ? QString() : QStringLiteral("台");
    // Without a unit the pattern leaves a trailing space, which trimmed() removes: 2 of 5 gives "2
    // / 5 台" in Chinese and "2 / 5" in English.
    return QStringLiteral("%1 / %2 %3").arg(count).arg(limit).arg(unit).trimmed();
}

QList<DeviceLine> deviceLines(const Device &d)
{
    QList<DeviceLine> lines;
    QString platform = d.typeLabel;
    // The version is joined to the platform's own line: type "Windows" with version "1.2" reads
    // "Windows(应用版本:1.2)" before translation.
    if (!d.appVersion.isEmpty())
        platform += QStringLiteral("(") + L(QStringLiteral("应用版本")) + QStringLiteral(":") + d.appVersion + QStringLiteral(")");
    lines.append({QStringLiteral("平台"), platform, QStringLiteral("platform")});
    if (!d.model.isEmpty())
        lines.append({QStringLiteral("设备型号"), d.model, QStringLiteral("model")});
    lines.append({QStringLiteral("设备名称"), d.name, QStringLiteral("name")});
    if (!d.addedAt.isEmpty())
        lines.append({QStringLiteral("首次登录时间"), d.addedAt, QStringLiteral("added")});
    // A known login time wins over the online state. Without one the line is still added, with the
    // online text or lastSeen as its value, even if that is empty.
    if (!d.lastLoginAt.isEmpty())
        lines.append({QStringLiteral("最后登录时间"), d.lastLoginAt, QStringLiteral("last-login")});
    else
        lines.append({QStringLiteral("最后在线"), d.online ? L(QStringLiteral("在线")) : d.lastSeen, QStringLiteral("last-seen")});
    return lines;
}

// Gives three lines for any device: name, platform and a time. Both forms of the time line share
// the id "unbind-time", so a lookup by id need not know which one was chosen.
QList<DeviceLine> unbindLines(const Device &d)
{
    QList<DeviceLine> lines;
    lines.append({QStringLiteral("设备名称"), d.name, QStringLiteral("unbind-name")});
    lines.append({QStringLiteral("平台"), d.typeLabel, QStringLiteral("unbind-platform")});
    if (!d.lastLoginAt.isEmpty())
        lines.append({QStringLiteral("最后登录时间"), d.lastLoginAt, QStringLiteral("unbind-time")});
    else
        lines.append({QStringLiteral("最后在线"), d.online ? L(QStringLiteral("在线")) : d.lastSeen, QStringLiteral("unbind-time")});
    return lines;
}

// The match is exact and case-sensitive; any other label, an empty one included, gets the general
// devices icon.
char16_t platformGlyph(const QString &typeLabel)
{
    if (typeLabel == QLatin1String("macOS"))
        return icons::Laptop;
    if (typeLabel == QLatin1String("Windows"))
        return icons::DesktopWindows;
    if (typeLabel == QLatin1String("Linux"))
        return icons::Computer;
    if (typeLabel == QLatin1String("iPhone / iPad"))
        return icons::PhoneIphone;
    if (typeLabel == QLatin1String("Android"))
        return kGlyphPhoneAndroid;
    return icons::Devices;
}

// ---- FlatButton ----

FlatButton::FlatButton(const QString &label, const FlatButtonLook &look, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setState(label, look, false);
}

// Replaces label, look and tap state together. An inert button is not dimmed here: the caller
// passes a look that shows it. A fractional height is rounded up, so 45.2 gives 46 pixels.
void FlatButton::setState(const QString &label, const FlatButtonLook &look, bool inert)
{
    _label = label;
    _look = look;
    _inert = inert;
    setFixedHeight(int(std::ceil(look.height)));
    setCursor(inert ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

QSize FlatButton::sizeHint() const
{
    return {200, int(std::ceil(_look.height))};
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool bordered = _look.border.alpha() > 0;
    // A 1-pixel pen is centred on the outline, so the box moves in by half a pixel to keep the
    // border inside the widget. A height of 46 leaves a box of 45 and a corner radius of 22.5.
    const QRectF box = bordered ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    p.setPen(bordered ? QPen(_look.border, 1) : QPen(Qt::NoPen));
    p.setBrush(_look.fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    drawStyledText(p, QRectF(rect()), _label, textStyle(_look.text, 15, {.letterSpacing = 0.3, .weight = 600}),
                   Qt::AlignCenter);
}

void FlatButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the button cancels the tap.
    if (_inert || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (_onTap)
        _onTap();
}

// ---- Paragraph ----

namespace {
// Shared by measuring and painting; with different limits the text could be cut off or leave a
// gap.
constexpr int kParagraphLines = 50;
} // namespace

Paragraph::Paragraph(const QString &text, const TextStyle &style, Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent), _text(text), _style(style), _alignment(alignment)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, so the height follows the wrapping at the width given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int Paragraph::heightForWidth(int width) const
{
    return int(std::ceil(styledTextHeight(_text, _style, width, kParagraphLines)));
}

QSize Paragraph::sizeHint() const
{
    // Before layout the width may be tiny and would wrap into a very tall hint, so at least 300 is
    // assumed: 120 counts as 300, 480 stays 480.
    const int w = std::max(width(), 300);
    return {w, heightForWidth(w)};
}

void Paragraph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Just the horizontal part of the alignment is used; the text starts at the top even when the
    // widget is taller than it needs.
    drawStyledText(p, QRectF(rect()), _text, _style, (_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop,
                   kParagraphLines);
}

// The layout makes child a child of the new box. The box itself has no parent, so the caller has
// to place it in one.
QWidget *padded(QWidget *child, int left, int top, int right, int bottom)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

} // namespace kestro
