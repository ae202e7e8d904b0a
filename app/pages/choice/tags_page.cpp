/*
 * Shows the tags screen: a card for no particular tag, then tiles for the others under category
 * headings. refresh() compares a key of the saved tag, the language and the tag list with the one
 * last shown, and has rebuild() create the column anew only when it differs. A tap goes to the
 * model's pickTag() and changes nothing in the page directly; a new selection is drawn by a later
 * refresh(), once the saved setting has changed.
 */
#include "pages/choice/tags_page.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr int kSide = 14;
constexpr int kTileGap = 10;
constexpr int kTileHeight = 88;
constexpr double kTileIcon = 44;

// Only the id is filled in; the tag serves to give TagTile its picture and is not one of the
// model's tags.
Tag nativeTag()
{
    Tag t;
    t.id = QStringLiteral("native_ip");
    return t;
}

void paintTileCard(bool selected, QPainter &p, const QRectF &box, double radius)
{
    // A pen is centred on its path, so the box is inset by half the pen width to keep the whole
    // stroke inside. The radius shrinks by the same half: a selected card of radius 14 has a 1.5
    // pen and a path radius of 13.25, and its outer edge still curves at 14.
    const double bw = selected ? 1.5 : 1;
    p.setPen(QPen(selected ? QColor::fromRgba(kAccent) : QColor::fromRgba(kLine), bw));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), radius - bw / 2, radius - bw / 2);
}

// The earth picture in its light blue square.
QWidget *earthLead()
{
    auto *lead = new LeadSquare;
    auto *tile = new TagTile(nativeTag(), 26, lead);
    tile->setGeometry(6, 6, 26, 26);
    return lead;
}

// One tag: its tile and its translated name under it.
class TagCell : public QWidget {
public:
    TagCell(const Tag &tag, bool selected, QSize size) : _name(L(tag.name)), _selected(selected)
    {
        setObjectName(QStringLiteral("tag-") + tag.id);
        setProperty("selected", selected);
        setFixedSize(size);
        auto *tile = new TagTile(tag, kTileIcon, this);
        // The tile lets the mouse through, so that a tap on the picture counts as a tap on the
        // cell.
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        tile->setGeometry(int((size.width() - kTileIcon) / 2), 8, int(kTileIcon), int(kTileIcon));
    }
    bool selected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintTileCard(_selected, p, QRectF(rect()), 14);
        const TextStyle st = textStyle(QColor::fromRgba(kTextPrimary), 12, {.weight = 500});
        // The name begins 3 below the tile, at 8 + 44 + 3 = 55. In a cell 88 high it has 31 left,
        // which ends 2 above the bottom edge.
        drawStyledText(p, QRectF(6, 8 + kTileIcon + 3, width() - 12, height() - 8 - kTileIcon - 5), _name, st,
                       Qt::AlignHCenter | Qt::AlignTop, 2);
    }

private:
    QString _name;
    bool _selected;
};

QWidget *groupHeading(const QString &text)
{
    LabelOptions o;
    o.weight = 600;
    o.wrap = false;
    auto *label = new PlainLabel(text, QColor::fromRgba(kTextSecondary), 13, o);
    label->setObjectName(QStringLiteral("group-heading"));
    label->setContentsMargins(4, 16, 4, 10);
    return label;
}
} // namespace

// Named groups keep the order in which their categories first appear, and tags keep their order
// within a group. Tags with a blank category are collected in one last group with an empty name.
// For the categories "A", "", " A ", "B" the result is "A" with two tags, "B" with one, then the
// unnamed group with one.
QList<TagGroup> groupTags(const QList<Tag> &tags)
{
    QList<TagGroup> named;
    QList<Tag> unnamed;
    for (const Tag &t : tags) {
        // Trimming makes categories that differ only in outer spaces one group; the tag's own
        // field is left unchanged.
        const QString category = t.category.trimmed();
        if (category.isEmpty()) {
            unnamed.append(t);
            continue;
        }
        auto it = std::find_if(named.begin(), named.end(), [&](const TagGroup &g) { return g.first == category; });
        if (it == named.end())
            named.append({category, {t}});
        else
            it->second.append(t);
    }
    if (!unnamed.isEmpty())
        named.append({QString(), unnamed});
    return named;
}

int tagColumns(double pageWidth)
{
    // The 28 is the two side margins: 520 gives 492 / 120, so 4 columns, while 320 would give 2
    // and is raised to 3.
    return std::max(3, int((pageWidth - 28) / 120));
}

TagsPage::TagsPage(AppModel &model, QWidget *parent) : BandPage(parent), _model(model)
{
    setObjectName(QStringLiteral("tags-page"));
    refresh();
}

void TagsPage::refresh()
{
    setTitle(L(QStringLiteral("标签")), [this] { _model.goTo(_model.backOf(Screen::tags)); });
    // The key has to cover whatever rebuild() draws. The language belongs to it because names and
    // headings are translated during the build.
    QStringList parts{setting(QStringLiteral("tag"), ""), setting(QStringLiteral("lang"), "zh")};
    for (const Tag &t : _model.tags)
        parts << t.id << t.name << t.category << t.color << QString::number(t.icon.size());
    if (keyChanged(parts, _shownKey))
        rebuild();
}

void TagsPage::rebuild()
{
    const QString saved = setting(QStringLiteral("tag"), "");
    QVBoxLayout *column = nullptr;
    QWidget *body = bandColumn(&column, QMargins(kSide, kSide, kSide, 20));

    ChoiceCardParts native;
    native.leading = earthLead();
    native.title = L(QStringLiteral("原生IP"));
    native.subtitle = isEnglish() ? QStringLiteral("All available regions") : QStringLiteral("不限应用 · 查看全部可用地区");
    // This card counts as selected when normTag() reduces the saved value to nothing, while the
    // tiles below compare their id with the saved value itself.
    native.selected = AppModel::normTag(saved).isEmpty();
    native.onTap = [this] { detach(_model.pickTag(QString()), QStringLiteral("tag")); };
    Card *card = choiceCard(native);
    card->setObjectName(QStringLiteral("native-ip"));
    card->setProperty("selected", native.selected);
    column->addWidget(card);

    QList<Tag> shown;
    for (const Tag &t : _model.tags) {
        // The card above already stands for this id, so it gets no tile of its own.
        if (t.id != QLatin1String("native_ip"))
            shown.append(t);
    }
    const int columns = tagColumns(kPageW);
    const int tileWidth = int((kPageW - 2 * kSide - (columns - 1) * kTileGap) / double(columns));
    for (const TagGroup &group : groupTags(shown)) {
        // A category name is translated like other texts; the unnamed group gets a general heading
        // instead.
        const QString heading = !group.first.isEmpty()
            ? L(group.first)
            : (isEnglish() ? QStringLiteral("Filter by app / platform") : QStringLiteral("按应用 / 平台筛选"));
        column->addWidget(groupHeading(heading));
        auto *grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(kTileGap);
        grid->setVerticalSpacing(kTileGap);
        grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (qsizetype i = 0; i < group.second.size(); ++i) {
            const Tag &tag = group.second[i];
            // The test for an empty setting keeps a tag without an id from being marked when
            // nothing is saved.
            auto *cell = new TagCell(tag, !saved.isEmpty() && tag.id == saved, QSize(tileWidth, kTileHeight));
            // The id is copied for the action, because the groups exist only while this loop runs.
            const QString id = tag.id;
            tappable([this, id] { detach(_model.pickTag(id), QStringLiteral("tag")); }, cell);
            grid->addWidget(cell, int(i / columns), int(i % columns));
        }
        column->addLayout(grid);
        column->addSpacing(10);
    }
    column->addStretch(1);
    setContent(body);
}

} // namespace kestro
