// text_bench [KiB ...]: opens the ticket detail whose last message is a long text (a pasted log:
// lines of 80 characters, mixed Latin and Chinese) and times the page's build, its first layout
// and a full paint, then one refresh with a reply added and its paint. Prints each size's median of
// five runs. Targets: 100 KiB under 50 ms, 1 MiB under 300 ms.
#include "fake_services.h"
#include "model/app_model.h"
#include "pages/support/ticket_pages.h"
#include "ui/assets.h"
#include "ui/icons.h"
#include "ui/text_style.h"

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

// Sorts its own copy, so the caller's samples keep their order. Five samples give the one at index
// 2; an even count gives the upper of the two middle ones, and no samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// About kib KiB of log text in UTF-16 code units.
QString logText(int kib)
{
    const QString line = QStringLiteral("2026-05-01 10:00:%1 [warn] 连接超时 retry=3 node=jp1.example.net:443 latency=812ms\n");
    QString text;
    const qsizetype units = qsizetype(kib) * 1024;
    // The loop stops at the first line that reaches the wanted size, so the text overshoots by
    // less than one line and this room is enough.
    text.reserve(units + line.size());
    for (int i = 0; text.size() < units; ++i)
        text += line.arg(i % 60, 2, 10, QLatin1Char('0'));
    // Cuts the overshoot to the exact size, which may leave the last line incomplete.
    text.truncate(units);
    return text;
}

TicketMessage message(bool support, const QString &body)
{
    TicketMessage m;
    m.fromSupport = support;
    m.body = body;
    m.at = QStringLiteral("2026-05-01 10:00:00");
    return m;
}

struct Times {
    double open = 0;
    double refresh = 0;
};

// Each run builds its own model and page, so one run's page never serves the next. The body is
// built by the caller and stays out of the timing.
Times runOnce(const QString &body)
{
    VirtualScheduler clock;
    ScopedScheduler use(clock);
    test::FakeServices fake(clock);
    AppModel model(fake);
    Ticket t;
    t.id = QStringLiteral("T1");
    t.subject = QStringLiteral("连接一直超时");
    t.status = QStringLiteral("open");
    t.messages = {message(false, body), message(true, QStringLiteral("收到，我们看一下。"))};
    model.tickets = {t};
    model.ticketId = t.id;
    model.screen = Screen::ticketDetail;
    QImage image(QSize(400, 659), QImage::Format_ARGB32_Premultiplied);

    Times times;
    QElapsedTimer timer;
    timer.start();
    {
        TicketDetailPage page(model);
        page.show();
        // No event loop runs here, so posted layout requests are delivered by hand. This puts the
        // layout inside the measured time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page.render(&image);
        times.open = timer.nsecsElapsed() / 1e6;

        // The same page stays open, so the second figure covers adding the reply, the refresh,
        // layout and paint, without the opening.
        timer.restart();
        model.tickets[0].messages << message(false, QStringLiteral("还是不行。"));
        page.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page.render(&image);
        times.refresh = timer.nsecsElapsed() / 1e6;
    }
    model.dispose();
    // Objects given to deleteLater() normally wait for an event loop. Sending these events by hand
    // keeps them from piling up over the runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform plugin when constructed. A value
    // already set by the user is kept.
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

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(atoi(argv[i]));
    if (sizes.empty())
        sizes = {1, 10, 100, 1024};
    runOnce(logText(1)); // fonts, caches
    for (int kib : sizes) {
        const QString body = logText(kib);
        std::vector<double> open, refresh;
        for (int run = 0; run < 5; ++run) {
            const Times t = runOnce(body);
            open.push_back(t.open);
            refresh.push_back(t.refresh);
        }
        // A limit of 0 means no verdict is printed: 10 KiB has none, 512 KiB is held to 50 ms and
        // 2048 KiB to 300 ms. The slower of the two medians must stay below it.
        const double limit = kib >= 1024 ? 300 : kib >= 100 ? 50 : 0;
        const double worst = std::max(median(open), median(refresh));
        std::printf("%5d KiB  open+paint %8.1f ms  refresh+paint %8.1f ms  %s\n", kib, median(open), median(refresh),
                    limit == 0 ? "" : worst < limit ? "ok" : "OVER");
    }
    return 0;
}
