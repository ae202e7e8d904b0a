// Fonts, icons and instant animations for control tests, and rendering a widget to a picture.
#pragma once

#include "support/fixtures.h"
#include "ui/animation.h"
#include "ui/icons.h"
#include "ui/text_style.h"
#include "ui/widgets.h"

#include <QImage>
#include <QLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestro::test {

inline void loadUiAssets()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString assets = QStringLiteral(KS_SOURCE_DIR "/assets");
    loadBundledFonts(assets);
    icons::load(assets);
    setAssetsDirOverride(assets);
}

// Controls read settings (the language): every test gets its own data folder.
class UiTest : public DataDirTest {
protected:
    void SetUp() override
    {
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
    if (w->layout())
        w->layout()->activate();
    QImage img(QSize(int(w->width() * scale), int(w->height() * scale)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

} // namespace kestro::test
