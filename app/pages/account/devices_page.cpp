/*
 * Shows the device count, an entry for adding devices and a card per device, built from the
 * model's current state. refresh is the one way to the screen: it compares a text snapshot of the
 * shown data with the last one and, if they differ, hands a completely new list of widgets to the
 * frame. Unbinding runs as a detached coroutine that asks first and then calls the model, and it
 * changes no card itself. Cards come and go with each rebuild, so their tap handlers carry their
 * own copy of the device.
 */
#include "pages/account/devices_page.h"

#include "pages/account/account_parts.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/confirm_card.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

namespace kestro {

namespace {
constexpr int kFirstTop = 14;        // gap between the header and the first card
constexpr int kSide = 15;            // card margin left and right
constexpr int kCardGap = 10;
constexpr double kCountLabelSize = 13.5;
constexpr double kCountValueSize = 16;
constexpr double kAddButtonH = 44;
constexpr double kTile = 36;
constexpr double kTileGlyph = 21;
constexpr QRgb kTileFill = 0xFFEFF6FF;
constexpr double kNameSize = 15;
constexpr double kLineSize = 13;
constexpr int kLineGap = 7;
constexpr QRgb kOnline = 0xFF30A46C;
constexpr QRgb kPillGrey = 0xFFF1F5F9;
constexpr QRgb kNoteGround = 0xFFFDECEC;
constexpr QRgb kNoteInk = 0xFF9B1C1C;
constexpr double kUnbindNameSize = 15;
constexpr double kUnbindValueSize = 13.5;
constexpr char16_t kGlyphLinkOff = 0xE16F;

// The light-blue tile with the platform icon.
IconTile *platformTile(char16_t glyph)
{
    return new IconTile(glyph, {.size = int(kTile), .radius = 10, .fill = QColor::fromRgba(kTileFill), .glyphSize = kTileGlyph});
}

// The distance between cards comes from the bottom margin alone: device cards pass top 0 and so
// sit 0 + 10 apart, while the count card passes 14 to clear the header.
CardStyle cardStyle(int top)
{
    CardStyle style;
    style.margin = QMargins(kSide, top, kSide, kCardGap);
    style.padding = QMargins(16, 14, 16, 14);
    return style;
}

PlainLabel *lineLabel(const QString &text)
{
    LabelOptions o;
    o.wrap = false;
    return new PlainLabel(text, QColor::fromRgba(kTextSecondary), kLineSize, o);
}

// key becomes the object name, so a value can be found by its meaning and not by its text.
PlainLabel *lineValue(const QString &text, const QString &key)
{
    LabelOptions o;
    o.weight = 500;
    o.maxLines = 2;
    o.alignment = Qt::AlignRight | Qt::AlignVCenter;
    auto *value = new PlainLabel(text, QColor::fromRgba(kTextPrimary), kLineSize, o);
    value->setObjectName(key);
    return value;
}
} // namespace

DevicesPage::DevicesPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("devices-page"));
    setFixedSize(kPageW, kPageH);
    _frame = new PageFrame(L(QStringLiteral("设备管理")), [this] { _model.goTo(Screen::settings); }, this);
    refresh();
}

// Whatever the page draws has to be part of this text, or a change to it would not reach the
// screen until something else changed too. The language is included because labels are translated
// while the cards are built.
QString DevicesPage::snapshot() const
{
    QStringList parts;
    parts << setting(QStringLiteral("lang"), QStringLiteral("zh")) << QString::number(_model.deviceLimit)
          << QString::number(_model.member.upgrades.size()) << _model.message
          << QString::number(int(_model.messageError));
    for (const Device &d : _model.devices)
        parts << d.id << d.name << d.typeLabel << d.address << d.lastSeen << QString::number(int(d.online))
              << QString::number(int(d.current)) << d.addedAt << d.model << d.appVersion << d.lastLoginAt;
    // The control character keeps neighbouring fields apart: without it "ab" + "c" and "a" + "bc"
    // would give the same snapshot.
    return parts.join(QChar(0x1F));
}

void DevicesPage::refresh()
{
    const QString now = snapshot();
    // The first call gets past this test: _shown starts out empty, while a snapshot holds at least
    // the four separators between its five leading fields.
    if (now == _shown)
        return;
    _shown = now;

    QList<QWidget *> children;
    children << countCard();
    if (!_model.member.upgrades.isEmpty()) {
        auto *add = new RyButton(L(QStringLiteral("增加设备")), [this] { _model.openAddDevices(); }, kAddButtonH);
        add->setObjectName(QStringLiteral("add-devices-entry"));
        // Room above and below for the button's shadow.
        children << padded(add, kSide, 10, kSide, kCardGap + 6);
    }
    // Cards follow the order of the model's list; with no devices only the count card, the
    // possible button and the status line remain.
    for (const Device &d : _model.devices)
        children << deviceCard(d);
    children << statusLine(L(_model.message), _model.messageError, {.padding = QMarginsF(22, 2, 22, 16)});
    _frame->setChildren(children);
    // children.last() is the status line only because it was appended last. A widget added after
    // it would be passed here in its place.
    _message.shown(_frame->scrollArea(), children.last(), _model.message);
}

QWidget *DevicesPage::countCard() const
{
    auto *card = new Card(cardStyle(kFirstTop));
    card->setObjectName(QStringLiteral("device-count-card"));
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    LabelOptions left;
    left.wrap = false;
    // The two halves are translated separately and stand in the same order as the numbers on the
    // right: signed in first, limit second.
    auto *label = new PlainLabel(L(QStringLiteral("已登录设备")) + QStringLiteral(" / ") + L(QStringLiteral("最大设备数")),
                                 QColor::fromRgba(kTextSecondary), kCountLabelSize, left);
    // Copied from left so that the count does not wrap either.
    LabelOptions right = left;
    right.weight = 700;
    right.alignment = Qt::AlignRight | Qt::AlignVCenter;
    auto *count = new PlainLabel(deviceCountText(int(_model.devices.size()), _model.deviceLimit, isEnglish()),
                                 QColor::fromRgba(kAccent), kCountValueSize, right);
    count->setObjectName(QStringLiteral("device-count"));
    row->addWidget(label, 1);
    row->addWidget(count, 0);
    card->addLayout(row);
    return card;
}

// Builds the head row (tile, name, pills), a divider and the detail lines from deviceLines.
// d.current decides the pill at the right: a plain grey mark for this device, a tappable unbind
// pill for others.
QWidget *DevicesPage::deviceCard(const Device &d)
{
    auto *card = new Card(cardStyle(0));
    // The id makes the card's name distinct. Names inside, such as "device-name", repeat from card
    // to card and have to be looked up within one card.
    card->setObjectName(QStringLiteral("device-") + d.id);

    auto *head = new QHBoxLayout;
    head->setSpacing(0);
    head->addWidget(platformTile(platformGlyph(d.typeLabel)), 0, Qt::AlignTop);
    head->addSpacing(10);
    LabelOptions nameOptions;
    nameOptions.weight = 700;
    nameOptions.maxLines = 2;
    auto *name = new PlainLabel(d.name, QColor::fromRgba(kTextPrimary), kNameSize, nameOptions);
    name->setObjectName(QStringLiteral("device-name"));
    // Makes a one-line name at least as high as the 36 pixel tile beside it.
    name->setMinimumHeight(int(kTile));
    head->addWidget(name, 0);
    if (d.online) {
        head->addSpacing(6);
        auto *online = new TextPill(L(QStringLiteral("在线")),
                                    {.color = QColor::fromRgba(kOnline), .fill = withOpacity(QColor::fromRgba(kOnline), 0.12),
                                     .size = 11, .padX = 7, .height = 20});
        online->setObjectName(QStringLiteral("online-pill"));
        head->addWidget(online, 0, Qt::AlignVCenter);
    }
    // The stretch takes up the spare width and pushes the last pill to the right edge; the fixed 8
    // after it remains as a gap when a long name leaves nothing to stretch.
    head->addStretch(1);
    head->addSpacing(8);
    if (d.current) {
        auto *current = new TextPill(L(QStringLiteral("当前设备")),
                                     {.color = QColor::fromRgba(kTextSecondary), .fill = QColor::fromRgba(kPillGrey), .height = 24});
        current->setObjectName(QStringLiteral("current-pill"));
        head->addWidget(current, 0, Qt::AlignVCenter);
    } else {
        // d refers to an element of the model's list, which may have changed by the time of the
        // tap, so the handler captures a copy.
        const Device device = d;
        auto *unbindPill = new TextPill(L(QStringLiteral("解绑")),
                                        {.color = QColor::fromRgba(kError), .border = QColor::fromRgba(kError), .padX = 12, .height = 24},
                                        [this, device] { detach(unbind(device), QStringLiteral("unbind")); });
        unbindPill->setObjectName(QStringLiteral("unbind-pill"));
        head->addWidget(unbindPill, 0, Qt::AlignVCenter);
    }
    card->addLayout(head);
    card->addSpacing(12);
    card->add(new Divider1(QColor::fromRgba(kLine), 0));
    card->addSpacing(10);

    const QList<DeviceLine> lines = deviceLines(d);
    for (int i = 0; i < lines.size(); ++i) {
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("line-") + lines[i].key);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(lineLabel(L(lines[i].label)), 0, Qt::AlignTop);
        h->addWidget(lineValue(lines[i].value, lines[i].key), 1);
        card->add(line);
        // Gaps go between lines only: three lines get two gaps, 14 pixels together, and none
        // follows the last.
        if (i + 1 < lines.size())
            card->addSpacing(kLineGap);
    }
    return card;
}

// device is taken by value so that it lives in the coroutine's frame; a reference could dangle
// while the confirm card is open.
QCoro::Task<> DevicesPage::unbind(Device device)
{
    // The page can be destroyed while the coroutine waits; the pointer then turns null.
    QPointer<DevicesPage> self(this);
    ConfirmCardSpec spec;
    spec.accent = QColor::fromRgba(kError);
    spec.confirmText = L(QStringLiteral("确认解绑"));
    spec.icon = kGlyphLinkOff;
    spec.note = L(QStringLiteral("解绑后该设备将立即下线，需重新登录"));
    spec.noteBackground = QColor::fromRgba(kNoteGround);
    spec.noteColour = QColor::fromRgba(kNoteInk);
    spec.title = L(QStringLiteral("确认解绑这台设备？"));
    for (const DeviceLine &line : unbindLines(device)) {
        // The name row stands out from the others: weight 700 at size 15 against 500 at 13.5.
        const bool isName = line.key == QLatin1String("unbind-name");
        LabelOptions o;
        o.weight = isName ? 700 : 500;
        o.maxLines = 2;
        o.alignment = Qt::AlignRight | Qt::AlignVCenter;
        auto *value = new PlainLabel(line.value, QColor::fromRgba(kTextPrimary), isName ? kUnbindNameSize : kUnbindValueSize, o);
        value->setObjectName(line.key);
        spec.rows << ConfirmRow{L(line.label), {value}};
    }
    QCoro::Task<bool> asking = showConfirmCard(this, spec);
    const bool confirmed = co_await std::move(asking);
    // self is tested before _model is used below, because _model is reached through the page.
    // confirmed is a local of the coroutine and can be read either way.
    if (!self || !confirmed)
        co_return;
    QCoro::Task<> unbinding = _model.unbindDevice(device);
    // Nothing touches the page after this wait, so self needs no second test.
    co_await std::move(unbinding);
}

} // namespace kestro
