/*
 * Shows the account header on a blue band, two groups of menu rows and the sign-out bar. refresh
 * joins the shown values into a key and calls rebuild only when that key differs from the last
 * one. rebuild discards the content widget and creates a new one, while the top bar is made once
 * and stays outside it. The remote hidden list decides both which rows exist and how high they
 * are, so the row count and the row list must follow the same keys. The band is painted by the
 * page itself, beneath the transparent content.
 */
#include "pages/choice/center_page.h"
#include "pages/member_line.h"
#include "pages/node_title.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

namespace {
// Glyphs of the menu rows that the shared table lacks.
constexpr char16_t kShuffle = 0xE043;
constexpr char16_t kStarBorder = 0xE83A;
constexpr char16_t kDescription = 0xE873;
constexpr char16_t kForum = 0xE0BF;

constexpr int kBandHeight = 118;
constexpr int kHeaderTop = 52;
constexpr int kHeaderSide = 20;
constexpr int kCardSide = 18;
constexpr int kGap = 14;
constexpr int kSignOutHeight = 48;
constexpr double kMinRow = 38;
constexpr double kMaxRow = 56;
constexpr QRgb kTileFill = 0xFFEAF1FF;
constexpr QRgb kMemberText = 0xFFDBEAFE;
constexpr QRgb kAmberFrom = 0xFFFFD36B;
constexpr QRgb kAmberTo = 0xFFF5A524;
constexpr QRgb kAmberText = 0xFF5B3A00;
// The rows that can be hidden remotely. These keys feed the refresh key and the row count, and
// rebuild tests the same four; a further one would have to be added in both places, and to the
// limit of 4 in centerRowHeight.
const char *const kHiddenKeys[] = {"member", "orders", "tickets", "help"};

// The leading tile of a menu row: the icon in blue on a light blue rounded square.
IconTile *rowTile(char16_t glyph)
{
    return new IconTile(glyph, {.size = 28, .radius = 8, .fill = QColor::fromRgba(kTileFill), .glyphSize = 16});
}

// The amber "VIP" pill of the header.
class VipPill : public QWidget {
public:
    VipPill()
    {
        setFixedSize(30, 16);
        // The pill is decoration, so mouse events pass on to what lies beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, QColor::fromRgba(kAmberFrom));
        g.setColorAt(1, QColor::fromRgba(kAmberTo));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        drawStyledText(p, QRectF(rect()), QStringLiteral("VIP"), textStyle(QColor::fromRgba(kAmberText), 10.5, {.weight = 800}),
                       Qt::AlignCenter);
    }
};

// The white pill button of the header.
class SubscribeButton : public QWidget {
public:
    // The size is fixed from the label's measured width plus 14 on each side. Rounding up keeps a
    // fractional width from cutting the text: 51.2 + 28 = 79.2 gives 80.
    explicit SubscribeButton(const QString &label) : _label(label)
    {
        const double w = textWidth(_label, style()) + 28;
        setFixedSize(int(std::ceil(w)), 30);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 15, 15);
        drawStyledText(p, QRectF(rect()), _label, style(), Qt::AlignCenter);
    }

private:
    // Used for measuring and for painting alike, so the text drawn is the one the width was
    // computed for.
    static TextStyle style() { return textStyle(QColor::fromRgba(kAccent), 13, {.weight = 600}); }
    QString _label;
};

// The sign-out bar: white, a light red border, the text in the error red.
class SignOutBar : public QWidget {
public:
    explicit SignOutBar(const QString &label) : _label(label)
    {
        setFixedHeight(kSignOutHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor border = QColor::fromRgba(kError);
        border.setAlphaF(0.35f);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::white);
        // Moved in by half the pen width so that the 1 pixel border falls on whole pixels and
        // inside the widget. Radius 15.5 plus half the pen gives an outer corner of 16.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
        drawStyledText(p, QRectF(rect()), _label, textStyle(QColor::fromRgba(kError), 15, {.weight = 600}), Qt::AlignCenter);
    }

private:
    QString _label;
};

// One entry of a menu card. menuGroup translates title but leaves value alone, so a value that
// needs translating has to go through L before it is put here.
struct MenuRow {
    char16_t glyph;
    QString title; // Simplified source
    QString value; // shown as given
    QString key;   // object name
    std::function<void()> onTap;
};

// Turns the entries into rows of equal height inside one card, with dividers between them and none
// after the last: three rows get two.
Card *menuGroup(const QList<MenuRow> &rows, double height)
{
    CardStyle style;
    style.radius = 16;
    style.margin = QMargins(kCardSide, 0, kCardSide, 0);
    style.padding = QMargins(1, 1, 1, 1);
    style.clip = true;
    auto *card = new Card(style);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const MenuRow &r = rows[i];
        IconRowOptions o;
        o.value = r.value;
        o.chip = true;
        o.height = height;
        o.leadingWidth = 40;
        o.onTap = r.onTap;
        auto *row = new IconRow(rowTile(r.glyph), L(r.title), o);
        row->setObjectName(r.key);
        card->add(row);
        if (i + 1 < rows.size())
            card->add(new Divider1(QColor::fromRgba(kLine), 16));
    }
    return card;
}

// Counts afresh on each call, so the result follows the hidden list as it is at that moment.
int hiddenCount()
{
    int n = 0;
    for (const char *key : kHiddenKeys)
        n += Remote::hidden(QString::fromLatin1(key)) ? 1 : 0;
    return n;
}
} // namespace

// Splits the space left after the two gaps of 14 into equal shares. With nothing hidden nine rows
// are shown, so dividing by 11 leaves two shares for the sign-out bar, dividers and borders. A
// body of 600 gives (600 - 28) / 11 = 52; with four rows hidden 572 / 7 is about 81.7 and is held
// at 56. A body of 380 would give 32 and is raised to 38.
double centerRowHeight(double bodyHeight, int hidden)
{
    const int rows = 11 - std::clamp(hidden, 0, 4);
    return std::clamp((bodyHeight - 28) / rows, kMinRow, kMaxRow);
}

CenterPage::CenterPage(AppModel &model, QWidget *parent) : Page(parent), _model(model)
{
    setObjectName(QStringLiteral("center-page"));
    resize(kPageW, kPageH);
    _bar = new TopBar(L(QStringLiteral("个人中心")), [this] { _model.goTo(Screen::main); }, this);
    _bar->setGeometry(0, 8, kPageW, 36);
    refresh();
}

void CenterPage::refresh()
{
    // Everything is read anew, but the page is rebuilt only when something shown changed (the model
    // notifies often while connected, and a rebuild would drop a tap in progress).
    QStringList parts{_model.user,
                      _model.address.isEmpty() ? QString() : memberLine(_model, _model.member.secondsLeft, _model.member.expiresAt),
                      _model.protoLabel(),
                      _model.nodeLabel(),
                      setting(QStringLiteral("mode"), "global"),
                      setting(QStringLiteral("lang"), "zh"),
                      QString::number(_model.address.isEmpty())};
    // The hidden flags belong to the key because they decide which rows exist and how high each
    // one is.
    for (const char *key : kHiddenKeys)
        parts << QString::number(Remote::hidden(QString::fromLatin1(key)));
    // The membership entered the list above as finished text, so passing seconds cause a rebuild
    // only when the wording changes. The separator keeps neighbouring values from running
    // together.
    const QString key = parts.join(QChar(0x1F));
    // Testing _content as well makes sure the first call builds the page whatever the key is.
    if (key == _shownKey && _content)
        return;
    _shownKey = key;
    rebuild();
}

void CenterPage::rebuild()
{
    // Everything is read anew: the membership, the hidden list and the settings may have changed.
    if (_content) {
        // Hidden at once so that old and new content are not seen together. The deletion waits for
        // the event loop, because a rebuild can be set off from a tap on a widget inside this
        // content, which must outlive its own handler.
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget(this);
    _content->setGeometry(0, 0, kPageW, kPageH);
    // Lets the blue band and the ground painted by the page show through.
    _content->setAttribute(Qt::WA_TranslucentBackground);

    // Account header.
    auto *header = new QWidget(_content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    LabelOptions userOptions;
    userOptions.weight = 700;
    userOptions.maxLines = 2;
    auto *user = new PlainLabel(_model.user, Qt::white, 17, userOptions);
    user->setObjectName(QStringLiteral("user"));
    texts->addWidget(user);
    auto *memberRow = new QHBoxLayout;
    memberRow->setContentsMargins(0, 0, 0, 0);
    memberRow->setSpacing(8);
    // Aligned to the top so that the pill stays beside the first line when the membership text
    // wraps to two.
    memberRow->addWidget(new VipPill, 0, Qt::AlignTop | Qt::AlignLeft);
    // An empty address counts as signed out. The refresh key makes the same distinction, so
    // signing in or out leads here.
    const QString memberText = _model.address.isEmpty()
        ? L(QStringLiteral("未登录"))
        : memberLine(_model, _model.member.secondsLeft, _model.member.expiresAt);
    LabelOptions memberOptions;
    memberOptions.maxLines = 2;
    memberOptions.alignment = Qt::AlignLeft | Qt::AlignTop;
    auto *member = new PlainLabel(memberText, QColor::fromRgba(kMemberText), 12, memberOptions);
    member->setObjectName(QStringLiteral("member-line"));
    // Equal to the pill's height, so a single line takes up as much room as the pill beside it.
    member->setMinimumHeight(16);
    memberRow->addWidget(member, 1);
    texts->addLayout(memberRow);
    headerRow->addLayout(texts, 1);
    auto *subscribe = new SubscribeButton(L(QStringLiteral("立即订阅")));
    subscribe->setObjectName(QStringLiteral("subscribe"));
    tappable([this] { _model.openMember(); }, subscribe);
    // Level with the e-mail and membership lines.
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->setContentsMargins(0, 8, 0, 0);
    buttonColumn->addWidget(subscribe);
    buttonColumn->addStretch(1);
    headerRow->addLayout(buttonColumn);
    // Spare height goes below the texts, keeping the user name at the top of the header.
    texts->addStretch(1);
    // From 52 down to the foot of the blue band.
    header->setGeometry(kHeaderSide, kHeaderTop, kPageW - 2 * kHeaderSide, kBandHeight - kHeaderTop);

    // Body: the two groups and the sign-out button, rows sized to the space.
    const double bodyHeight = kPageH - kBodyTop;
    // Computed before the groups, which both take it. The count comes from the same hidden list
    // that is tested row by row below.
    _rowHeight = centerRowHeight(bodyHeight, hiddenCount());
    // Anything other than "smart" is shown as the global mode, including a setting not yet stored.
    const bool smart = setting(QStringLiteral("mode"), "global") == QLatin1String("smart");
    // The handlers hold just the page pointer and ask the model at the tap. Passing Screen::center
    // as the second argument makes this page the one to return to. The values are prepared for
    // display here, since menuGroup does not translate them.
    const QList<MenuRow> connection = {
        {kShuffle, QStringLiteral("连接方式"), L(_model.protoLabel()), QStringLiteral("row-protocols"),
         [this] { _model.goTo(Screen::protocols, Screen::center); }},
        {icons::LocationOn, QStringLiteral("出口位置"), nodeTitle(_model.nodeLabel()), QStringLiteral("row-exit"),
         [this] {
             // Fresh tags and nodes, then the regions page that leads back here.
             _model.openTags();
             _model.goTo(Screen::regions, Screen::center);
         }},
        {icons::Public, QStringLiteral("分流模式"), L(smart ? QStringLiteral("智能") : QStringLiteral("全局")),
         QStringLiteral("row-mode"), [this] { _model.goTo(Screen::mode, Screen::center); }},
    };
    // Settings and about are added unconditionally and the other four depend on the hidden list,
    // so this group has between two and six rows.
    QList<MenuRow> menu;
    if (!Remote::hidden(QStringLiteral("member")))
        menu.append({kStarBorder, QStringLiteral("订阅中心"), {}, QStringLiteral("row-member"), [this] { _model.openMember(); }});
    if (!Remote::hidden(QStringLiteral("orders")))
        menu.append({kDescription, QStringLiteral("订单记录"), {}, QStringLiteral("row-orders"), [this] { _model.openOrders(); }});
    if (!Remote::hidden(QStringLiteral("tickets")))
        menu.append({kForum, QStringLiteral("咨询客服"), {}, QStringLiteral("row-tickets"), [this] { _model.openTickets(); }});
    menu.append({icons::Settings, QStringLiteral("设置"), {}, QStringLiteral("row-settings"),
                 [this] { _model.goTo(Screen::settings); }});
    if (!Remote::hidden(QStringLiteral("help")))
        menu.append({icons::HelpOutline, QStringLiteral("帮助中心"), {}, QStringLiteral("row-help"), [this] {
                         // The notice loads in a detached task, so the help page opens without
                         // waiting for it.
                         detach(_model.loadNotice(), QStringLiteral("notice"));
                         _model.goTo(Screen::help);
                     }});
    menu.append({icons::InfoOutline, QStringLiteral("关于 KESTRO"), QStringLiteral("Build 61"), QStringLiteral("row-about"),
                 [this] { _model.goTo(Screen::about); }});

    auto *body = new QWidget(_content);
    body->setGeometry(0, kBodyTop, kPageW, int(bodyHeight));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Card *connectionGroup = menuGroup(connection, _rowHeight);
    connectionGroup->setObjectName(QStringLiteral("connection-group"));
    column->addWidget(connectionGroup);
    column->addSpacing(kGap);
    Card *menuCard = menuGroup(menu, _rowHeight);
    menuCard->setObjectName(QStringLiteral("menu-group"));
    column->addWidget(menuCard);
    column->addSpacing(kGap);
    auto *signOut = new SignOutBar(L(QStringLiteral("退出登录")));
    signOut->setObjectName(QStringLiteral("logout"));
    // At once, without asking; the model ignores it while another operation runs.
    tappable([this] { detach(_model.logout(), QStringLiteral("logout")); }, signOut);
    auto *signOutRow = new QHBoxLayout;
    signOutRow->setContentsMargins(kCardSide, 0, kCardSide, 0);
    signOutRow->addWidget(signOut);
    column->addLayout(signOutRow);
    // Takes the height left over, for instance when the rows have reached their upper limit, so
    // the groups stay together at the top.
    column->addStretch(1);

    // A child added to a parent that is already visible stays hidden until it is shown, which is
    // the case on later rebuilds.
    _content->show();
    // The new content covers the whole page and is stacked above its older siblings. Without this
    // the bar would lie beneath it and miss its taps.
    _bar->raise();
}

// Paints the ground first and the band over its top 118 pixels. The header ends at the same
// height, 52 + 66, so its white text stays on the blue.
void CenterPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kSubPageGround));
    QLinearGradient band(0, 0, 0, kBandHeight);
    band.setColorAt(0, QColor::fromRgba(0xFF1D5BFF));
    band.setColorAt(1, QColor::fromRgba(0xFF2F80ED));
    p.fillRect(QRect(0, 0, kPageW, kBandHeight), band);
}

} // namespace kestro
