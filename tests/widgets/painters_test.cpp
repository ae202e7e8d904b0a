#include "support/fixtures.h"
#include "ui/painters.h"
#include "ui_fixture.h"

#include <QDir>
#include <QPainter>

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

} // namespace
