// The module's root view: the fixed 400 x 688 frame (the title strip over the 400 x 659 page area on
// the ground colour of the current screen), scaled to fit the window.
#pragma once

#include "ui/ground.h"
#include "ui/title_strip.h"

#include <QPointer>
#include <QWidget>

namespace kestro {

// The page area's design size; every page lays itself out for exactly this size.
inline constexpr double kW = 400;
inline constexpr double kH = 659;
inline constexpr int kFrameWidth = 400;
inline constexpr int kFrameHeight = 688;

class FitBox;

class RyApp : public QWidget {
    Q_OBJECT
public:
    explicit RyApp(TitleStrip::HostCall host, QWidget *parent = nullptr);
    ~RyApp() override;

    // The ground of the frame and the title strip for the current screen.
    QColor ground() const;
    // Rebuilds the frame; several requests in one loop turn make one rebuild.
    void scheduleRebuild();
    void rebuildNow();

    TitleStrip *titleStrip() const { return _strip; }
    QWidget *pageArea() const { return _pageArea; }
    QWidget *frame() const { return _frame; }
    FitBox *fitBox() const { return _fit; }

protected:
    // The ground rule of the current screen, and whether the model says connected.
    virtual GroundKind groundKind() const;
    virtual bool connected() const;
    // The page of the current screen, created when the screen changes.
    virtual QWidget *pageFor();
    QWidget *currentPage() const { return _page; }

private:

    QWidget *_frame = nullptr;
    TitleStrip *_strip = nullptr;
    QWidget *_pageArea = nullptr;
    QPointer<QWidget> _page;
    FitBox *_fit = nullptr;
    bool _rebuildQueued = false;
};

} // namespace kestro
