#include "shell/root_view.h"

#include "shell/fit_box.h"

#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace kestro {

RyApp::RyApp(TitleStrip::HostCall host, QWidget *parent) : QWidget(parent)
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

    // A change of the main screen's ground recolours the frame without a model notification.
    connect(&MainGroundBlue::instance(), &MainGroundBlue::changed, this, &RyApp::scheduleRebuild);
    scheduleRebuild();
}

RyApp::~RyApp()
{
    disconnect(&MainGroundBlue::instance(), nullptr, this, nullptr);
}

GroundKind RyApp::groundKind() const
{
    // Follows the model's current screen once the model exists (main, boot, every other).
    return GroundKind::Other;
}

bool RyApp::connected() const
{
    return false;
}

QColor RyApp::ground() const
{
    return groundColor(groundKind(), MainGroundBlue::instance().value(), connected());
}

QWidget *RyApp::pageFor()
{
    // One page per screen of the model, created when the screen changes and refreshed in place
    // otherwise. Until the model exists the page area shows the ground only.
    if (_page)
        return _page;
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page-placeholder"));
    return page;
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
