/*
 * Shows the regions screen and turns taps into calls on the model. refresh() gathers everything
 * the page displays into a key and calls rebuild() only when that key differs from the one last
 * shown, so frequent refreshes do not replace widgets needlessly. rebuild() creates the whole
 * column anew from the model, the settings and the region filter, which is the only choice kept in
 * the page itself. The small widgets above it hold translated copies of their texts, so a change
 * of language also needs a rebuild.
 */
#include "pages/choice/regions_page.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr int kSide = 14;
constexpr int kChipGap = 8;
constexpr int kChipHeight = 30;
constexpr int kRowHeight = 54;
constexpr int kMoreWidth = 64;
constexpr double kBadge = 28;
constexpr QRgb kTagChipFill = 0xFFE8F0FE;
constexpr QRgb kPressedGround = 0xFFE2E8F0;
constexpr QRgb kHoverGround = 0xFFF1F5F9;

// The current tag: its tile, its name and the cancel icon (the only tappable part).
class TagChip : public QWidget {
public:
    TagChip(const Tag &tag, std::function<void()> onCancel) : _name(L(tag.name))
    {
        setObjectName(QStringLiteral("tag-chip"));
        const TextStyle st = style();
        // The sum follows the pill from left to right: margin 8, tile 22, gap 8, name, gap 6,
        // cancel icon 18, margin 8. A name 60 wide gives 130, and the widget is 134 wide with the
        // room on both sides. paintEvent() repeats these numbers, so both must change together.
        const int w = int(std::ceil(8 + 22 + 8 + textWidth(_name, st) + 6 + 18 + 8));
        // The box reaches a little beyond the pill, so that the tile's shadow is not cut.
        setFixedSize(std::min(w, kPageW - 2 * kSide) + 2 * kRoom, int(kRoom + kPill + kShadowBelow));
        auto *tile = new TagTile(tag, 22, this);
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        tile->setGeometry(kRoom + 8, kRoom + 6, 22, 22);
        _cancel = new QWidget(this);
        _cancel->setObjectName(QStringLiteral("tag-chip-cancel"));
        // The tap area is the 18 wide icon box of paintEvent() with 4 added on each side, which
        // makes 26. The widget paints nothing itself; the cross is drawn by the chip beneath it.
        _cancel->setGeometry(width() - kRoom - 8 - 18 - 4, kRoom + 4, 26, 26);
        tappable(std::move(onCancel), _cancel);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kTagChipFill));
        const QRectF pill(kRoom, kRoom, width() - 2 * kRoom, kPill);
        p.drawRoundedRect(pill, kPill / 2, kPill / 2);
        const double textLeft = pill.left() + 8 + 22 + 8;
        drawStyledText(p, QRectF(textLeft, pill.top(), pill.right() - textLeft - 6 - 18 - 8, kPill), _name, style());
        icons::paint(p, QRectF(pill.right() - 8 - 18, pill.top() + (kPill - 18) / 2.0, 18, 18), icons::Close, 16,
                     QColor::fromRgba(kAccent));
    }

private:
    static constexpr double kPill = 34;
    static constexpr int kRoom = 2;           // around the pill, for the tile's shadow
    static constexpr double kShadowBelow = 6; // and below it
    static TextStyle style() { return textStyle(QColor::fromRgba(kAccent), 13.5, {.weight = 600}); }
    QString _name;
    QWidget *_cancel = nullptr;
};

class RegionChip : public QWidget {
public:
    RegionChip(const QString &region, bool on, QSize size) : _text(L(region)), _on(on)
    {
        setObjectName(QStringLiteral("region-") + region);
        setProperty("selected", on);
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the 1 wide outline on whole pixels and keeps it inside the
        // widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(_on ? QPen(Qt::NoPen) : QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(_on ? QColor::fromRgba(kAccent) : QColor(Qt::white));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const TextStyle st = _on ? textStyle(Qt::white, 13, {.weight = 600})
                                 : textStyle(QColor::fromRgba(kTextSecondary), 13, {.weight = 500});
        drawStyledText(p, QRectF(rect()).adjusted(4, 0, -4, 0), _text, st, Qt::AlignCenter);
    }

private:
    QString _text;
    bool _on;
};

// A country: badge, name, a short divider and the "•••" button.
class CountryRow : public QWidget {
public:
    CountryRow(const Country &country, bool marked, std::function<void()> onMore)
        : _name(L(country.name)), _marked(marked)
    {
        setObjectName(QStringLiteral("country-") + country.code);
        setProperty("marked", marked);
        setFixedHeight(kRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The badge ignores the mouse, so that a tap on it reaches the row. It sits at (54 - 28) /
        // 2 = 13 from the top.
        auto *badge = new NodeBadge(country.code, kBadge, this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setGeometry(14, int((kRowHeight - kBadge) / 2), int(kBadge), int(kBadge));
        _more = new MoreButton(std::move(onMore), this);
    }

protected:
    // The button follows the right edge, because the row's width is known only once the layout has
    // set it.
    void resizeEvent(QResizeEvent *) override { _more->setGeometry(width() - kMoreWidth, 0, kMoreWidth, height()); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_marked)
            p.fillRect(rect(), QColor::fromRgba(kMarkedGround));
        // The name starts at 14 + 28 + 12 = 54 and ends 8 before the divider, which stands
        // directly left of the button. In a very narrow row the width is held at 0 instead of
        // turning negative.
        const double left = 14 + kBadge + 12;
        const double right = width() - kMoreWidth - 1 - 8;
        const TextStyle st = _marked ? textStyle(QColor::fromRgba(kAccent), 14.5, {.weight = 600})
                                     : textStyle(QColor::fromRgba(kTextPrimary), 14.5, {.weight = 500});
        drawStyledText(p, QRectF(left, 0, std::max(0.0, right - left), height()), _name, st);
        p.fillRect(QRectF(width() - kMoreWidth - 1, (height() - 20) / 2.0, 1, 20), QColor::fromRgba(kLine));
    }

private:
    QString _name;
    bool _marked;
    MoreButton *_more = nullptr;
};
} // namespace

// The names stay untranslated because they are compared with Country::continent and stored as the
// filter; RegionChip translates its own copy for display. The list is static, so the returned
// reference stays valid.
const QStringList &regionNames()
{
    static const QStringList names = {
        QStringLiteral("亚洲"), QStringLiteral("东南亚"), QStringLiteral("中东"), QStringLiteral("美洲"),
        QStringLiteral("欧洲"), QStringLiteral("东欧"),   QStringLiteral("大洋洲"), QStringLiteral("非洲"),
    };
    return names;
}

int regionColumns(double pageWidth)
{
    // The 28 is the two side margins, and the division is rounded down: a width of 400 gives 372 /
    // 90, so 4 columns, and 600 gives 572 / 90, so 6.
    return std::max(4, int((pageWidth - 28) / 90));
}

QList<Country> filterCountries(const QList<Country> &countries, const QString &filter)
{
    if (filter.isEmpty())
        return countries;
    QList<Country> out;
    for (const Country &c : countries) {
        // Whole texts are compared, so the filter "欧洲" does not let a country of "东欧" through. The
        // order of the input is kept.
        if (c.continent == filter)
            out.append(c);
    }
    return out;
}

std::optional<QString> markedCountry(const AppModel &model)
{
    // This test comes first, so that a country or node the model still holds marks no row while
    // the choice is automatic.
    if (setting(QStringLiteral("node"), "auto") == QLatin1String("auto"))
        return std::nullopt;
    if (const auto code = model.countryFilter())
        return *code;
    // The node's code is raised to upper case because rebuild() compares it exactly with the
    // country's code: "us" becomes "US" and matches the row "US". The country filter above is
    // returned as it is.
    if (const auto node = model.selectedNode())
        return node->code.toUpper();
    return std::nullopt;
}

// ---- MoreButton ----

MoreButton::MoreButton(std::function<void()> onTap, QWidget *parent) : QWidget(parent), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("country-dots"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void MoreButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_pressed)
        p.fillRect(rect(), QColor::fromRgba(kPressedGround));
    else if (_hovered)
        p.fillRect(rect(), QColor::fromRgba(kHoverGround));
    drawStyledText(p, QRectF(rect()), QStringLiteral("•••"), textStyle(QColor::fromRgba(kTextSecondary), 14, {.weight = 600}),
                   Qt::AlignCenter);
}

// A left press is accepted here and does not go on to the row, whose own tap would choose the
// whole country. Other buttons are passed on.
void MoreButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return event->ignore();
    _pressed = true;
    update();
}

void MoreButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts only after a press that began on this button and was not cancelled by
    // hiding it.
    if (event->button() != Qt::LeftButton || !_pressed)
        return event->ignore();
    _pressed = false;
    update();
    // The pressed state is already cleared at this point, so a release outside the button cancels
    // the tap without leaving it drawn as pressed.
    if (rect().contains(event->position().toPoint()) && _onTap) {
        // The action may rebuild the page; it runs last.
        const auto action = _onTap;
        // The local copy is called because a rebuild can destroy this button together with _onTap
        // while the action is still running. Nothing may touch the button's members after this
        // call.
        action();
    }
}

void MoreButton::enterEvent(QEnterEvent *)
{
    _hovered = true;
    update();
}

void MoreButton::leaveEvent(QEvent *)
{
    _hovered = false;
    update();
}

// A hidden button may never get its release or leave event; without this reset it could come back
// drawn as pressed or hovered.
void MoreButton::hideEvent(QHideEvent *)
{
    _pressed = false;
    _hovered = false;
}

// ---- RegionsPage ----

RegionsPage::RegionsPage(AppModel &model, QWidget *parent) : BandPage(parent), _model(model)
{
    setObjectName(QStringLiteral("regions-page"));
    // One measurement per visit: the page is made anew each time the regions screen is shown.
    _model.pingNodes();
    refresh();
}

void RegionsPage::tapRegion(const QString &region)
{
    // An empty filter means every region. The filter is part of the key in refresh(), so either
    // change leads to a rebuild.
    _filter = _filter == region ? QString() : region;
    refresh();
}

void RegionsPage::refresh()
{
    // The title is set on each refresh, outside the key. The back target is asked for at the tap,
    // not now.
    setTitle(L(QStringLiteral("地区")), [this] { _model.goTo(_model.backOf(Screen::regions)); });
    const std::optional<Tag> tag = _model.currentTag();
    const std::optional<QString> marked = markedCountry(_model);
    // Whatever rebuild() shows has to be represented in these parts, or a change to it would stay
    // invisible. The language is included because texts are translated while the widgets are
    // built. "\x01" stands for no marked country, which keeps that case apart from an empty code.
    QStringList parts{_filter, setting(QStringLiteral("node"), "auto"), setting(QStringLiteral("lang"), "zh"),
                      marked.value_or(QStringLiteral("\x01"))};
    if (tag)
        parts << tag->id << tag->name << tag->color << QString::number(tag->icon.size());
    // Separates the optional tag fields from the list of countries that follows.
    parts << QStringLiteral("|");
    for (const Country &c : _model.countries())
        parts << c.code << c.name << c.continent;
    if (keyChanged(parts, _shownKey))
        rebuild();
}

void RegionsPage::rebuild()
{
    QVBoxLayout *column = nullptr;
    QWidget *body = bandColumn(&column, QMargins(kSide, kSide, kSide, 20));

    if (const std::optional<Tag> tag = _model.currentTag()) {
        column->addWidget(new TagChip(*tag, [this] { _model.rechooseTag(); }), 0, Qt::AlignLeft);
        column->addSpacing(12);
    }

    const int columns = regionColumns(kPageW);
    // There is one gap fewer than there are columns. Rounding down keeps a full row within the
    // page: at 4 columns and a page width of 390 this is (390 - 28 - 24) / 4 = 84.5, so 84.
    const int chipWidth = int((kPageW - 2 * kSide - (columns - 1) * kChipGap) / double(columns));
    auto *chips = new QGridLayout;
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setHorizontalSpacing(kChipGap);
    chips->setVerticalSpacing(kChipGap);
    chips->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QStringList &regions = regionNames();
    for (qsizetype i = 0; i < regions.size(); ++i) {
        const QString region = regions[i];
        auto *chip = new RegionChip(region, region == _filter, QSize(chipWidth, kChipHeight));
        tappable([this, region] { tapRegion(region); }, chip);
        // The chips fill the grid row by row: with 4 columns, index 5 lands in row 1, column 1.
        chips->addWidget(chip, int(i / columns), int(i % columns));
    }
    column->addLayout(chips);
    column->addSpacing(14);

    ChoiceCardParts automatic;
    automatic.leading = new LeadSquare(icons::LocationOn);
    automatic.title = L(QStringLiteral("自动"));
    automatic.subtitle = isEnglish() ? QStringLiteral("Fastest exit node automatically") : QStringLiteral("智能分配当前最快出口节点");
    // This is the same test that makes markedCountry() return nothing, so the automatic card and a
    // country row are not marked together.
    automatic.selected = setting(QStringLiteral("node"), "auto") == QLatin1String("auto");
    automatic.onTap = [this] { detach(_model.chooseNode(QStringLiteral("auto")), QStringLiteral("node")); };
    Card *autoCard = choiceCard(automatic);
    autoCard->setObjectName(QStringLiteral("auto-card"));
    autoCard->setProperty("selected", automatic.selected);
    column->addWidget(autoCard);
    column->addSpacing(12);

    const QList<Country> passing = filterCountries(_model.countries(), _filter);
    // The note appears both when the model has no countries and when the chosen region has none.
    if (passing.isEmpty()) {
        column->addWidget(noNodesNote(QStringLiteral("no-country")));
    } else {
        const std::optional<QString> marked = markedCountry(_model);
        QList<QWidget *> rows;
        for (const Country &country : passing) {
            // The actions capture a copy of the code, since the country belongs to a local list
            // that is gone when rebuild() returns.
            const QString code = country.code;
            auto *row = new CountryRow(country, marked && *marked == code, [this, code] { _model.openCountry(code); });
            tappable([this, code] { detach(_model.chooseCountry(code), QStringLiteral("country")); }, row);
            rows << row;
        }
        column->addWidget(rowsCard(QStringLiteral("country-list"), rows, 0));
    }
    column->addStretch(1);
    setContent(body);
}

} // namespace kestro
