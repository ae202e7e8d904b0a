// Renders the screens in their states through the root view, on a model over fakes, to
// build/artifacts/screens/<screen>-<state>.png. Animation moments come from virtual time.
#include "gallery_fixture.h"
#include "pages/main/boot_page.h"
#include "pages/main/main_page.h"
#include "shell/root_view.h"

#include "core/storage/settings.h"

using namespace kestro;
using namespace kestro::test;

namespace {

class ScreensGallery : public GalleryTest<> {
protected:
    void SetUp() override
    {
        GalleryTest::SetUp();
        Node tokyo = makeNode(QStringLiteral("jp1"), QStringLiteral("JP"), {}, QStringLiteral("日本"));
        tokyo.name = QStringLiteral("东京 01");
        fake.nodes = {tokyo};
        serviceData({tokyo.name}); // the service names its nodes
    }

    AppModel &start()
    {
        AppModel &m = openRoot();
        m.member.secondsLeft = 30LL * 86400 + 5 * 3600;
        settle();
        return m;
    }
    void flags(bool busy, bool connected, bool disconnecting, bool justConnected)
    {
        AppModel &m = app->model();
        holdBusy(busy);
        m.connected = connected;
        fake.tunnel.running = connected;
        m.disconnecting = disconnecting;
        m.justConnected = justConnected;
        emit m.changed();
        settle();
    }
    QRgb stripColour() const { return app->titleStrip()->color().rgb(); }
};

TEST_F(ScreensGallery, MainScreenStates)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        saveSetting("speed", true);

        AppModel &m = start();
        ASSERT_EQ(m.screen, Screen::main);
        ASSERT_NE(app->page(), nullptr);
        EXPECT_EQ(app->page()->objectName(), "main-page");
        EXPECT_EQ(stripColour(), QColor(0xFF163657).rgb());
        shoot("main-idle");

        // Connecting: the enter animation, then the spinning arc, with the step in progress (the
        // ticker starts first, as the connect flow does, since it clears the progress).
        flags(true, false, false, false);
        m.startTicker();
        m.setProgress(QStringLiteral("打开连接…"));
        settle(100);
        shoot("main-connecting-0.1s");
        settle(400);
        shoot("main-connecting-0.5s");
        settle(700);
        shoot("main-connecting-1.2s");
        m.elapsedTimer.cancel();

        // Success: check, flattening, power ring, the blue ripple, connected.
        m.currentNode = QStringLiteral("jp1");
        m.speedText = QStringLiteral("↓ 1.2 MB/s   ↑ 36 KB/s");
        flags(false, true, false, true);
        qint64 at = 0;
        for (qint64 t : {150, 600, 1100, 1400, 1830}) {
            settle(t - at);
            at = t;
            shoot(QStringLiteral("main-success-%1ms").arg(t));
        }
        settle(400);
        EXPECT_EQ(stripColour(), QColor(0xFF1D5BFF).rgb());
        shoot("main-success-end");
        m.justConnected = false;
        emit m.changed();
        settle(100);
        shoot("main-connected");

        // Disconnecting: the dots come in and wave; then the end sequence and the slate ripple.
        m.setMessage(QStringLiteral("正在断开..."));
        flags(true, true, true, false);
        settle(60);
        shoot("main-disconnecting-0.06s");
        settle(1440);
        shoot("main-disconnecting-1.5s");
        m.setMessage(QString());
        m.currentNode.reset();
        m.justDisconnected = true;
        flags(false, false, false, false);
        settle(120);
        shoot("main-disconnect-end-0.12s");
        settle(400);
        EXPECT_EQ(stripColour(), QColor(0xFF163657).rgb());
        shoot("main-disconnected");

        // An error left by a failed connect.
        m.justDisconnected = false;
        m.setMessage(QStringLiteral("该节点暂时无法连接。"), true);
        settle();
        shoot("main-error");
    }
    EXPECT_EQ(shots.size(), 2 * 16);
}

TEST_F(ScreensGallery, BootScreenSteps)
{
    for (const char *lang : {"zh", "en"}) {
        language(lang);
        AppModel &m = start();
        m.screen = Screen::boot;
        for (int step : {1, 2, 3}) {
            m.bootStep = step;
            emit m.changed();
            settle(900); // past the switch and the spring, inside the loop
            EXPECT_EQ(app->page()->objectName(), "boot-page");
            EXPECT_EQ(stripColour(), QColor(0xFF184499).rgb());
            shoot(QStringLiteral("boot-step%1").arg(step));
        }
        // Half-way through a switch.
        m.bootStep = 2;
        emit m.changed();
        settle();
        m.bootStep = 3;
        emit m.changed();
        settle(130);
        shoot("boot-step3-switching");
    }
}

} // namespace
