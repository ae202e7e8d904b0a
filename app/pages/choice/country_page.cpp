/*
 * Shows the nodes of one country as tappable rows under a search field that stays in place.
 * refresh takes the tag's nodes of that country, computes their bars and joins it all into a key;
 * a new key leads to rebuild, which filters by the search text and lays out fresh rows. Typing in
 * the field runs the same refresh. A tap on a row passes the node's id to the model, and the mark
 * moves when refresh next finds the node setting changed.
 */
#include "pages/choice/country_page.h"

#include "core/platform/async.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr int kSide = 14;
constexpr int kSearchTop = BandPage::kBandHeight + 12;
constexpr int kSearchHeight = 40;
// 47 + 12 + 40 + 2 = 101: the list starts 2 below the search box, and the column adds its own top
// inset of 10.
constexpr int kListTop = kSearchTop + kSearchHeight + 2;
constexpr int kRowHeight = 54;
constexpr double kBadge = 28;

// The rounded white box around the search field.
class SearchBox : public QWidget {
public:
    SearchBox()
    {
        setObjectName(QStringLiteral("search-box"));
        setFixedHeight(kSearchHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        icons::paint(p, QRectF(12, (height() - 19) / 2.0, 19, 19), icons::Search, 19, QColor::fromRgba(kMuted));
    }
};

// A node: badge, name and signal bars.
class NodeRow : public QWidget {
public:
    NodeRow(const Node &node, bool marked, int level) : _name(L(node.name)), _marked(marked), _level(level)
    {
        setObjectName(QStringLiteral("node-") + node.id);
        setProperty("marked", marked);
        setProperty("bars", level);
        setFixedHeight(kRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *badge = new NodeBadge(node.code, kBadge, this);
        // The badge and the bars let mouse events through, so a press on them reaches the row,
        // which carries the tap.
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setGeometry(14, int((kRowHeight - kBadge) / 2), int(kBadge), int(kBadge));
        _bars = new SignalBars(level, node.hot, this);
        _bars->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void resizeEvent(QResizeEvent *) override { _bars->setGeometry(width() - 16 - 28, (height() - 16) / 2, 28, 16); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_marked)
            p.fillRect(rect(), QColor::fromRgba(kMarkedGround));
        // In a row 300 wide the name runs from 54 to 244 and the bars from 256 to 284; these
        // offsets must match the geometry set for the badge and the bars.
        const double left = 14 + kBadge + 12;
        const double right = width() - 16 - 28 - 12;
        const TextStyle st = _marked ? textStyle(QColor::fromRgba(kAccent), 14.5, {.weight = 600})
                                     : textStyle(QColor::fromRgba(kTextPrimary), 14.5, {.weight = 500});
        drawStyledText(p, QRectF(left, 0, std::max(0.0, right - left), height()), _name, st);
    }

private:
    QString _name;
    bool _marked;
    int _level;
    SignalBars *_bars = nullptr;
};
} // namespace

int nodeBars(const Node &node, bool probed, std::optional<double> latency, const QList<double> &steps)
{
    std::optional<int> measured;
    if (probed) {
        if (!latency) {
            // A finished probe without a latency gives 0, and as a service level is at least 1,
            // the smaller of the two is then 0 as well.
            measured = 0;
        } else {
            int exceeded = 0;
            // Only a latency above a step costs a bar: with steps 50, 100 and 200, a latency of
            // 100 exceeds one step and gives 4. More than five steps could take the level below 0.
            for (double step : steps)
                exceeded += *latency > step ? 1 : 0;
            measured = 5 - exceeded;
        }
    }
    std::optional<int> service;
    // A bars value below 1 counts as missing, so the signal decides; a signal other than 1, 2 or 3
    // leaves the service level unknown.
    if (node.bars && *node.bars >= 1) {
        service = *node.bars;
    } else if (node.signal) {
        switch (*node.signal) {
        case 1:
            service = 1;
            break;
        case 2:
            service = 3;
            break;
        case 3:
            service = 5;
            break;
        default:
            break;
        }
    }
    if (measured && service)
        return std::min(*measured, *service);
    return measured.value_or(service.value_or(0));
}

int nodeBars(const Node &node, bool probed, std::optional<double> latency)
{
    return nodeBars(node, probed, latency, Catalog::rttSteps());
}

bool matchesSearch(const Node &node, const QString &search)
{
    const QString query = search.trimmed().toLower();
    if (query.isEmpty())
        return true;
    // Looks in the stored and in the translated name, so a query in either language finds the
    // node.
    return node.name.toLower().contains(query) || L(node.name).toLower().contains(query);
}

CountryPage::CountryPage(AppModel &model, QWidget *parent) : BandPage(parent), _model(model)
{
    setObjectName(QStringLiteral("country-page"));
    auto *box = new SearchBox;
    // The box belongs to the page and not to the column, so rebuilding the list while the user
    // types keeps the field and its cursor.
    box->setParent(this);
    box->setGeometry(kSide, kSearchTop, kPageW - 2 * kSide, kSearchHeight);
    _search = new QLineEdit(box);
    _search->setObjectName(QStringLiteral("node-search"));
    _search->setFrame(false);
    _search->setAttribute(Qt::WA_MacShowFocusRect, false);
    _search->setPlaceholderText(L(QStringLiteral("请输入关键字进行搜索")));
    textStyle(QColor::fromRgba(kTextPrimary), 14).applyTo(_search);
    QPalette palette = _search->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(kMuted));
    _search->setPalette(palette);
    _search->setGeometry(12 + 19 + 8, 1, box->width() - (12 + 19 + 8) - 12, kSearchHeight - 2);
    // Every change of the text shows the matching nodes at once.
    QObject::connect(_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    setScrollTop(kListTop);
    refresh();
}

QList<Node> CountryPage::countryNodes() const
{
    QList<Node> out;
    for (const Node &n : _model.tagNodes()) {
        // shownCountry is compared as it stands and must therefore hold the code in upper case.
        if (n.code.toUpper() == _model.shownCountry)
            out.append(n);
    }
    return out;
}

void CountryPage::refresh()
{
    const QList<Node> nodes = countryNodes();
    const QString title = nodes.isEmpty() ? _model.shownCountry : L(nodes.first().country);
    setTitle(title, [this] { _model.goTo(Screen::regions); });
    // The language is part of the key because the node names enter it untranslated while the rows
    // show them translated.
    QStringList parts{_search->text(), setting(QStringLiteral("node"), "auto"), setting(QStringLiteral("lang"), "zh")};
    for (const Node &n : nodes) {
        // The key holds the bars and not the latency, so a new measurement that gives the same
        // number of bars causes no rebuild.
        const auto ms = _model.latency.constFind(n.id);
        parts << n.id << n.name << n.code
              << QString::number(nodeBars(n, _model.probed.contains(n.id),
                                          ms == _model.latency.constEnd() ? std::nullopt : std::optional<double>(*ms)))
              << (n.hot ? QStringLiteral("h") : QString());
    }
    if (keyChanged(parts, _shownKey))
        rebuild();
}

void CountryPage::rebuild()
{
    QVBoxLayout *column = nullptr;
    QWidget *body = bandColumn(&column, QMargins(kSide, 10, kSide, 20));
    const QString search = _search->text();
    const QString chosen = setting(QStringLiteral("node"), "auto");
    const QList<double> steps = Catalog::rttSteps();
    QList<Node> shown;
    for (const Node &n : countryNodes()) {
        if (matchesSearch(n, search))
            shown.append(n);
    }
    if (shown.isEmpty()) {
        column->addWidget(noNodesNote(QStringLiteral("no-node")));
    } else {
        QList<QWidget *> rows;
        for (const Node &n : shown) {
            const auto ms = _model.latency.constFind(n.id);
            const std::optional<double> latency = ms == _model.latency.constEnd() ? std::nullopt : std::optional<double>(*ms);
            auto *row = new NodeRow(n, n.id == chosen, nodeBars(n, _model.probed.contains(n.id), latency, steps));
            // Copied into the tap handler, since the list of nodes is gone when this method
            // returns.
            const QString id = n.id;
            tappable([this, id] { detach(_model.chooseNode(id), QStringLiteral("node")); }, row);
            rows << row;
        }
        column->addWidget(rowsCard(QStringLiteral("node-list"), rows, 14));
    }
    column->addStretch(1);
    setContent(body);
}

} // namespace kestro
