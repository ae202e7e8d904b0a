// Renders the screens in their states through the root view, on a model over fakes, to
// build/artifacts/screens/<screen>-<state>.png. Animation moments come from virtual time.
#include "page_fixture.h"
#include "pages/boot_page.h"
#include "pages/main_page.h"
#include "shell/root_view.h"

#include "core/storage/settings.h"

#include <QCoreApplication>
#include <QDir>

using namespace kestro;
using namespace kestro::test;

namespace {

// Shoots the main and boot screens at chosen moments of their animations. start() opens a window
// on a model over the fake, flags() puts the model into a connection state and announces it once,
// and settle() moves the virtual clock to the moment wanted. Times are counted from the last state
// change, so an extra settle() with a delay shifts the shots after it.
class ScreensGallery : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        Node tokyo = makeNode(QStringLiteral("jp1"), QStringLiteral("JP"), {}, QStringLiteral("日本"));
        tokyo.name = QStringLiteral("东京 01");
        // In place before start() builds the model. The id jp1 is the one the connected state
        // later names as its current node.
        fake.nodes = {tokyo};
        QDir().mkpath(out());
    }
    void TearDown() override
    {
        app.reset();
        PageTest::TearDown();
    }
    static QString out() { return QStringLiteral(KS_ARTIFACTS "/screens"); }

    AppModel &start()
    {
        app.reset();
        auto owned = std::make_unique<AppModel>(fake);
        AppModel *m = owned.get();
        app = std::make_unique<RyApp>([](const QString &) {}, std::move(owned));
        app->resize(400, 688);
        app->show();
        // 30 * 86400 + 5 * 3600 is 2,610,000 seconds, or 30 days and 5 hours. It is written before
        // the first settle, so the idle shot already shows it.
        m->member.secondsLeft = 30LL * 86400 + 5 * 3600;
        settle();
        return *m;
    }
    // Lets the root rebuild and publish what the model and the clock say now.
    void settle(qint64 ms = 0)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        clock.advance(ms);
        for (int i = 0; i < 3; ++i) {
            clock.runDue();
            QCoreApplication::processEvents();
        }
    }
    // Writes all the flags and then signals once, so the page sees one change of state and never a
    // half-written mix. The fake tunnel follows connected, so the model and the tunnel tell the
    // same story. The busy flag is up for as long as the token is held.
    void flags(bool busy, bool connected, bool disconnecting, bool justConnected)
    {
        AppModel &m = app->model();
        if (busy && !m.busy)
            _token = m.busy.tryAcquire();
        if (!busy)
            _token.reset();
        m.connected = connected;
        fake.tunnel.running = connected;
        m.disconnecting = disconnecting;
        m.justConnected = justConnected;
        emit m.changed();
        settle();
    }
    void shoot(const QString &name)
    {
        SCOPED_TRACE(name.toStdString());
        QWidget *frame = app->frame();
        const QImage img = render(frame, 2.0);
        ASSERT_EQ(img.size(), QSize(800, 1376));
        EXPECT_TRUE(img.save(out() + QLatin1Char('/') + name + QStringLiteral(".png")));
        shots << name;
    }
    // rgb() gives the colour with full alpha, so it compares directly with the expected values,
    // which are passed through rgb() as well.
    QRgb stripColour() const { return app->titleStrip()->color().rgb(); }

    std::unique_ptr<RyApp> app;
    QStringList shots;

private:
    std::optional<BusyFlag::Token> _token;
};

TEST_F(ScreensGallery, MainScreenStates)
{
    for (const char *lang : {"zh", "en"}) {
        saveSetting("lang", QString::fromLatin1(lang));
        const QString suffix = QLatin1String(lang) == QLatin1String("en") ? QStringLiteral("-en") : QString();
        saveSetting("speed", true);

        AppModel &m = start();
        ASSERT_EQ(m.screen, Screen::main);
        ASSERT_NE(app->page(), nullptr);
        EXPECT_EQ(app->page()->objectName(), "main-page");
        EXPECT_EQ(stripColour(), QColor(0xFF163657).rgb());
        shoot("main-idle" + suffix);

        // Connecting: the enter animation, then the spinning arc.
        m.setProgress(QStringLiteral("正在连接节点…"));
        flags(true, false, false, false);
        m.startTicker();
        // These waits add up: 100, then 100 + 400 = 500, then 500 + 700 = 1200 ms, which are the
        // times in the file names.
        settle(100);
        shoot("main-connecting-0.1s" + suffix);
        settle(400);
        shoot("main-connecting-0.5s" + suffix);
        settle(700);
        shoot("main-connecting-1.2s" + suffix);
        // The ticker was started by hand, so it is stopped by hand before the clock moves on
        // through the later states.
        m.elapsedTimer.cancel();

        // Success: check, flattening, power ring, the blue ripple, connected.
        m.currentNode = QStringLiteral("jp1");
        m.speedText = QStringLiteral("↓ 1.2 MB/s   ↑ 36 KB/s");
        flags(false, true, false, true);
        qint64 at = 0;
        // Moments since the success began, while settle() takes a step, so the waits are 150, 450,
        // 500, 300 and 430 ms.
        for (qint64 t : {150, 600, 1100, 1400, 1830}) {
            settle(t - at);
            at = t;
            shoot(QStringLiteral("main-success-%1ms").arg(t) + suffix);
        }
        settle(400);
        // By now 1830 + 400 = 2230 ms have passed, the ripple is over and the title strip must
        // have reached the connected blue.
        EXPECT_EQ(stripColour(), QColor(0xFF1D5BFF).rgb());
        shoot("main-success-end" + suffix);
        m.justConnected = false;
        emit m.changed();
        settle(100);
        shoot("main-connected" + suffix);

        // Disconnecting: the dots come in and wave; then the end sequence and the slate ripple.
        m.setMessage(QStringLiteral("正在断开..."));
        flags(true, true, true, false);
        settle(60);
        shoot("main-disconnecting-0.06s" + suffix);
        // 60 + 1440 gives the 1500 ms in the file name.
        settle(1440);
        shoot("main-disconnecting-1.5s" + suffix);
        m.setMessage(QString());
        m.currentNode.reset();
        // Set before flags(), which sends the signal, so the page learns of the lost connection
        // and of its end sequence together.
        m.justDisconnected = true;
        flags(false, false, false, false);
        settle(120);
        shoot("main-disconnect-end-0.12s" + suffix);
        settle(400);
        // 120 + 400 = 520 ms after the disconnect the strip must be back at the colour of the idle
        // screen.
        EXPECT_EQ(stripColour(), QColor(0xFF163657).rgb());
        shoot("main-disconnected" + suffix);

        // An error left by a failed connect.
        m.justDisconnected = false;
        m.setMessage(QStringLiteral("该节点暂时无法连接。"), true);
        settle();
        shoot("main-error" + suffix);
    }
    // Sixteen names per language, the five success moments among them.
    EXPECT_EQ(shots.size(), 2 * 16);
}

TEST_F(ScreensGallery, BootScreenSteps)
{
    for (const char *lang : {"zh", "en"}) {
        saveSetting("lang", QString::fromLatin1(lang));
        const QString suffix = QLatin1String(lang) == QLatin1String("en") ? QStringLiteral("-en") : QString();
        AppModel &m = start();
        // Written directly, so the root view changes to the boot page only at the first changed()
        // in the loop.
        m.screen = Screen::boot;
        for (int step : {1, 2, 3}) {
            m.bootStep = step;
            emit m.changed();
            settle(900); // past the switch and the spring, inside the loop
            EXPECT_EQ(app->page()->objectName(), "boot-page");
            EXPECT_EQ(stripColour(), QColor(0xFF184499).rgb());
            shoot(QStringLiteral("boot-step%1").arg(step) + suffix);
        }
        // Half-way through a switch.
        m.bootStep = 2;
        emit m.changed();
        // Lets step 2 reach the page first; without it both changes would arrive together and
        // there would be no switch from 2 to 3 to catch.
        settle();
        m.bootStep = 3;
        emit m.changed();
        // 130 ms falls inside the switch, while the 900 ms used above lie past it.
        settle(130);
        shoot("boot-step3-switching" + suffix);
    }
}

} // namespace
