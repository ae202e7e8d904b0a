#include "shadow.h"

#include "ui/paint_util.h"

#include <QCache>
#include <QImage>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kestro {

namespace {

// Three box blurs approximate a Gaussian; runs on the alpha channel only. Edges repeat the border
// pixel. The vertical pass slides one sum per column down the rows, so it reads and writes row by row;
// the sums' averages come from a table.
void boxBlurAlpha(QImage &img, int r)
{
    if (r <= 0)
        return;
    const int w = img.width(), h = img.height();
    if (w <= 0 || h <= 0)
        return;
    const qsizetype stride = img.bytesPerLine();
    uchar *bits = img.bits();
    const int div = 2 * r + 1;
    std::vector<uchar> average(size_t(255) * div + 1);
    for (size_t sum = 0; sum < average.size(); ++sum)
        average[sum] = uchar(sum / size_t(div));
    std::vector<int> padded(size_t(w) + 2 * size_t(r) + 1); // a row with r copies of each edge pixel
    std::vector<uchar> source(size_t(w) * size_t(h));
    std::vector<int> sums(w);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) { // horizontal
            uchar *row = bits + y * stride;
            std::fill_n(padded.begin(), r, row[0]);
            std::copy_n(row, w, padded.begin() + r);
            std::fill(padded.begin() + r + w, padded.end(), row[w - 1]);
            int sum = 0;
            for (int i = 0; i < div; ++i)
                sum += padded[i];
            for (int x = 0; x < w; ++x) {
                row[x] = average[sum];
                sum += padded[x + div] - padded[x];
            }
        }
        // vertical
        for (int y = 0; y < h; ++y)
            std::copy_n(bits + y * stride, w, source.data() + size_t(y) * w);
        auto sourceRow = [&](int y) { return source.data() + size_t(std::clamp(y, 0, h - 1)) * w; };
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = -r; y <= r; ++y) {
            const uchar *in = sourceRow(y);
            for (int x = 0; x < w; ++x)
                sums[x] += in[x];
        }
        for (int y = 0; y < h; ++y) {
            uchar *out = bits + y * stride;
            const uchar *entering = sourceRow(y + r + 1);
            const uchar *leaving = sourceRow(y - r);
            for (int x = 0; x < w; ++x) {
                out[x] = average[sums[x]];
                sums[x] += entering[x] - leaving[x];
            }
        }
    }
}

QCache<QString, QImage> &cache()
{
    static QCache<QString, QImage> c(64 * 1024); // cost in kilobytes
    return c;
}

// Designers' blur radius to the Gaussian's sigma.
double sigmaFor(double blur)
{
    return blur > 0 ? blur * 0.57735 + 0.5 : 0;
}

} // namespace

namespace {

// The blurred picture of a shape in a colour, drawn once per key and then taken from the cache.
// drawShape paints the shape in opaque black into a mask of w x h device pixels.
const QImage *blurredShape(const QString &key, int w, int h, double sigma, double scale, const QColor &color,
                           const std::function<void(QPainter &)> &drawShape)
{
    if (QImage *img = cache().object(key))
        return img;
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 255));
        drawShape(p);
    }
    // Box radius giving about the same spread as a Gaussian of sigma over three passes.
    boxBlurAlpha(mask, int(std::round(sigma * scale * 0.93)));
    auto *coloured = new QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    coloured->fill(Qt::transparent);
    {
        QPainter p(coloured);
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(coloured->rect(), color);
    }
    cache().insert(key, coloured, std::max(1, int(coloured->sizeInBytes() / 1024)));
    return cache().object(key);
}

// Both shadow kinds: the shape is blurred once in the opaque colour and cached; the colour's alpha is
// applied as opacity when drawing, so a shadow that fades does not blur anew on every frame.
void drawBlurred(QPainter &painter, const QRectF &rect, const QString &shape, const ShadowSpec &shadow,
                 const std::function<void(QPainter &, int pad, int w, int h, double scale)> &drawShape)
{
    if (!shadow.color.isValid() || shadow.color.alpha() == 0 || rect.isEmpty())
        return;
    const double scale = paintedScale(painter);
    const double sigma = sigmaFor(shadow.blur);
    const int pad = int(std::ceil(sigma * 3 * scale));
    const int w = int(std::ceil(rect.width() * scale)) + 2 * pad;
    const int h = int(std::ceil(rect.height() * scale)) + 2 * pad;
    const QColor opaque(shadow.color.rgb());
    const QString key = QStringLiteral("%1:%2x%3b%4s%5c%6")
                            .arg(shape).arg(w).arg(h).arg(shadow.blur, 0, 'f', 2).arg(scale, 0, 'f', 2)
                            .arg(opaque.rgba(), 8, 16);
    const QImage *img = blurredShape(key, w, h, sigma, scale, opaque, [&](QPainter &p) { drawShape(p, pad, w, h, scale); });
    if (!img)
        return;
    painter.save();
    painter.setOpacity(painter.opacity() * shadow.color.alphaF());
    painter.drawImage(QRectF(rect.x() - pad / scale, rect.y() + shadow.dy - pad / scale, w / scale, h / scale), *img);
    painter.restore();
}

} // namespace

void drawShadow(QPainter &painter, const QRectF &rect, double radius, const ShadowSpec &shadow)
{
    drawBlurred(painter, rect, QStringLiteral("r%1").arg(radius, 0, 'f', 2), shadow,
                [&](QPainter &p, int pad, int w, int h, double scale) {
                    p.drawRoundedRect(QRectF(pad, pad, w - 2 * pad, h - 2 * pad), radius * scale, radius * scale);
                });
}

void drawPathShadow(QPainter &painter, const QString &key, const QPainterPath &path, const ShadowSpec &shadow)
{
    const QRectF rect = path.boundingRect();
    drawBlurred(painter, rect, QStringLiteral("path:") + key, shadow, [&](QPainter &p, int pad, int, int, double scale) {
        p.translate(pad, pad);
        p.scale(scale, scale);
        p.translate(-rect.topLeft());
        p.drawPath(path);
    });
}

double shadowReach(const ShadowSpec &shadow)
{
    return std::ceil(sigmaFor(shadow.blur) * 3 + std::abs(shadow.dy)) + 1;
}

QRectF visibleShadowArea(const QRectF &rect, const ShadowSpec &shadow)
{
    // Out to where the blurred edge has faded below one grey level of the shadow's colour.
    const double alpha = shadow.color.alphaF();
    double z = 0;
    while (z < 4 && 0.5 * std::erfc(z / std::sqrt(2.0)) * alpha * 255 >= 1)
        z += 0.05;
    const double grow = z * sigmaFor(shadow.blur);
    return rect.translated(0, shadow.dy).adjusted(-grow, -grow, grow, grow);
}

OuterShadows::OuterShadows(QWidget *widget, Shapes shapes, double reach)
    : QGraphicsEffect(widget), _shapes(std::move(shapes)), _reach(reach)
{
    widget->setGraphicsEffect(this);
}

QRectF OuterShadows::boundingRectFor(const QRectF &rect) const
{
    return rect.adjusted(-_reach, -_reach, _reach, _reach);
}

void OuterShadows::draw(QPainter *painter)
{
    // The painter is in the widget's coordinates here. The widget itself is drawn from a picture
    // in device coordinates: drawing it in place misplaces nested widgets when the tree is
    // rendered into an image.
    QPoint offset;
    const QPixmap widget = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    for (const ShadowShape &s : _shapes())
        drawShadow(*painter, s.rect, s.radius, s.shadow);
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(offset, widget);
    painter->restore();
}

int shadowCacheSize()
{
    return cache().count();
}

} // namespace kestro
