// Fonts, icons and instant animations for control tests, and rendering a widget to a picture.
#pragma once

#include "support/fixtures.h"
#include "ui/animation.h"
#include "ui/icons.h"
#include "ui/text_style.h"
#include "ui/assets.h"
#include "ui/widgets.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <QLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestro::test {

// The flag is a static in an inline function, so the test program shares one copy: the first test
// that asks loads the fonts and icons and sets the assets folder. It is set before loading, so
// later calls return at once whatever the loaders did.
inline void loadUiAssets()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString assets = QStringLiteral(KS_SOURCE_DIR "/assets");
    loadBundledFonts(assets);
    icons::load(assets);
    setAssetsFolder(assets);
}

// Controls read settings (the language): every test gets its own data folder.
class UiTest : public DataDirTest {
protected:
    void SetUp() override
    {
        // The data folder comes first, before assets and controls are touched. TearDown() goes the
        // other way round, and the loaded assets stay for the next test.
        DataDirTest::SetUp();
        loadUiAssets();
        AnimationTicker::setInstant(true);
    }
    void TearDown() override
    {
        AnimationTicker::setInstant(false);
        DataDirTest::TearDown();
    }
};

inline QImage render(QWidget *w, double scale = 1.0)
{
    w->ensurePolished();
    // A widget that was never shown may still have a pending layout; activating it puts the
    // children in place before they are painted.
    if (w->layout())
        w->layout()->activate();
    // Sized in device pixels, while the ratio set below lets the widget paint in its own units:
    // 200 x 48 at scale 2 gives 400 x 96.
    QImage img(QSize(int(w->width() * scale), int(w->height() * scale)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    // A new QImage has undefined pixels; without this, places the widget leaves unpainted would
    // hold random colours.
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Per-channel differences of two pictures of the same size: the mean and the largest (both 255 when
// the sizes differ).
struct PictureDifference {
    double mean = 255;
    int largest = 255;
};

inline PictureDifference pictureDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size())
        return {};
    double sum = 0;
    int largest = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            for (const int d : {std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                sum += d;
                largest = std::max(largest, d);
            }
        }
    // Four channels per pixel: two 2 x 1 pictures that differ by 40 in one channel give a mean of
    // 40 / 8 = 5 and a largest of 40.
    return {sum / (4.0 * x.width() * x.height()), largest};
}

inline double meanDifference(const QImage &a, const QImage &b) { return pictureDifference(a, b).mean; }
inline int largestDifference(const QImage &a, const QImage &b) { return pictureDifference(a, b).largest; }

inline Tag makeTag(const QString &id, const QString &name, const QString &color = {}, const QString &icon = {})
{
    Tag t;
    t.id = id;
    t.name = name;
    t.color = color;
    t.icon = icon;
    return t;
}

} // namespace kestro::test
