// frame_bench [scale ...]: renders the main page frame by frame (16 ms of virtual time apart) through
// a whole connect: the enter animation with its halo, the spinning arc, and the success sequence
// with the blue ripple. The whole page is drawn each frame (on screen only the moving parts are).
// Prints the median and the worst frame after the first per phase and scale (the first frame of a
// phase may draw what the later ones reuse). Targets: median under 4 ms, no frame after the first
// over 12 ms. Scales 1x, 1.5x and 2x unless given.
#include "fake_services.h"
#include "model/app_model.h"
#include "pages/main/main_page.h"
#include "ui/icons.h"
#include "ui/text_style.h"
#include "ui/assets.h"
#include "ui/widgets.h"

#include "core/platform/scheduler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestro;

namespace {

struct Phase {
    const char *name;
    std::vector<double> ms;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double renderMs(QWidget &page, QImage &image)
{
    QElapsedTimer t;
    t.start();
    image.fill(Qt::transparent);
    page.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return t.nsecsElapsed() / 1e6;
}

void runScale(double scale)
{
    VirtualScheduler clock;
    ScopedScheduler use(clock);
    test::FakeServices fake(clock);
    fake.nodes = {test::makeNode(QStringLiteral("jp1"))};
    AppModel model(fake);
    model.screen = Screen::main;
    MainPage page(model);
    page.show();
    QImage image(QSize(int(400 * scale), int(659 * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    renderMs(page, image); // fonts, caches

    Phase enter{"enter (halo, fading glyph, arc)", {}}, spin{"spinning arc", {}}, success{"success glyph", {}},
        ripple{"success with the ripple", {}};
    auto token = model.busy.tryAcquire();
    page.refresh();
    for (int i = 0; i < 22; ++i) {
        enter.ms.push_back(renderMs(page, image));
        clock.advance(16);
    }
    for (int i = 0; i < 60; ++i) {
        spin.ms.push_back(renderMs(page, image));
        clock.advance(16);
    }
    token.reset();
    fake.tunnel.running = true;
    model.connected = true;
    model.justConnected = true;
    page.refresh();
    for (int i = 0; i < 125; ++i) {
        (page.rippling() ? ripple : success).ms.push_back(renderMs(page, image));
        clock.advance(16);
        QCoreApplication::processEvents();
    }
    model.dispose();
    for (const Phase *p : {&enter, &spin, &success, &ripple}) {
        const double worst = p->ms.size() < 2 ? 0 : *std::max_element(p->ms.begin() + 1, p->ms.end());
        const bool ok = median(p->ms) < 4 && worst <= 12;
        std::printf("%.1fx  %-34s frames %3zu  median %6.2f ms  worst after the first %6.2f ms  %s\n", scale, p->name,
                    p->ms.size(), median(p->ms), worst, ok ? "ok" : "OVER");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("ProgramData", data.path().toUtf8());
    qputenv("ProgramFiles", data.path().toUtf8());
    QApplication app(argc, argv);
    const QString assets = QStringLiteral(KS_SOURCE_DIR "/assets");
    loadBundledFonts(assets);
    icons::load(assets);
    setAssetsFolder(assets);
    std::vector<double> scales;
    for (int i = 1; i < argc; ++i)
        scales.push_back(atof(argv[i]));
    if (scales.empty())
        scales = {1.0, 1.5, 2.0};
    for (double s : scales)
        runScale(s);
    return 0;
}
