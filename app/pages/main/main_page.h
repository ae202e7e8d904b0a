// The connect screen: the large power button over the world map, the caption, the routing tag and
// node rows on the white sheet, the bottom row and the live speed. It owns the page ground (blue
// while connected, slate otherwise), turns it with a ripple from the button, and publishes it for
// the title strip above.
#pragma once

#include "pages/anim_controller.h"
#include "pages/page.h"
#include "pages/main/power_state.h"

#include "core/platform/scheduler.h"

#include <QPointF>

namespace kestro {

class AnnouncementBar;
class BottomRow;
class CaptionRow;
class ModeChip;
class SheetLayer;
class PowerPicture;
class SpeedPill;
class StatusBar;

class MainPage : public Page {
public:
    // The button centre, and its distance to the page's top edge.
    static constexpr QPointF kButtonCentre{200, 202};
    static constexpr double kTopDistance = 202;
    static constexpr int kCheckMs = 1950;
    static constexpr int kEnterMs = 350;
    static constexpr int kRippleBlueMs = 180;
    static constexpr int kRippleSlateMs = 220;
    static constexpr int kDiscInMs = 350;
    static constexpr int kDiscOutMs = 450;

    explicit MainPage(AppModel &model, QWidget *parent = nullptr);
    ~MainPage() override;

    void refresh() override;

    // What the button shows now.
    PowerFrame frame() const;
    PowerFlags flags() const;
    bool groundBlue() const { return _groundBlue; }
    bool rippling() const { return _rippling; }
    bool rippleTarget() const { return _rippleTarget; }
    double rippleRadius() const;

    const AnimController &check() const { return _check; }
    const AnimController &enter() const { return _enter; }
    const AnimController &ripple() const { return _ripple; }
    const AnimController &discIn() const { return _discIn; }
    const AnimController &discOut() const { return _discOut; }
    double spin() const { return _spin.value(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void build();
    void detectEdges();
    void startRipple(bool towardBlue);
    void maybeRippleBlue(double checkSeconds);
    void publishGround();
    void refreshContent();
    void rebuildRows();
    void openWithNotice(Screen page);
    void updateMotion();

    AppModel &_model;
    AnimController _check;
    AnimController _enter;
    AnimController _ripple;
    AnimController _discIn;
    AnimController _discOut;
    SpinClock _spin;

    bool _groundBlue = false;
    bool _rippleTarget = true;
    bool _rippling = false;
    SeenFlags _seen;
    double _spinAtSuccess = 0;

    bool _inRefresh = false;
    bool _refreshAgain = false;
    Timer _publish;
    Timer _rippleAt;
    QString _rowsKey;

    PowerPicture *_picture = nullptr;
    QWidget *_power = nullptr;
    CaptionRow *_caption = nullptr;
    AnnouncementBar *_announcement = nullptr;
    ModeChip *_chip = nullptr;
    SheetLayer *_sheet = nullptr;
    QWidget *_rows = nullptr;
    BottomRow *_bottom = nullptr;
    StatusBar *_statusBar = nullptr;
    SpeedPill *_speed = nullptr;
};

} // namespace kestro
