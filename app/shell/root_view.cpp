#include "shell/root_view.h"

#include "shell/fit_box.h"

#include "model/app_model.h"
#include "pages/main/boot_page.h"
#include "pages/main/main_page.h"
#include "pages/page.h"
#include "pages/page_groups.h"

#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro {

RyApp::RyApp(TitleStrip::HostCall host, QWidget *parent) : RyApp(std::move(host), std::make_unique<AppModel>(), parent) {}

RyApp::RyApp(TitleStrip::HostCall host, std::unique_ptr<AppModel> model, QWidget *parent)
    : QWidget(parent), _model(std::move(model))
{
    setUp(std::move(host));
}

void RyApp::setUp(TitleStrip::HostCall host)
{
    setObjectName(QStringLiteral("ry-app"));
    // The toolkit's own texts (context menus of text fields) are in US English, the only locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    _frame = new QWidget;
    _frame->setObjectName(QStringLiteral("frame"));
    _frame->setFixedSize(kFrameWidth, kFrameHeight);
    _frame->setAutoFillBackground(true);
    _strip = new TitleStrip(std::move(host), _frame);
    _strip->setGeometry(0, 0, kFrameWidth, TitleStrip::kHeight);
    _pageArea = new QWidget(_frame);
    _pageArea->setObjectName(QStringLiteral("page-area"));
    _pageArea->setGeometry(0, TitleStrip::kHeight, int(kW), int(kH));

    _fit = new FitBox(_frame, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_fit);
    resize(kFrameWidth, kFrameHeight);

    // Every model notification and a change of the main screen's ground (which recolours the frame
    // without a model notification) make one rebuild in the next loop turn.
    connect(_model.get(), &AppModel::changed, this, &RyApp::scheduleRebuild);
    connect(&MainGroundBlue::instance(), &MainGroundBlue::changed, this, &RyApp::scheduleRebuild);
    // The first frame already shows the page of the start screen; the queued pass settles what a
    // derived root decides.
    rebuildNow();
    scheduleRebuild();
}

RyApp::~RyApp()
{
    disconnect(&MainGroundBlue::instance(), nullptr, this, nullptr);
    delete _page.data();
    if (_model)
        _model->dispose();
}

Page *RyApp::page() const
{
    return static_cast<Page *>(_page.data());
}

GroundKind RyApp::groundKind() const
{
    switch (_model->screen) {
    case Screen::main:
        return GroundKind::Main;
    case Screen::boot:
        return GroundKind::Boot;
    default:
        return GroundKind::Other;
    }
}

bool RyApp::connected() const
{
    return _model->connected;
}

QColor RyApp::ground() const
{
    return groundColor(groundKind(), MainGroundBlue::instance().value(), connected());
}

QWidget *RyApp::pageFor()
{
    const Screen screen = _model->screen;
    if (_page && _pageScreen == screen) {
        static_cast<Page *>(_page.data())->refresh();
        return _page;
    }
    _pageScreen = screen;
    return createPage(screen);
}

Page *RyApp::createPage(Screen screen)
{
    switch (screen) {
    case Screen::main:
        return new MainPage(*_model);
    case Screen::boot:
        return new BootPage(*_model);
    default:
        break;
    }
    for (auto make : {createSignInPage, createChoicePage, createShopPage, createSettingsPage, createAccountPage,
                      createSupportPage}) {
        if (Page *page = make(*_model, screen))
            return page;
    }
    // A screen no group owns shows its name and a way back.
    return new PlaceholderPage(*_model, screen);
}

void RyApp::scheduleRebuild()
{
    if (_rebuildQueued)
        return;
    _rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        _rebuildQueued = false;
        rebuildNow();
    });
}

void RyApp::rebuildNow()
{
    const QColor colour = ground();
    QPalette palette = _frame->palette();
    palette.setColor(QPalette::Window, colour);
    _frame->setPalette(palette);
    _strip->setColor(colour);

    QWidget *page = pageFor();
    if (page != _page) {
        delete _page.data();
        _page = page;
        _page->setParent(_pageArea);
        _page->setGeometry(0, 0, int(kW), int(kH));
        _page->show();
    }
    _frame->update();
}

} // namespace kestro
