/*
 * Lets a member raise the device limit, either by paying the difference or by giving up remaining
 * time. The page state is the chosen size, the chosen way, a flag for a running request and a note
 * of success; refresh() draws everything from these and the model, and the tap handlers change
 * them and call it again. go() runs the request: it reloads the membership, checks the way again,
 * asks through confirm() and then calls the model. After a successful swap finish() shows the note
 * and a timer calls leave(), while the payment path just unlocks the page.
 */
#include "pages/shop/add_devices_page.h"

#include "pages/shop/shop_views.h"
#include "pages/shop/shop_widgets.h"

#include "core/platform/async.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"
#include "ui/confirm_card.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPointer>
#include <QtMath>

namespace kestro {

namespace {

constexpr int kSide = 15;
constexpr int kChipGap = 10;
constexpr double kChipH = 34;
constexpr double kChipText = 14;
constexpr double kButtonH = 46;
constexpr double kDisabledOpacity = 0.45;
constexpr QRgb kSwapAccent = 0xFF8A5A00;
constexpr QRgb kPayNoteFill = 0xFFE6F0FF;
constexpr QRgb kSwapNoteFill = 0xFFFFF4DE;
constexpr char16_t kGlyphPayments = 0xEF63;
constexpr char16_t kGlyphHourglass = 0xE88B;
const ShadowSpec kSelectedShadow{QColor::fromRgba(0x262563EB), 3, 10};
const ShadowSpec kPlainShadow{QColor::fromRgba(0x0D0F172A), 2, 6};

// The two values _way can take; an empty _way means nothing is chosen yet. go() treats whatever is
// not kSwap as paying and confirm() treats whatever is not kPay as swapping, so a third way needs
// a branch in both.
const QString kPay = QStringLiteral("pay");
const QString kSwap = QStringLiteral("swap");

// A count chip: solid blue when chosen, else white with a thin grey border.
class Chip : public QWidget {
public:
    // The selection is fixed for the chip's lifetime; a new choice makes refresh() build new
    // chips. sizeHint() needs the text and the weight, so both members are set before the body
    // runs.
    Chip(const QString &text, bool selected) : _text(text), _selected(selected)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override
    {
        // 16 pixels of room on each side of the text, rounded up so the text is not cut: a text
        // width of 50.2 gives 83.
        return QSize(qCeil(textWidth(_text, style()) + 32), qCeil(kChipH));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1-pixel border on the pixel grid and keeps it inside
        // the widget. A height of 34 leaves 33, so the radius of 16.5 makes fully round ends.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(_selected ? QPen(Qt::NoPen) : QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(_selected ? QColor::fromRgba(kAccent) : QColor(Qt::white));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(style().font());
        // The pen has to be set again here: for a chosen chip it is still NoPen from the box, and
        // the text would not appear.
        p.setPen(style().color);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    TextStyle style() const
    {
        return textStyle(_selected ? QColor(Qt::white) : QColor::fromRgba(kTextPrimary), kChipText, {.weight = 600});
    }
    QString _text;
    bool _selected;
};

// Children laid out left to right, wrapping, with equal gaps.
class ChipFlow : public QWidget {
public:
    // The flow becomes the chip's parent and so deletes it. Adding does not place the chip; that
    // happens at the next resize, so chips are added before the flow is laid out.
    void addChip(QWidget *chip)
    {
        chip->setParent(this);
        _chips << chip;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override { return QSize(kPageW - 2 * kSide, arrange(kPageW - 2 * kSide, false)); }
    // A minimum width of 0 lets the layout narrow the flow. The height follows the current width,
    // or the page width less its margins while there is none.
    QSize minimumSizeHint() const override { return QSize(0, arrange(width() > 0 ? width() : kPageW - 2 * kSide, false)); }

protected:
    // The one place that moves chips; the size queries run the same arrangement without applying
    // it, so measured and real height agree.
    void resizeEvent(QResizeEvent *) override { arrange(width(), true); }

private:
    // Returns the height needed for the width and places the chips only if apply is set. With
    // width 300 and three chips of 100 by 34, the third would start at 220 and end at 320, so it
    // wraps to y 44 and the result is 78. Without chips the result is 0.
    int arrange(int width, bool apply) const
    {
        int x = 0, y = 0, line = 0;
        for (QWidget *chip : _chips) {
            const QSize s = chip->sizeHint();
            // The x > 0 test keeps a chip wider than the flow at the start of its row; otherwise
            // it would wrap off an empty row and leave a gap above.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += line + kChipGap;
                line = 0;
            }
            if (apply)
                chip->setGeometry(x, y, s.width(), s.height());
            x += s.width() + kChipGap;
            line = std::max(line, s.height());
        }
        return y + line;
    }
    QList<QWidget *> _chips;
};

// One way: radio mark, title and subtitle; blue border when selected; dimmed and inert when disabled.
QWidget *choiceCard(bool enabled, const QString &key, const QString &subtitle, std::function<void()> action, bool selected,
                    const QString &title)
{
    CardStyle style;
    style.margin = QMargins(kSide, 12, kSide, 0);
    style.padding = QMargins(14, 14, 14, 14);
    style.border = QColor::fromRgba(selected ? kAccent : kLine);
    style.borderWidth = selected ? 2 : 1;
    style.shadow = selected ? kSelectedShadow : kPlainShadow;
    auto *card = new Card(style);
    card->setObjectName(key);
    card->setProperty("selected", selected);
    card->setEnabled(enabled);
    auto *h = new QHBoxLayout;
    h->setSpacing(12);
    h->addWidget(new RadioMark(selected, 20), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(shopLabel(title, kTextPrimary, 15, 600));
    auto *sub = shopLabel(subtitle, kTextSecondary, 12.5);
    sub->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(sub);
    h->addLayout(texts, 1);
    card->addLayout(h);
    // A disabled card is returned without tappable(), so its action is dropped. The card takes
    // ownership of the opacity effect.
    if (!enabled) {
        auto *dim = new QGraphicsOpacityEffect(card);
        dim->setOpacity(kDisabledOpacity);
        card->setGraphicsEffect(dim);
        return card;
    }
    return tappable(std::move(action), card);
}

// A right-aligned value for the confirm card, kept on one line; the object name identifies it
// among the card's labels.
QWidget *confirmValue(const QString &objectName, const QString &text, QRgb color, double size, int weight)
{
    auto *label = shopLabel(text, color, size, weight, 0, Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(false);
    label->setObjectName(objectName);
    return label;
}

} // namespace

AddDevicesPage::AddDevicesPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("add-devices-page"));
    resize(kPageW, kPageH);
    // The screen to return to is read when back is tapped, not when the page is built.
    _frame = new PageFrame(L(QStringLiteral("增加设备")), [this] { _model.goTo(_model.addDevicesFrom); }, this);
    refresh();
}

// Rebuilds all rows at each call, with no comparison against the last build. Whatever must outlast
// a call therefore lives in the page's members or the model, not in the widgets.
void AddDevicesPage::refresh()
{
    const Member &m = _model.member;
    // The first offered size is preselected once; a choice already made is kept.
    if (!_chosen && !m.upgrades.isEmpty())
        _chosen = m.upgrades.first().devices;

    QList<QWidget *> rows;
    // The unit is empty in English: no blank before the comma then.
    const QString limit = (QString::number(m.maxDevices) + QLatin1Char(' ') + L(QStringLiteral("台"))).trimmed();
    auto *summary = shopLabel(L(QStringLiteral("当前最大设备数：")) + limit + L(QStringLiteral("，")) + L(QStringLiteral("已登录设备："))
                                  + QString::number(_model.devices.size()),
                              kTextPrimary, 13);
    summary->setObjectName(QStringLiteral("devices-summary"));
    summary->setContentsMargins(kSide + 3, 14, kSide + 3, 0);
    rows << summary;

    if (!_doneNote.isEmpty()) {
        auto *holder = new QWidget;
        auto *hl = new QVBoxLayout(holder);
        hl->setContentsMargins(0, 12, 0, 0); // the note card keeps its own side margins
        hl->addWidget(noteCard(_doneNote, 13.5, QStringLiteral("done-note")));
        rows << holder;
    }

    if (!m.upgrades.isEmpty()) {
        auto *flow = new ChipFlow;
        for (const MUpgrade &u : m.upgrades) {
            // Copied for the handler: u refers into the model's list, which a reload of the
            // membership may replace before the tap.
            const qint64 devices = u.devices;
            auto *chip = new Chip((QString::number(devices) + QLatin1Char(' ') + L(QStringLiteral("台设备"))).simplified(),
                                  _chosen == devices);
            chip->setObjectName(QStringLiteral("target-") + QString::number(devices));
            tappable([this, devices] { choose(devices); }, chip);
            flow->addChip(chip);
        }
        auto *flowBox = new QWidget;
        auto *fl = new QVBoxLayout(flowBox);
        fl->setContentsMargins(kSide, 14, kSide, 2);
        fl->addWidget(flow);
        rows << flowBox;

        const std::optional<MUpgrade> option = chosenOption(m, _chosen);
        const TemplateValues values = templateValues(m, *option);
        // A closed way still gets its card, with the reason in place of the amounts. go() repeats
        // the same test after its reload, since the answer can change until then.
        const bool payOpen = wayOpen(kPay, option, m.crypto);
        const bool swapOpen = wayOpen(kSwap, option, m.crypto);
        rows << choiceCard(payOpen, QStringLiteral("choice-pay"),
                           payOpen ? fillTemplate(QStringLiteral("需补 {p}。设备数立即增加，会员到期时间不变。"), values)
                                   : L(QStringLiteral("暂时不能在线付款。")),
                           [this] { chooseWay(kPay); }, _way == kPay, L(QStringLiteral("补差价升级")));
        rows << choiceCard(swapOpen, QStringLiteral("choice-swap"),
                           swapOpen ? fillTemplate(QStringLiteral("不用付款。到期时间 {d0} → 约 {d1}，设备数立即增加。"), values)
                                    : L(QStringLiteral("剩余时间太少，不能折换。")),
                           [this] { chooseWay(kSwap); }, _way == kSwap, L(QStringLiteral("用剩余时间折换")));

        const bool busy = _model.busy;
        // The same three conditions that make go() return at once, so the button looks inactive
        // exactly when a click would do nothing. The waiting text appears only for the model's
        // busy flag, not while the card is open.
        const bool inactive = _way.isEmpty() || busy || _going;
        // The handler needs this-> because the local variable go hides the method of that name.
        auto *go = new RyButton(busy ? L(QStringLiteral("请稍候…")) : L(QStringLiteral("继续")),
                                [this] { detach(this->go(), QStringLiteral("add-devices")); }, kButtonH, inactive, false);
        go->setObjectName(QStringLiteral("devices-go"));
        auto *goBox = new QWidget;
        auto *gl = new QVBoxLayout(goBox);
        gl->setContentsMargins(kSide, 20, kSide, 16); // room for the button's shadow
        gl->addWidget(go);
        rows << goBox;
    } else {
        // An empty list has two explanations: an active member has no larger size on offer, while
        // others need a membership first.
        auto *none = shopLabel(m.isActive ? L(QStringLiteral("现在没有可以增加的设备档位。")) : L(QStringLiteral("开通会员后才能增加设备。")),
                               kTextSecondary, 13);
        none->setObjectName(QStringLiteral("devices-none"));
        none->setContentsMargins(kSide + 3, 14, kSide + 3, 0);
        rows << none;
    }
    rows << gap(10);
    rows << statusLine(L(_model.message), _model.messageError);
    // Taken before the gap is appended, while the status line is still the last row.
    QWidget *status = rows.last();
    rows << gap(20);
    _frame->setChildren(rows);
    _message.shown(_frame->scrollArea(), status, _model.message);
}

// The way is cleared with each new size, because its price, new expiry and availability belong to
// the size chosen before. The user has to pick a way again before going on.
void AddDevicesPage::choose(qint64 devices)
{
    _chosen = devices;
    _way.clear();
    refresh();
}

void AddDevicesPage::chooseWay(const QString &way)
{
    _way = way;
    refresh();
}

QCoro::Task<> AddDevicesPage::go()
{
    // One run at a time: a second click while the membership reloads, the card shows or the request
    // runs does nothing.
    if (_way.isEmpty() || _model.busy || _going)
        co_return;
    // Set before the first wait, so a second click finds it. Each later exit with the page still
    // alive resets it, or the button would stay inactive.
    _going = true;
    refresh();
    // The page can be destroyed during a wait, so self is tested after each one before a member is
    // touched.
    QPointer<AddDevicesPage> self(this);
    // The chips and cards can still be tapped during the reload. This run keeps to the size and
    // way it started with.
    const QString way = _way;
    const std::optional<qint64> chosen = _chosen;

    auto reload = _model.reloadMember();
    co_await reload;
    if (!self)
        co_return;
    // Looked up again because the reload may have changed or removed the option; the card and the
    // request use the fresh one.
    const std::optional<MUpgrade> option = chosenOption(_model.member, chosen);
    if (!wayOpen(way, option, _model.member.crypto)) {
        _going = false;
        _way.clear();
        _model.setMessage(L(QStringLiteral("剩余时间已变化，这种方式现在不可用，请重新选择。")), true);
        refresh();
        co_return;
    }
    auto asking = confirm(*option, way);
    const bool confirmed = co_await asking;
    if (!self)
        co_return;
    // Declining keeps the size and the way, so the user can go on again without choosing anew.
    if (!confirmed) {
        _going = false;
        refresh();
        co_return;
    }
    const int devices = int(option->devices);
    if (way == kSwap) {
        // Filled in before the swap, so the note states the new expiry as worked out from the
        // membership before the change.
        const QString note = fillTemplate(QStringLiteral("已增加到 {b} 台设备，新的到期时间约 {d1}。"),
                                          templateValues(_model.member, *option));
        auto swapping = _model.swapDevices(devices);
        const bool done = co_await swapping;
        if (!self)
            co_return;
        // The flag falls for success and failure alike. After a failure the chosen way stays and
        // the button can be used again.
        _going = false;
        if (done)
            finish(note);
        else
            refresh();
    } else {
        auto paying = _model.upgradeDevices(devices);
        co_await paying;
        if (!self)
            co_return;
        // No note and no leave timer on this path: the page stays open with the same choice and
        // shows the message the model holds.
        _going = false;
        refresh();
    }
}

// Takes the option and the way by value, so the coroutine owns them while the card is open.
// Returns the user's answer and changes no page state.
QCoro::Task<bool> AddDevicesPage::confirm(MUpgrade option, QString way)
{
    const TemplateValues values = templateValues(_model.member, option);
    // Finds a template value by its key for use outside fillTemplate(); an unknown key gives an
    // empty text. With "a" at 3 and "b" at 5 the devices row reads 3 → 5 台 before translation.
    auto value = [&values](const char *key) {
        for (const auto &[k, v] : values) {
            if (k == QLatin1String(key))
                return v;
        }
        return QString();
    };
    // The way decides the accent, the icon, the rows and the note. Paying leaves the expiry as it
    // is, so it shows one date marked as unchanged; swapping shows the old and the new one.
    const bool pay = way == kPay;
    ConfirmCardSpec spec;
    spec.accent = QColor::fromRgba(pay ? kAccent : kSwapAccent);
    spec.title = L(pay ? QStringLiteral("确认补差价升级？") : QStringLiteral("确认用剩余时间折换？"));
    spec.icon = pay ? kGlyphPayments : kGlyphHourglass;
    spec.rows << ConfirmRow{L(QStringLiteral("设备数")),
                            {confirmValue(QStringLiteral("confirm-devices"),
                                          value("a") + QStringLiteral(" → ") + value("b") + QLatin1Char(' ') + L(QStringLiteral("台")),
                                          kTextPrimary, 14, 700)}};
    if (pay) {
        spec.rows << ConfirmRow{L(QStringLiteral("需补差价")), {confirmValue(QStringLiteral("confirm-price"), value("p"), kAccent, 18, 800)}};
        spec.rows << ConfirmRow{L(QStringLiteral("到期时间")),
                                {confirmValue(QStringLiteral("confirm-expiry"),
                                              value("d0") + QStringLiteral(" (") + L(QStringLiteral("不变")) + QStringLiteral(")"),
                                              kTextPrimary, 14, 400)}};
        spec.note = L(QStringLiteral("付款完成后立即生效"));
        spec.noteBackground = QColor::fromRgba(kPayNoteFill);
        spec.noteColour = QColor::fromRgba(kAccent);
        spec.confirmText = L(QStringLiteral("确认并去付款"));
    } else {
        // The old date struck through above the new one.
        auto *before = new StruckLabel(value("d0"), QColor::fromRgba(kMuted), 13);
        QWidget *after = confirmValue(QStringLiteral("confirm-expiry"),
                                      QStringLiteral("→ ") + L(QStringLiteral("约")) + QLatin1Char(' ') + value("d1"), kTextPrimary, 14, 700);
        spec.rows << ConfirmRow{L(QStringLiteral("到期时间")), {before, after}};
        spec.note = L(QStringLiteral("立即生效，操作不能撤销"));
        spec.noteBackground = QColor::fromRgba(kSwapNoteFill);
        spec.noteColour = QColor::fromRgba(kSwapAccent);
        spec.confirmText = L(QStringLiteral("确认折换"));
    }
    auto showing = showConfirmCard(this, spec);
    // After this wait no member is touched, so the test of self in go() is enough if the page has
    // gone meanwhile.
    const bool answer = co_await showing;
    co_return answer;
}

void AddDevicesPage::finish(const QString &note)
{
    // With the way cleared, the redrawn page shows the note above an inactive button, so the same
    // swap is not started again by another click.
    _way.clear();
    _doneNote = note;
    refresh();
    // An earlier timer is cancelled first, so one leave at most is pending.
    _leaveTimer.cancel();
    QPointer<AddDevicesPage> self(this);
    _leaveTimer = _model.services().scheduler().after(kLeaveMs, [self] {
        if (self)
            self->leave();
    });
}

void AddDevicesPage::leave()
{
    _leaveTimer.cancel();
    // If the user has already moved to another screen, the timer must neither pull them back nor
    // replace the message there.
    if (_model.screen != Screen::addDevices)
        return;
    const QString note = _doneNote;
    _model.goTo(_model.addDevicesFrom);
    // Passes the note on as the model's message, so the screen returned to can still show the
    // success.
    _model.setMessage(note);
}

} // namespace kestro
