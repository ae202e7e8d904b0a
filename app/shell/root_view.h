// The module's root view: the fixed 400 x 688 frame (the title strip over the 400 x 659 page area on
// the ground colour of the current screen), scaled to fit the window.
#pragma once

#include "ui/ground.h"
#include "ui/title_strip.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace kestro {

class AppModel;
class Page;
enum class Screen;

// The page area's design size; every page lays itself out for exactly this size.
inline constexpr double kW = 400;
inline constexpr double kH = 659;
inline constexpr int kFrameWidth = 400;
inline constexpr int kFrameHeight = 688;

class FitBox;

class RyApp : public QWidget {
    Q_OBJECT
public:
    // Creates the one model of the run on the real services.
    explicit RyApp(TitleStrip::HostCall host, QWidget *parent = nullptr);
    // Takes a model made elsewhere (tests: one on fakes).
    RyApp(TitleStrip::HostCall host, std::unique_ptr<AppModel> model, QWidget *parent = nullptr);
    // Disposes the model after its page has gone.
    ~RyApp() override;

    AppModel &model() const { return *_model; }
    Page *page() const;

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
    // The page of the current screen: created when the screen changes, refreshed in place otherwise.
    virtual QWidget *pageFor();
    QWidget *currentPage() const { return _page; }
    // A new page for a screen.
    Page *createPage(Screen screen);

private:
    void setUp(TitleStrip::HostCall host);

    std::unique_ptr<AppModel> _model;
    std::optional<Screen> _pageScreen;

    QWidget *_frame = nullptr;
    TitleStrip *_strip = nullptr;
    QWidget *_pageArea = nullptr;
    QPointer<QWidget> _page;
    FitBox *_fit = nullptr;
    bool _rebuildQueued = false;
};

} // namespace kestro
