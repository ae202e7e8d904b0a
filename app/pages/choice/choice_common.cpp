/*
 * Builds the frame the choice pages stand in and the white cards they fill it with. BandPage
 * paints the ground and the band itself, while the title bar and the scroll area lie on top as
 * child widgets. A page calls setTitle, builds a column with bandColumn and hands it to
 * setContent, which gives it to the scroll area. keyChanged lets a page skip that rebuild when
 * nothing it shows has changed, so frequent refreshes stay cheap.
 */
#include "pages/choice/choice_common.h"

#include "i18n/i18n.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestro {

BandPage::BandPage(QWidget *parent) : Page(parent)
{
    resize(kPageW, kPageH);
    _scroll = groundScrollArea(this);
    _scroll->setGeometry(0, kBandHeight, kPageW, kPageH - kBandHeight);
    _scroll->setWidget(new QWidget);
}

void BandPage::setTitle(const QString &title, std::function<void()> onBack)
{
    // Stored before the title is compared, so a call with the same title still replaces the back
    // action while the bar stays.
    _onBack = std::move(onBack);
    if (_topBar && title == _title)
        return;
    _title = title;
    if (_topBar) {
        // Hidden at once but deleted later, because the tap being handled may come from this very
        // bar.
        _topBar->hide();
        _topBar->deleteLater();
    }
    // The bar calls the page's current back action.
    _topBar = new TopBar(title, [this] {
        // Works on a copy, since the action may lead to setTitle and overwrite _onBack while it is
        // still running.
        if (const auto back = _onBack)
            back();
    }, this);
    _topBar->setGeometry(0, 0, kPageW, kBandHeight);
    _topBar->show();
}

void BandPage::setContent(QWidget *column)
{
    // Read first, because taking the widget out can change the scroll range and with it the value.
    const int at = _scroll->verticalScrollBar()->value();
    if (QWidget *old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _scroll->setWidget(column);
    column->show();
    if (column->layout())
        column->layout()->activate();
    // The scroll bar clamps the value to its range, so a column now shorter ends up at its own
    // foot.
    _scroll->verticalScrollBar()->setValue(at);
}

void BandPage::setScrollTop(int top)
{
    _scroll->setGeometry(0, top, kPageW, kPageH - top);
}

void BandPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kSubPageGround));
    QLinearGradient band(0, 0, kPageW, 0);
    band.setColorAt(0, QColor::fromRgba(kBandFrom));
    band.setColorAt(1, QColor::fromRgba(kBandTo));
    p.fillRect(QRect(0, 0, kPageW, kBandHeight), band);
}

QWidget *bandColumn(QVBoxLayout **layout, const QMargins &margins)
{
    auto *column = new QWidget;
    column->setAutoFillBackground(false);
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(margins);
    l->setSpacing(0);
    *layout = l;
    // Has no parent yet: the caller owns it until setContent passes it to the scroll area.
    return column;
}

QString currentPillText()
{
    return isEnglish() ? QStringLiteral("Active") : QStringLiteral("当前");
}

Card *choiceCard(const ChoiceCardParts &parts)
{
    CardStyle style;
    style.radius = 16;
    style.margin = QMargins(0, 0, 0, 0);
    style.padding = QMargins(14, 12, 14, 12);
    if (parts.selected) {
        style.border = QColor::fromRgba(kAccent);
        style.borderWidth = 1.5;
    }
    auto *card = new Card(style);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    if (parts.leading)
        row->addWidget(parts.leading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    LabelOptions titleOptions;
    titleOptions.weight = 600;
    titleOptions.wrap = false;
    auto *title = new PlainLabel(parts.title, QColor::fromRgba(kTextPrimary), 15, titleOptions);
    title->setObjectName(QStringLiteral("card-title"));
    texts->addWidget(title);
    LabelOptions subOptions;
    subOptions.maxLines = 2;
    auto *subtitle = new PlainLabel(parts.subtitle, QColor::fromRgba(kTextSecondary), 12, subOptions);
    subtitle->setObjectName(QStringLiteral("card-subtitle"));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    if (parts.selected) {
        auto *pill = new StatusPill(currentPillText(), QColor::fromRgba(kAccent));
        pill->setObjectName(QStringLiteral("current-pill"));
        pill->setFixedSize(pill->sizeHint());
        row->addWidget(pill, 0, Qt::AlignVCenter);
    }
    card->addLayout(row);
    tappable(parts.onTap, card);
    return card;
}

Card *rowsCard(const QMargins &margin)
{
    CardStyle style;
    style.radius = 14;
    style.margin = margin;
    // The rows sit inside the border.
    style.padding = QMargins(1, 1, 1, 1);
    style.clip = true;
    return new Card(style);
}

Card *rowsCard(const QString &objectName, const QList<QWidget *> &rows, int dividerIndent)
{
    Card *card = rowsCard();
    card->setObjectName(objectName);
    // The divider goes before each row but the first, so three rows get two dividers and an empty
    // list gives an empty card.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            card->add(new Divider1(QColor::fromRgba(kLine), dividerIndent));
        card->add(rows[i]);
    }
    return card;
}

LeadSquare::LeadSquare(char16_t glyph, QWidget *parent)
    : IconTile(glyph, {.size = 38, .radius = 10, .fill = QColor::fromRgba(0xFFEAF1FF), .glyphSize = 22}, parent)
{
}

PlainLabel *noNodesNote(const QString &objectName)
{
    LabelOptions o;
    o.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    auto *empty = new PlainLabel(L(QStringLiteral("暂无支持该标签的节点")), QColor::fromRgba(kTextSecondary), 13, o);
    empty->setObjectName(objectName);
    empty->setContentsMargins(0, 20, 0, 0);
    return empty;
}

bool keyChanged(const QStringList &parts, QString &shownKey)
{
    // The separator keeps the borders between parts, so "ab", "c" and "a", "bc" give different
    // keys. An empty key equals a fresh shownKey and would count as unchanged.
    const QString key = parts.join(QChar(0x1F));
    if (key == shownKey)
        return false;
    shownKey = key;
    return true;
}

} // namespace kestro
