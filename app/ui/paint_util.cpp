/*
 * Lays out and draws short styled texts, and keeps pictures of costly layers so that later frames
 * merely blend them. Drawing a text and measuring its height both go through layOut, so the two
 * agree on wrapping and line height. drawCached looks up a picture in one process-wide cache,
 * paints it on a miss and hands it to drawDevicePixels, which places it on whole device pixels.
 * QCache does no locking, so the cached drawing has to stay on one thread.
 */
#include "paint_util.h"

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QTextLayout>
#include <cmath>

namespace kestro {

namespace {

// For an empty text lines stays empty while lineHeight is still set, which lets styledTextHeight
// reserve one line.
struct Laid {
    QStringList lines;
    double lineHeight = 0;
};

// maxLines must be at least 1, which both callers ensure with qMax: the ellipsis step takes the
// last line and needs one to exist.
Laid layOut(const QString &whole, const TextStyle &style, double width, int maxLines)
{
    const QString text = capText(whole);
    Laid laid;
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    // A style's height is a factor of its font size (size 20 with 1.5 gives 30); without one the
    // font's own height counts.
    laid.lineHeight = style.height ? style.size * *style.height : fm.height();
    if (text.isEmpty())
        return laid;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int consumed = 0;
    while (laid.lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        QString piece = text.mid(line.textStart(), line.textLength());
        // Remembers how far into the text the lines reach, so that a rest beyond the last allowed
        // line is noticed below.
        consumed = line.textStart() + line.textLength();
        if (piece.endsWith(QLatin1Char('\n')))
            piece.chop(1);
        laid.lines << piece;
    }
    layout.endLayout();
    // Without wrapping a single line takes in text wider than the width, so consumed alone would
    // not show the overflow and the advance is compared too. The 0.5 keeps rounding from cutting a
    // text that just fits.
    if (consumed < text.size() || (maxLines == 1 && fm.horizontalAdvance(text) > width + 0.5)) {
        // The rest does not fit: the last line ends with an ellipsis.
        const QString last = maxLines == 1 ? text : laid.lines.last() + text.mid(consumed);
        // simplified() turns line breaks in the joined rest into spaces, so the cut text stays on
        // one line.
        laid.lines.last() = fm.elidedText(last.simplified(), Qt::ElideRight, width);
    }
    return laid;
}

} // namespace

double drawStyledText(QPainter &painter, const QRectF &rect, const QString &text, const TextStyle &style,
                      Qt::Alignment align, int maxLines)
{
    const Laid laid = layOut(text, style, rect.width(), qMax(1, maxLines));
    const double total = laid.lineHeight * laid.lines.size();
    double y = rect.top();
    // Two lines of 15 in a rect 40 high start 5 below its top. A text taller than the rect starts
    // above it, as nothing here limits y.
    if (align & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - total) / 2;
    else if (align & Qt::AlignBottom)
        y = rect.bottom() - total;
    painter.save();
    painter.setFont(style.font());
    painter.setPen(style.color);
    const Qt::Alignment h = align & Qt::AlignHorizontal_Mask;
    for (const QString &line : laid.lines) {
        painter.drawText(QRectF(rect.left(), y, rect.width(), laid.lineHeight), int(h | Qt::AlignVCenter), line);
        y += laid.lineHeight;
    }
    painter.restore();
    return total;
}

double styledTextHeight(const QString &text, const TextStyle &style, double width, int maxLines)
{
    const Laid laid = layOut(text, style, width, qMax(1, maxLines));
    // An empty text measures one line here, although drawStyledText returns 0 for it.
    return laid.lineHeight * qMax<qsizetype>(1, laid.lines.size());
}

// A character stored as a surrogate pair counts once, while QString::size() would count two.
int codePoints(const QString &text)
{
    return static_cast<int>(text.toUcs4().size());
}

QColor rgbColor(qint64 rgb)
{
    // Higher bits, a given alpha included, are dropped: 0x80123456 becomes 0xFF123456.
    return QColor::fromRgba(0xFF000000u | (quint32(rgb) & 0x00FFFFFFu));
}

double paintedScale(const QPainter &painter)
{
    const QPaintEngine *engine = painter.paintEngine();
    if (const QPaintDevice *target = engine ? engine->paintDevice() : nullptr)
        return target->devicePixelRatioF();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

namespace {

QCache<QString, QImage> &layers()
{
    // Holds up to 48 MB of pixels; beyond that QCache deletes the least recently used pictures.
    static QCache<QString, QImage> c(48 * 1024); // cost in kilobytes
    return c;
}

} // namespace

// The key must change with whatever else alters what paint draws, such as colours, because only
// geometry is added to it here.
void drawCached(QPainter &painter, const QString &key, const QRectF &area, const std::function<void(QPainter &)> &paint)
{
    if (area.isEmpty())
        return;
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) {
        painter.save();
        paint(painter);
        painter.restore();
        return;
    }
    const double scale = t.m11();
    // The picture covers the area's device pixels; its content depends on the area, the scale and
    // where the painter's origin falls within a device pixel.
    const QRectF device = t.mapRect(area);
    // Rounding outwards keeps partly covered edge pixels: an area from 10.4 to 30.2 starts at 10
    // and is 21 pixels wide.
    const QPoint origin(int(std::floor(device.left())), int(std::floor(device.top())));
    const QSize size(int(std::ceil(device.right())) - origin.x(), int(std::ceil(device.bottom())) - origin.y());
    const QPointF within(t.dx() - std::floor(t.dx()), t.dy() - std::floor(t.dy()));
    // With scale 2, dx 3.4 and area.x() 10 the device left is 23.4, so origin is 23 and offset
    // 19.6. Logical 10 then lands at 20 - 19.6 = 0.4 in the picture, the same fraction as on the
    // device.
    const QPointF offset(origin.x() - t.dx(), origin.y() - t.dy()); // area's pixels against the origin
    // The whole-pixel position is left out, so a layer moved by full pixels finds its picture
    // again.
    const QString name = QStringLiteral("%1|%2,%3,%4,%5|%6|%7,%8")
                             .arg(key)
                             .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                             .arg(scale)
                             .arg(within.x()).arg(within.y());
    QImage *picture = layers().object(name);
    if (!picture) {
        auto *made = new QImage(size, QImage::Format_ARGB32_Premultiplied);
        made->fill(Qt::transparent);
        // Painted at the device scale (so that what it draws sees that scale), then kept as plain
        // device pixels.
        made->setDevicePixelRatio(scale);
        {
            // The inner block ends this painter before the image's ratio is changed and the image
            // is handed to the cache.
            QPainter q(made);
            q.setRenderHints(painter.renderHints());
            // logical -> device pixels of the picture is x * scale - offset; the device's own scale
            // comes last.
            q.setWorldTransform(QTransform::fromScale(scale, scale) * QTransform::fromTranslate(-offset.x(), -offset.y())
                                * QTransform::fromScale(1 / scale, 1 / scale));
            paint(q);
        }
        made->setDevicePixelRatio(1);
        // QCache works in whole units, so a picture under 1 KB still costs 1. One of 400 x 300
        // costs 468.
        const int cost = std::max(1, int(made->sizeInBytes() / 1024));
        // insert takes ownership and deletes the image at once if it costs more than the whole
        // cache, so made must not be used afterwards. Such a layer is painted directly, as under a
        // rotation.
        if (!layers().insert(name, made, cost)) {
            painter.save();
            paint(painter);
            painter.restore();
            return;
        }
        // The pointer stays valid until a later insert evicts the picture, so it is used right
        // away and not kept.
        picture = layers().object(name);
    }
    drawDevicePixels(painter, t.inverted().map(QPointF(origin)), *picture, scale);
}

void drawDevicePixels(QPainter &painter, const QPointF &topLeft, const QImage &picture, double scale)
{
    const QTransform t = painter.deviceTransform();
    painter.save();
    if (t.type() > QTransform::TxScale || !qFuzzyCompare(t.m11(), scale) || !qFuzzyCompare(t.m22(), scale)) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Dividing by scale gives the logical size: 200 pixels made for scale 2 cover 100 units.
        painter.drawImage(QRectF(topLeft, QSizeF(picture.size()) / scale), picture);
    } else {
        // A world transform under which the device transform is a move by whole pixels.
        const QPointF at = t.map(topLeft);
        // The device transform is the world transform followed by the device's own part. Putting
        // t.inverted() before the world transform cancels both, which leaves just the rounded
        // move.
        painter.setWorldTransform(QTransform::fromTranslate(std::round(at.x()), std::round(at.y())) * t.inverted()
                                  * painter.worldTransform());
        painter.drawImage(QPointF(0, 0), picture);
    }
    painter.restore();
}

// Evicted pictures no longer count, so the number can fall.
int cachedLayerCount()
{
    return layers().count();
}

} // namespace kestro
