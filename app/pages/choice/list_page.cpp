/*
 * Shows a titled list of options with the selected one marked. ListPage holds a function as its
 * source and calls it on each refresh; the fields it returns give the title, the rows and the
 * actions, and the rows are rebuilt only if the key made from the shown texts differs. OptionRow
 * paints its mark, label, badge and description by hand and passes taps to the selection action.
 * createSheetPage supplies a source that reads the option sheet of a screen and binds its actions
 * to the model.
 */
#include "pages/choice/list_page.h"

#include "core/platform/async.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr int kRowHeight = 60;
constexpr double kRowSide = 16;
constexpr double kMark = 20;
constexpr double kMarkGap = 12;
constexpr double kLabelSize = 14.5;
constexpr double kDescriptionSize = 11.5;
constexpr double kDescriptionGap = 3;
constexpr double kBadgeGap = 8;
constexpr double kBadgeSize = 11;
constexpr double kBadgeHeight = 18;
constexpr double kBadgePad = 7;
constexpr QRgb kBadgeFill = 0xFFE8F0FE;

TextStyle labelStyle(bool selected)
{
    return textStyle(QColor::fromRgba(selected ? kAccent : kTextPrimary), kLabelSize, {.weight = selected ? 600 : 500});
}
TextStyle badgeStyle() { return textStyle(QColor::fromRgba(kAccent), kBadgeSize, {.weight = 600}); }
TextStyle descriptionStyle() { return textStyle(QColor::fromRgba(kTextSecondary), kDescriptionSize); }

// Removes every mark and trims what is left.
QString without(QString text, const QString &mark)
{
    text.remove(mark);
    return text.trimmed();
}
} // namespace

// The first mark found wins. "自动（推荐）" gives the label "自动" and the word for the badge; a text
// without a mark comes back whole with an empty badge, which the row takes as no pill.
LabelBadge recommendationOf(const QString &s)
{
    static const QString fullWidth = QStringLiteral("（推荐）");
    static const QString ascii = QStringLiteral("(推荐)");
    static const QString english = QStringLiteral("(Recommended)");
    if (s.contains(fullWidth))
        return {without(s, fullWidth), L(QStringLiteral("推荐"))};
    if (s.contains(ascii))
        return {without(s, ascii), L(QStringLiteral("推荐"))};
    if (s.contains(english))
        return {without(s, english), QStringLiteral("Recommended")};
    return {s, QString()};
}

// ---- OptionRow ----

OptionRow::OptionRow(const SheetItem &item, bool selected, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _selected(selected), _shown(recommendationOf(L(item.label))),
      _description(item.description.isEmpty() ? QString() : L(item.description))
{
    // The name uses the option's raw value and so stays the same in both languages, whereas the
    // label was translated before its mark was split off.
    setObjectName(QStringLiteral("option-") + item.value);
    setFixedHeight(kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tappable(std::move(onTap), this);
}

void OptionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), _selected ? QColor::fromRgba(kMarkedGround) : QColor(Qt::white));
    paintRadioMark(p, QRectF(kRowSide, (height() - kMark) / 2, kMark, kMark), _selected);

    const double left = kRowSide + kMark + kMarkGap;
    // In a row 300 wide the texts start at 48 and have 236; max keeps a very narrow row from
    // giving a negative width.
    const double width = std::max(0.0, this->width() - left - kRowSide);
    const TextStyle label = labelStyle(_selected);
    const double labelH = std::ceil(label.lineHeight());
    const TextStyle description = descriptionStyle();
    const double descriptionH = _description.isEmpty() ? 0 : std::ceil(description.lineHeight());
    // Label and description are centred as one block: heights 20 and 16 give 20 + 3 + 16 = 39 and
    // a top of 10.5, and a label alone gives a top of 20.
    const double block = labelH + (_description.isEmpty() ? 0 : kDescriptionGap + descriptionH);
    const double top = (height() - block) / 2;

    const TextStyle badge = badgeStyle();
    const double badgeW = _shown.badge.isEmpty() ? 0 : textWidth(_shown.badge, badge) + 2 * kBadgePad;
    // The badge gets its room first and a long label gives way. A badge text 22 wide makes a pill
    // of 36, which with the gap leaves 192 of 236 for the label.
    const double labelRoom = std::max(0.0, width - (badgeW > 0 ? badgeW + kBadgeGap : 0));
    const double labelW = std::min(labelRoom, textWidth(_shown.label, label) + 1);
    drawStyledText(p, QRectF(left, top, labelW, labelH), _shown.label, label);
    if (badgeW > 0) {
        const QRectF pill(left + labelW + kBadgeGap, top + (labelH - kBadgeHeight) / 2, badgeW, kBadgeHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kBadgeFill));
        p.drawRoundedRect(pill, kBadgeHeight / 2, kBadgeHeight / 2);
        drawStyledText(p, pill, _shown.badge, badge, Qt::AlignCenter);
    }
    if (!_description.isEmpty())
        drawStyledText(p, QRectF(left, top + labelH + kDescriptionGap, width, descriptionH), _description, description);
}

// ---- ListPage ----

ListPage::ListPage(std::function<ListFields()> source, QWidget *parent) : BandPage(parent), _source(std::move(source))
{
    setObjectName(QStringLiteral("list-page"));
    // Calls the source at once, so what it captured must be ready before the page is made.
    refresh();
}

QList<OptionRow *> ListPage::rows() const
{
    QList<OptionRow *> out;
    // Searches the column shown now, so rows of an old column awaiting deletion are not returned.
    if (!content())
        return out;
    // The rows carry no meta-object of their own: cast each child.
    for (QWidget *w : content()->findChildren<QWidget *>()) {
        if (auto *row = dynamic_cast<OptionRow *>(w))
            out.append(row);
    }
    return out;
}

void ListPage::refresh()
{
    const ListFields fields = _source();
    // Runs before the key check, so the back action is current even when the rows stay.
    setTitle(fields.title, fields.onBack);
    // Rebuilt only when something shown changed (the model notifies often, e.g. every tick).
    QStringList parts{fields.title, fields.selected, fields.heading.value_or(QStringLiteral("\x01")),
                      fields.note.value_or(QStringLiteral("\x01")), L(QStringLiteral("推荐"))};
    for (const SheetItem &item : fields.items)
        parts << item.value << L(item.label) << L(item.description);
    // In the key a control character stands for an absent heading or note, which so differs from
    // an empty one. The actions are not part of it, so the rows keep the onSelect they were built
    // with until a shown text changes.
    const QString key = parts.join(QChar(0x1F));
    if (key == _shownKey && content())
        return;
    _shownKey = key;
    rebuild(fields);
}

void ListPage::rebuild(const ListFields &fields)
{
    QVBoxLayout *column = nullptr;
    QWidget *body = bandColumn(&column, QMargins(14, 14, 14, 20));

    if (fields.heading) {
        CardStyle style;
        style.radius = 14;
        style.margin = QMargins(0, 0, 0, 0);
        style.padding = QMargins(14, 14, 14, 14);
        auto *card = new Card(style);
        card->setObjectName(QStringLiteral("heading-card"));
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        auto *logo = new Logo;
        logo->setFixedSize(40, 40);
        row->addWidget(logo, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(3);
        LabelOptions headingOptions;
        headingOptions.weight = 600;
        auto *heading = new PlainLabel(*fields.heading, QColor::fromRgba(kTextPrimary), 14.5, headingOptions);
        heading->setObjectName(QStringLiteral("heading"));
        texts->addWidget(heading);
        // Inside the heading card an absent note gives way to a standard text; without a heading
        // no such text appears, and a given note goes below the options instead.
        const QString noteText = fields.note ? *fields.note : L(QStringLiteral("切换后立即应用于当前连接"));
        auto *note = new PlainLabel(noteText, QColor::fromRgba(kTextSecondary), 12);
        note->setObjectName(QStringLiteral("note"));
        texts->addWidget(note);
        row->addLayout(texts, 1);
        card->addLayout(row);
        column->addWidget(card);
        column->addSpacing(12);
    }

    QList<QWidget *> rows;
    for (const SheetItem &item : fields.items) {
        // The handler holds copies, since fields belongs to the caller's refresh and is gone by
        // the time of a tap.
        const auto onSelect = fields.onSelect;
        const QString value = item.value;
        // Also the selected row: the builder decides what a repeated choice does.
        rows << new OptionRow(item, item.value == fields.selected, [onSelect, value] {
            if (onSelect)
                onSelect(value);
        });
    }
    column->addWidget(rowsCard(QStringLiteral("options-card"), rows, 16));

    if (!fields.heading && fields.note) {
        column->addSpacing(10);
        auto *note = new PlainLabel(*fields.note, QColor::fromRgba(kTextSecondary), 12);
        note->setObjectName(QStringLiteral("note"));
        note->setContentsMargins(16, 0, 16, 0);
        column->addWidget(note);
    }
    column->addStretch(1);
    setContent(body);
}

// ---- the three sheets ----

ListPage *createSheetPage(AppModel &model, Screen screen)
{
    // The source keeps this pointer and runs on each refresh, so the model must outlive the page.
    AppModel *m = &model;
    return new ListPage([m, screen] {
        const OptionSheet sheet = optionSheet(screen);
        ListFields fields;
        fields.title = sheet.title;
        fields.selected = sheet.selected;
        // An empty text becomes an absent one, so the page leaves the heading card out rather than
        // showing it blank.
        if (!sheet.heading.isEmpty())
            fields.heading = sheet.heading;
        if (!sheet.note.isEmpty())
            fields.note = sheet.note;
        fields.items = sheet.items;
        switch (screen) {
        case Screen::protocols:
            fields.onSelect = [m](QString value) { detach(m->choose(value), QStringLiteral("proto")); };
            fields.onBack = [m] { m->goTo(m->backOf(Screen::protocols)); };
            break;
        case Screen::exits:
            fields.onSelect = [m](QString) { m->goTo(Screen::main); };
            fields.onBack = [m] { m->goTo(Screen::main); };
            break;
        default:
            fields.onSelect = [m](QString value) { detach(m->chooseMode(value), QStringLiteral("mode")); };
            fields.onBack = [m] { m->goTo(m->backOf(Screen::mode)); };
            break;
        }
        return fields;
    });
}

} // namespace kestro
