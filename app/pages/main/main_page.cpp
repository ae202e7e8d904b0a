/*
 * Builds the main page and keeps it in step with the AppModel. refresh() reads the model's flags,
 * turns their changes into animation starts through detectEdges(), settles the ground colour,
 * fills the child widgets and publishes the ground to MainGroundBlue. The controllers and the spin
 * clock feed frame(), from which PowerPicture gets its drawing data, while the page itself paints
 * the ground and the ripple. Taps go to the model and do not change the picture directly. After
 * set-up, _groundBlue changes only when a ripple completes or settledGround() gives a value.
 */
#include "main_page.h"

#include "pages/main/main_parts.h"
#include "pages/main/main_texts.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/announcement_bar.h"
#include "ui/button_painters.h"
#include "ui/ground.h"
#include "ui/icons.h"
#include "ui/painters.h"
#include "ui/widgets.h"

#include <QLinearGradient>
#include <algorithm>
#include <QPainter>

namespace kestro {

namespace {

// Grounds, top to bottom.
constexpr QRgb kBlueTop = 0xFF1D5BFF;
constexpr QRgb kBlueBottom = 0xFF2F80ED;
constexpr QRgb kSlateTop = 0xFF163657;
constexpr QRgb kSlateBottom = 0xFF0A2339;

// Places on the 400 x 659 page.
constexpr QRect kMapRect{0, 60, 400, 240};
constexpr int kHeaderTop = 1;
constexpr int kHeaderBox = 44;
constexpr int kMenuLeft = 6;
constexpr double kMenuSize = 25.5;
constexpr double kWordmarkHeight = 19.5;
constexpr int kScanLeft = 280;
constexpr double kScanSize = 19.5;
constexpr int kBellLeft = 316;
constexpr int kCartLeft = 352;
constexpr double kBellCartSize = 22;
constexpr QRect kPowerTarget{105, 107, 190, 190};
constexpr QRect kCaptionRect{30, 345, 340, 24};
constexpr QRect kAnnouncementRect{16, 46, 368, 28};
constexpr int kChipRight = 12;
constexpr int kChipTop = 430;
constexpr int kStepChipLeft = 318;
constexpr int kRowsTop = 469;
constexpr int kRowHeight = 61;
constexpr int kRowLeading = 48;
constexpr QSize kLeadBox{38, 30};
constexpr double kLeadSize = 30;
constexpr double kPinSize = 26;
constexpr QRgb kRowDivider = 0xFFF1F5F9;
constexpr double kRowDividerIndent = 16;
constexpr QRect kBottomRect{0, 622, 400, 24};
constexpr QRect kStatusBarRect{5, 606, 390, 45};
constexpr int kSpeedTop = 382;

QRgb groundTop(bool blue) { return blue ? kBlueTop : kSlateTop; }
QRgb groundBottom(bool blue) { return blue ? kBlueBottom : kSlateBottom; }

// The leading element of a row, centred in a 38 x 30 box: a child control or a painted glyph.
class LeadBox : public QWidget {
public:
    // Sizes the child once, from its size hint at this moment; a 30 x 30 child lands at 4, 0. The
    // glyph of 0 keeps paintEvent() from drawing.
    explicit LeadBox(QWidget *child) : _glyph(0)
    {
        child->setParent(this);
        const QSize s = child->sizeHint();
        child->setGeometry((kLeadBox.width() - s.width()) / 2, (kLeadBox.height() - s.height()) / 2, s.width(), s.height());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    explicit LeadBox(char16_t glyph) : _glyph(glyph) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    QSize sizeHint() const override { return kLeadBox; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_glyph)
            return;
        QPainter p(this);
        icons::paint(p, rect(), _glyph, kPinSize, QColor::fromRgba(kTextSecondary));
    }

private:
    char16_t _glyph;
};

Tag nativeTag()
{
    Tag t;
    t.id = QStringLiteral("native_ip");
    return t;
}

} // namespace

MainPage::MainPage(AppModel &model, QWidget *parent)
    : Page(parent), _model(model), _check(kCheckMs), _enter(kEnterMs), _ripple(kRippleBlueMs), _discIn(kDiscInMs),
      _discOut(kDiscOutMs)
{
    setObjectName(QStringLiteral("main-page"));
    resize(kPageW, kPageH);
    // Set-up: the ground starts where the model stands, without a ripple.
    _groundBlue = _model.connected;
    // Comes before the callbacks and the first refresh(), since both use the child widgets made
    // here.
    build();

    // The blue ripple is offered from three sides: these ticks, the timer set in detectEdges(),
    // and the end of the check, which covers a run without a tick late enough. startRipple() sets
    // _rippling, and rippleBlueDue() gets that flag with each offer.
    _check.onTick = [this] { maybeRippleBlue(_check.value() * kCheckMs / 1000.0); };
    _check.onCompleted = [this] {
        maybeRippleBlue(kCheckMs / 1000.0);
        _picture->update();
    };
    _discOut.onCompleted = [this] {
        // A connect started during the end animation gets its enter animation now.
        if (_model.busy && !_model.connected)
            _enter.forward();
        refresh();
    };
    _ripple.onTick = [this] {
        publishGround();
        update();
    };
    _ripple.onCompleted = [this] {
        // The target becomes the ground and the flag falls before refresh(), which settles and
        // publishes from both.
        _groundBlue = _rippleTarget;
        _rippling = false;
        refresh();
    };
    refresh();
}

MainPage::~MainPage()
{
    // The controllers go with the page; nothing may call back into it meanwhile.
    for (AnimController *c : {&_check, &_enter, &_ripple, &_discIn, &_discOut}) {
        c->onTick = nullptr;
        c->onCompleted = nullptr;
    }
}

void MainPage::build()
{
    auto *map = new DotMap(this);
    map->setGeometry(kMapRect);

    auto header = [this](char16_t glyph, double size, int left, const char *name, std::function<void()> tap) {
        auto *icon = new HeaderIcon(glyph, size, this);
        icon->setObjectName(QString::fromLatin1(name));
        icon->setGeometry(left, kHeaderTop, kHeaderBox, kHeaderBox);
        tappable(std::move(tap), icon);
    };
    header(icons::Menu, kMenuSize, kMenuLeft, "menu", [this] { _model.goTo(Screen::center); });
    auto *mark = new Wordmark(kWordmarkHeight, false, this);
    const QSize markSize = mark->sizeHint();
    mark->setGeometry((kPageW - markSize.width()) / 2, kHeaderTop + (kHeaderBox - markSize.height()) / 2, markSize.width(),
                      markSize.height());
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    header(0, kScanSize, kScanLeft, "scan", [this] { _model.goTo(Screen::scan, Screen::main); });
    header(icons::NotificationsNone, kBellCartSize, kBellLeft, "bell", [this] { openWithNotice(Screen::announce); });
    header(icons::ShoppingCart, kBellCartSize, kCartLeft, "cart", [this] { _model.openMember(); });

    // The picture gets a function rather than values, so it can ask for a frame built from the
    // clocks as they stand then.
    _picture = new PowerPicture([this] { return frame(); }, this);
    // QRect::center() rounds down on an even size: 105 and 107 with 190 give 199 and 201, so the +
    // 1 brings the centre to 200, 202.
    _picture->move(kPowerTarget.center().x() + 1 - PowerPicture::kBox / 2, kPowerTarget.center().y() + 1 - PowerPicture::kBox / 2);
    for (AnimController *c : {&_check, &_enter, &_discIn, &_discOut})
        c->setOwner(_picture);
    _spin.setOwner(_picture);
    // Made after the picture and so lying above it; it takes the taps within the 190 x 190 target.
    _power = new QWidget(this);
    _power->setObjectName(QStringLiteral("power"));
    _power->setGeometry(kPowerTarget);
    tappable([this] { detach(_model.toggle(), QStringLiteral("toggle")); }, _power);

    _caption = new CaptionRow(this);
    _caption->setGeometry(kCaptionRect);

    _announcement = new AnnouncementBar(QString(), false, 60, this);
    _announcement->setObjectName(QStringLiteral("announcement"));
    _announcement->setGeometry(kAnnouncementRect);
    _announcement->hide();

    // Siblings stack in the order they are made, so the sheet has to come before the chip, rows
    // and bottom parts that lie on it.
    _sheet = new SheetLayer(this);
    _sheet->setGeometry(rect());

    _chip = new ModeChip(this);
    // The model ignores the chip while busy; otherwise it switches and reconnects when connected.
    tappable([this] { detach(_model.toggleMode(), QStringLiteral("toggle-mode")); }, _chip);
    _rows = new QWidget(this);
    _rows->setGeometry(0, kRowsTop, kPageW, 2 * (kRowHeight + 1));
    _bottom = new BottomRow([this] { openWithNotice(Screen::contact); }, this);
    _bottom->setGeometry(kBottomRect);
    _statusBar = new StatusBar(this);
    _statusBar->setGeometry(kStatusBarRect);
    _statusBar->hide();
    _speed = new SpeedPill(this);
    _speed->hide();
}

// The notice and contact pages read the notice: it is fetched anew (not awaited) as they open.
void MainPage::openWithNotice(Screen page)
{
    detach(_model.loadNotice(), QStringLiteral("notice"));
    _model.goTo(page, Screen::main);
}

PowerFlags MainPage::flags() const
{
    return {_model.busy.held(), _model.connected, _model.disconnecting, _model.justConnected};
}

PowerFrame MainPage::frame() const
{
    PowerClock clock;
    clock.check = _check.value();
    clock.enter = _enter.value();
    clock.discIn = _discIn.value();
    clock.discOut = _discOut.value();
    clock.discOutRunning = _discOut.running();
    clock.spin = _spin.value();
    clock.spinAtSuccess = _spinAtSuccess;
    return powerFrame(flags(), clock, _groundBlue);
}

double MainPage::rippleRadius() const
{
    if (!_rippling)
        return 0;
    // The kestro:: is needed, as the plain name would find this member, which takes no arguments.
    return kestro::rippleRadius(_rippleTarget, _ripple.value(), QSizeF(kPageW, kPageH), kButtonCentre);
}

void MainPage::refresh()
{
    // Controllers that finish at once (instant animations) refresh again from inside; that runs
    // as one more pass here.
    if (_inRefresh) {
        _refreshAgain = true;
        return;
    }
    _inRefresh = true;
    do {
        _refreshAgain = false;
        // The edges come first: they may start _discOut or a ripple, and settledGround() must know
        // of these, or the ground could change colour ahead of its animation.
        detectEdges();
        // The test asks whether there is a value, not what it is, so a settled slate (false) is
        // taken over as well.
        if (const auto settled = settledGround(flags(), _rippling, _discOut.running(), _groundBlue))
            _groundBlue = *settled;
        refreshContent();
        updateMotion();
        publishGround();
    } while (_refreshAgain);
    _inRefresh = false;
    update();
    _picture->update();
}

void MainPage::detectEdges()
{
    const EdgeActions a = kestro::detectEdges(_seen, flags());
    // Stored before anything starts; otherwise the next pass would see the same change and start
    // its animations again.
    _seen = a.seen;
    if (a.startCheck) {
        // Kept for frame() before updateMotion() can stop the spin later in this pass.
        _spinAtSuccess = _spin.value();
        // The ripple's moment exactly, whatever the frame times.
        _rippleAt = Scheduler::instance().after(qint64(kRippleBlueAt * 1000), [this] { maybeRippleBlue(kRippleBlueAt); });
        _check.forward();
    }
    if (a.startEnter)
        _enter.forward();
    if (a.startDiscIn)
        _discIn.forward();
    if (a.startDiscOut) {
        _discOut.forward();
        startRipple(false);
    }
}

void MainPage::startRipple(bool towardBlue)
{
    // Target and flag are set before forward(): if the controller finishes at once, its
    // onCompleted clears _rippling from inside, and setting the flag afterwards would leave a
    // ripple that never ends.
    _rippleTarget = towardBlue;
    _rippling = true;
    _ripple.setDuration(towardBlue ? kRippleBlueMs : kRippleSlateMs);
    _ripple.forward();
    update();
}

void MainPage::maybeRippleBlue(double checkSeconds)
{
    if (rippleBlueDue(_rippling, _groundBlue, _model.justConnected, checkSeconds))
        startRipple(true);
}

void MainPage::publishGround()
{
    const bool value = publishedGround(_rippling, _rippleTarget, rippleRadius(), kTopDistance, _groundBlue);
    // If the shared value is right already, a change still waiting has to be cancelled. Say blue
    // was queued and the page is back to slate before it ran: without the cancel the shared value
    // would turn blue after all.
    if (MainGroundBlue::instance().value() == value) {
        _publish.cancel();
        return;
    }
    // After the frame, never while the tree is being refreshed.
    _publish = Scheduler::instance().after(0, [value] { MainGroundBlue::instance().set(value); });
}

void MainPage::updateMotion()
{
    const PowerFlags f = flags();
    _spin.setMoving(f.busy || f.disconnecting);
}

void MainPage::refreshContent()
{
    _caption->setCaption(captionFor(_model.message, _model.messageError, _model.busy.held(), _model.connected));
    // The button's state in plain words, whatever the language: for the developer runner.
    _power->setProperty("state", QLatin1String(_model.busy.held() || _model.disconnecting ? "busy"
                                                : _model.connected                           ? "connected"
                                                                                             : "idle"));

    const QString announcement = Remote::announceText();
    if (announcement.isEmpty()) {
        _announcement->hide();
    } else {
        _announcement->setAnnouncement(announcement, Remote::announceScroll(), Remote::announceEvery());
        _announcement->show();
    }

    _chip->setSmart(setting(QStringLiteral("mode"), "global") == QLatin1String("smart"));
    const QSize chip = _chip->sizeHint();
    // The right edge stays at 388. A chip 70 px wide starts at 318 and needs no shift; one of 90
    // px starts at 298 and moves the sheet's step by -20. The geometry is set first because the
    // shift is read from x().
    _chip->setGeometry(kPageW - kChipRight - chip.width(), kChipTop, chip.width(), chip.height());
    // The raised step is drawn for a chip from kStepChipLeft on; a wider one (English) moves it left.
    _sheet->setStepShift(std::min(0, _chip->x() - kStepChipLeft));

    rebuildRows();

    const QString status = _model.connectStatus();
    _bottom->setContent(!Remote::hidden(QStringLiteral("contact")), status, _model.justConnected, _model.memberText());
    _statusBar->setText(status);
    _statusBar->setVisible(!status.isEmpty());

    const bool speed = setting(QStringLiteral("speed"), false) && _model.connected && !_model.speedText.isEmpty();
    _speed->setSpeedText(_model.speedText);
    const QSize pill = _speed->sizeHint();
    _speed->setGeometry((kPageW - pill.width()) / 2, kSpeedTop, pill.width(), pill.height());
    _speed->setVisible(speed);
}

void MainPage::rebuildRows()
{
    const std::optional<Tag> tag = _model.savedTag();
    const std::optional<QString> code = _model.countryCode();
    const QString tagTitle = L(_model.tagName());
    const QString nodeText = nodeTitle(_model.nodeLabel());
    // The key joins what the rows are built from, with the icon counted by its size and "-" for a
    // missing tag or code. Whatever else a row comes to show has to go in here, or a change to it
    // would not rebuild the rows.
    const QString key = (tag ? tag->id + QLatin1Char('/') + QString::number(tag->icon.size()) + tag->color : QStringLiteral("-"))
                        + QLatin1Char('|') + tagTitle + QLatin1Char('|') + code.value_or(QStringLiteral("-"))
                        + QLatin1Char('|') + nodeText;
    if (key == _rowsKey)
        return;
    _rowsKey = key;
    // Direct children only: their own children are deleted with them, and a recursive list would
    // have qDeleteAll() delete those a second time.
    qDeleteAll(_rows->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));

    auto *tagLead = new LeadBox(new TagTile(tag ? *tag : nativeTag(), kLeadSize));
    auto *tagRow = new IconRow(tagLead, tagTitle, {.height = kRowHeight, .leadingWidth = kRowLeading, .onTap = [this] {
        _model.openTags();
    }}, _rows);
    tagRow->setObjectName(QStringLiteral("tag-row"));
    tagRow->setGeometry(0, 0, kPageW, kRowHeight);
    auto *d1 = new Divider1(QColor::fromRgba(kRowDivider), kRowDividerIndent, _rows);
    d1->setGeometry(0, kRowHeight, kPageW, 1);

    QWidget *nodeLead = code ? new LeadBox(new NodeBadge(*code, kLeadSize)) : new LeadBox(char16_t(icons::LocationOn));
    auto *nodeRow = new IconRow(nodeLead, nodeText, {.height = kRowHeight, .leadingWidth = kRowLeading, .onTap = [this] {
        // fresh tag and node lists, then the regions screen that returns to main
        _model.openTags();
        _model.goTo(Screen::regions, Screen::main);
    }}, _rows);
    nodeRow->setObjectName(QStringLiteral("node-row"));
    nodeRow->setGeometry(0, kRowHeight + 1, kPageW, kRowHeight);
    auto *d2 = new Divider1(QColor::fromRgba(kRowDivider), kRowDividerIndent, _rows);
    // Row two starts at 62, so this divider sits at 123, the last pixel line of the 124 px high
    // _rows.
    d2->setGeometry(0, 2 * kRowHeight + 1, kPageW, 1);
    // A child added to a parent already on screen stays hidden until it is shown, as happens when
    // the rows are rebuilt while the page is open.
    for (QWidget *w : _rows->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        w->show();
}

void MainPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient ground(0, 0, 0, height());
    ground.setColorAt(0, QColor::fromRgba(groundTop(_groundBlue)));
    ground.setColorAt(1, QColor::fromRgba(groundBottom(_groundBlue)));
    p.fillRect(rect(), ground);
    // The ripple paints the target's colours over the settled ground. When it completes,
    // _groundBlue takes over the target, so the same two colours are then drawn as the ground.
    if (_rippling)
        paintRipple(p, size(), kButtonCentre, rippleRadius(), QColor::fromRgba(groundTop(_rippleTarget)),
                    QColor::fromRgba(groundBottom(_rippleTarget)));
}

} // namespace kestro
