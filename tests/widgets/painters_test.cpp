#include "support/fixtures.h"
#include "ui/button_painters.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/shadow.h"
#include "ui_fixture.h"

#include <QDir>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace kestro;
using namespace kestro::test;

namespace {

class PaintersTest : public UiTest {};


TEST_F(PaintersTest, DotMapHasItsDots)
{
    EXPECT_EQ(DotMap::dotCount(), 753);
    EXPECT_EQ(DotMap::dotCentre(0, 0, {400, 240}), QPointF(14, 44));
    EXPECT_EQ(DotMap::dotCentre(28, 67, {400, 240}), QPointF(386, 204));
}

TEST_F(PaintersTest, WordmarkScalesUniformlyAndOnlyColourDiffers)
{
    Wordmark small(25, false), large(40, false), blue(25, true);
    EXPECT_NEAR(double(large.width()) / small.width(), 40.0 / 25.0, 0.08);
    // The large one drawn at 25/40 looks like the small one.
    // Compared at a coarse size, where glyph hinting at the two sizes no longer matters.
    const QImage a = render(&small, 2.0);
    const QSize coarse = a.size() / 2;
    const QImage a2 = a.scaled(coarse, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b2 = render(&large, 2.0).scaled(coarse, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(meanDifference(a2, b2), 25.0); // hinting at two sizes: about 13
    // A different mark (the logo's letter alone) is far from it.
    Logo logo;
    const QImage other = render(&logo, 2.0).scaled(coarse, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_GT(meanDifference(a2, other), 60.0); // about 150
    // Coloured: same coverage (alpha), other colour.
    const QImage c = render(&blue, 2.0);
    double alphaDiff = 0;
    bool blueSeen = false;
    for (int j = 0; j < a.height(); ++j)
        for (int i = 0; i < a.width(); ++i) {
            alphaDiff += std::abs(qAlpha(a.pixel(i, j)) - qAlpha(c.pixel(i, j)));
            if (qAlpha(c.pixel(i, j)) == 255)
                blueSeen = blueSeen || c.pixelColor(i, j) == QColor::fromRgba(0xFF2071FF);
        }
    EXPECT_LT(alphaDiff / (a.width() * a.height()), 1.0);
    EXPECT_TRUE(blueSeen);
}

TEST_F(PaintersTest, PowerGlyphGapIsOnTop)
{
    QImage img(70, 70, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    PowerGlyph::paint(p, QRectF(0, 0, 70, 70), Qt::red, Qt::blue);
    p.end();
    EXPECT_EQ(img.pixelColor(35, 12), QColor(Qt::blue)) << "bar in the gap";
    EXPECT_EQ(img.pixelColor(35, 66), QColor(Qt::red)) << "ring at the bottom";
    EXPECT_EQ(img.pixelColor(4, 35), QColor(Qt::red)) << "ring at the left";
    EXPECT_EQ(img.pixelColor(25, 5).alpha(), 0) << "gap beside the bar";
}

// ---- layers drawn once per device scale

QImage blankPicture(const QSize &logical, double scale)
{
    QImage img(QSize(int(std::ceil(logical.width() * scale)), int(std::ceil(logical.height() * scale))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    return img;
}

TEST_F(PaintersTest, ACachedLayerIsMadeForTheScaleAndPlaceItIsDrawnAt)
{
    // Crisp edges (a thin ring, a small disc) show any picture made at another scale or pixel place.
    int made = 0;
    const auto shapes = [&made](QPainter &p) {
        ++made;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(30, 22), 17, 13);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 90));
        p.drawEllipse(QPointF(48.5, 30.25), 3.2, 3.2);
    };
    const QSize page(64, 44);
    const QRectF area(8, 4, 50, 34);
    struct Case {
        const char *name;
        double scale;
        QPointF shift; // the painter's origin
        double turn;   // degrees
        int newPictures;
    };
    // In order: the first at 1x fills the cache, as a widget shown at 1x does before it is rendered
    // into a picture of another scale.
    const Case cases[] = {
        {"first at 1x", 1.0, {0, 0}, 0, 1},
        {"the same at 2x gets its own picture", 2.0, {0, 0}, 0, 1},
        {"at 2x again reuses it", 2.0, {0, 0}, 0, 0},
        {"1.5x", 1.5, {0, 0}, 0, 1},
        {"moved by whole pixels reuses it", 1.5, {2, 4}, 0, 0},
        {"moved within a pixel gets its own", 2.0, {0.25, 0.75}, 0, 1},
        {"turned: drawn directly", 2.0, {0, 0}, 10, 0},
    };
    const QString key = QStringLiteral("test-shapes-%1").arg(reinterpret_cast<quintptr>(this));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage cached = blankPicture(page, c.scale), direct = blankPicture(page, c.scale);
        const auto place = [&](QPainter &p) {
            p.translate(c.shift);
            p.translate(area.center());
            p.rotate(c.turn);
            p.translate(-area.center());
        };
        const int before = made;
        const int layers = cachedLayerCount();
        {
            QPainter p(&cached);
            place(p);
            drawCached(p, key, area, shapes);
        }
        EXPECT_EQ(cachedLayerCount() - layers, c.newPictures);
        EXPECT_EQ(made - before, c.turn == 0 ? c.newPictures : 1);
        {
            QPainter p(&direct);
            place(p);
            shapes(p);
        }
        EXPECT_LE(largestDifference(cached, direct), 2);
    }
}

// A widget painting a shadow, as controls do.
class ShadowedBox : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        drawShadow(p, QRectF(12, 8, 40, 24), 8, ShadowSpec{QColor(0, 0, 0, 120), 3, 6});
    }
};

TEST_F(PaintersTest, WidgetsRenderedAtAnotherScaleDrawTheirCachedLayersAtThatScale)
{
    // A widget shown at 1x and rendered into a 2x or 1.5x picture (a screenshot, a page drawn into
    // an image) looks as if drawn at that scale directly: no 1x picture is scaled up.
    DotMap map;
    map.resize(400, 240);
    ShadowedBox box;
    box.resize(64, 48);
    struct Case {
        const char *name;
        QWidget *widget;
        std::function<void(QPainter &)> paint;
    };
    const Case cases[] = {
        {"dot map", &map, [](QPainter &p) { paintDotMap(p, QRectF(0, 0, 400, 240)); }},
        {"shadow", &box, [](QPainter &p) { drawShadow(p, QRectF(12, 8, 40, 24), 8, ShadowSpec{QColor(0, 0, 0, 120), 3, 6}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        render(c.widget, 1.0);
        for (double scale : {2.0, 1.5}) {
            SCOPED_TRACE(scale);
            QImage direct = blankPicture(c.widget->size(), scale);
            {
                QPainter p(&direct);
                c.paint(p);
            }
            EXPECT_LE(largestDifference(render(c.widget, scale), direct), 2);
        }
    }
}

TEST_F(PaintersTest, TheButtonRingKeepsPicturesOnlyOfItsSteadyColours)
{
    // The success glyph's ring turns from slate to white over 0.2 s: a picture per frame's colour
    // would be made and thrown away on every frame of the fade.
    QImage img = blankPicture(QSize(200, 200), 2.0);
    const QRectF canvas(6.5, 6.5, kButtonCanvas, kButtonCanvas);
    const auto frame = [&](double t) {
        QPainter p(&img);
        paintDone(p, canvas, t, 0);
    };
    frame(1.4); // slate
    frame(1.4);
    const int steady = cachedLayerCount();
    for (double t = 1.5; t < 1.7; t += 0.016)
        frame(t);
    EXPECT_EQ(cachedLayerCount(), steady) << "no pictures of the fade";
    frame(1.95); // white
    frame(1.95);
    EXPECT_LE(cachedLayerCount(), steady + 1);
    // The fading ring is drawn all the same: at the bottom of the ring, neither slate nor white.
    frame(1.6);
    const QColor bottom = img.pixelColor(int(2 * canvas.center().x()), int(2 * (canvas.bottom() - kButtonStroke / 2)));
    EXPECT_EQ(bottom.alpha(), 255);
    EXPECT_GT(bottom.red(), QColor::fromRgba(kSlate).red() + 20);
    EXPECT_LT(bottom.red(), 255 - 20);
}

} // namespace
