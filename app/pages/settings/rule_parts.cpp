/*
 * Holds the editing rules of the two rule lists and the small widgets that show them. Stored text
 * is parsed into one list per tab, edits go to the list of the shown tab, and serialise() turns a
 * list back into text for saving. The list classes know nothing of widgets, so a caller must
 * rebuild its tabs and chips after each edit. The rest draws the tab track and the chips, wraps
 * chips into rows and checks that both texts fit before a save.
 */
#include "pages/settings/rule_parts.h"

#include "core/engine/config.h"
#include "core/storage/settings.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kestro {

TextStyle monoStyle(const QColor &color, double size, int weight)
{
    TextStyle style = textStyle(color, size, {.family = QStringLiteral("Menlo"), .letterSpacing = 0, .weight = weight});
    // Prepending twice reverses the order: Consolas ends up first, DejaVu Sans Mono second, then
    // whatever textStyle() had put there.
    style.fallbacks.prepend(QStringLiteral("DejaVu Sans Mono"));
    style.fallbacks.prepend(QStringLiteral("Consolas"));
    return style;
}

// ---- DomainRules ----

namespace {
// Takes only the valid half of the parse result, so unreadable entries in a stored text are
// dropped silently here, whereas add() refuses them with an error.
QStringList uniqueDomains(const QString &text)
{
    QStringList out;
    for (const QString &d : TunnelConfig::parseDomains(text).second) {
        if (!out.contains(d))
            out << d;
    }
    return out;
}

bool sameEntry(const QString &a, const QString &b)
{
    return a.toLower() == b.toLower();
}
} // namespace

// Marks and error belong to the previous lists and go with them. The shown tab is kept.
void DomainRules::load(const QString &directText, const QString &proxyText)
{
    _directList = uniqueDomains(directText);
    _proxyList = uniqueDomains(proxyText);
    _directMarks.clear();
    _proxyMarks.clear();
    _error.clear();
}

void DomainRules::showTab(bool direct)
{
    _direct = direct;
    _error.clear();
}

// Works in two stages: every check comes before the first change to the list, which is what makes
// an add all or nothing. A blank input returns before the error is touched, so an earlier error
// stays visible.
bool DomainRules::add(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return false;
    const auto [unreadable, valid] = TunnelConfig::parseDomains(text);
    if (!unreadable.isEmpty()) {
        _error = L(QStringLiteral("以下内容无法识别：")) + unreadable.join(QStringLiteral("、"));
        return false;
    }
    // Reached when the text gave neither unreadable nor valid entries, so there is nothing to name
    // in the message.
    if (valid.isEmpty()) {
        _error = L(QStringLiteral("请输入有效的域名"));
        return false;
    }
    QStringList &list = cur();
    // The check also sees domains appended a moment ago, so a repeat within one input is added
    // once. With a.com listed, the input "a.com b.com b.com" appends a single b.com.
    for (const QString &d : valid) {
        if (!list.contains(d))
            list << d;
    }
    _error.clear();
    return true;
}

// A domain is marked only while the shown list holds it. This keeps the marks a subset of the
// list, so their number can be shown as the number of selected domains, and a late tap on a
// removed domain does nothing.
void DomainRules::toggle(const QString &domain)
{
    QSet<QString> &m = marks();
    if (m.contains(domain))
        m.remove(domain);
    else if (current().contains(domain))
        m.insert(domain);
}

void DomainRules::remove(const QString &domain)
{
    cur().removeAll(domain);
    marks().remove(domain);
}

void DomainRules::deleteSelected()
{
    QSet<QString> &m = marks();
    if (m.isEmpty())
        return;
    QStringList &list = cur();
    // The predicate reads the marks by reference, so they may be cleared only after the erase. The
    // remaining domains keep their order.
    list.erase(std::remove_if(list.begin(), list.end(), [&m](const QString &d) { return m.contains(d); }), list.end());
    m.clear();
}

void DomainRules::clear()
{
    cur().clear();
    marks().clear();
}

QString DomainRules::serialise(bool direct) const
{
    return list(direct).join(QLatin1Char('\n'));
}

// ---- AppRules ----

QStringList AppRules::split(const QString &text)
{
    // Static, so the pattern is compiled once. A whole run of separators counts as one cut:
    // "a.exe, b.exe;;c.exe" gives three pieces, and the blank before b.exe goes with the trim.
    static const QRegularExpression separators(QStringLiteral("[\\r\\n,;]+"));
    QStringList out;
    for (const QString &raw : text.split(separators, Qt::SkipEmptyParts)) {
        const QString piece = raw.trimmed();
        // This comparison is case-sensitive, unlike sameEntry(): "A.exe" and "a.exe" in a stored
        // text both stay in the list.
        if (!piece.isEmpty() && !out.contains(piece))
            out << piece;
    }
    return out;
}

void AppRules::load(const QString &directText, const QString &proxyText)
{
    _directList = split(directText);
    _proxyList = split(proxyText);
}

bool AppRules::holds(const QString &entry) const
{
    const QStringList &list = current();
    return std::any_of(list.begin(), list.end(), [&entry](const QString &e) { return sameEntry(e, entry); });
}

// Returns right after the removal, since the indexes behind it have shifted. The entry is appended
// only when the loop found no match.
void AppRules::toggleInstalled(const QString &exe)
{
    QStringList &list = cur();
    for (int i = 0; i < list.size(); ++i) {
        if (sameEntry(list[i], exe)) {
            list.removeAt(i);
            return;
        }
    }
    list << exe;
}

// Removes every spelling of the entry, because split() can let entries through that differ only in
// case.
void AppRules::remove(const QString &entry)
{
    QStringList &list = cur();
    list.erase(std::remove_if(list.begin(), list.end(), [&entry](const QString &e) { return sameEntry(e, entry); }),
               list.end());
}

bool AppRules::addManual(const QString &input)
{
    const QString entry = input.trimmed();
    if (entry.isEmpty())
        return false;
    if (!holds(entry))
        cur() << entry;
    return true;
}

void AppRules::clear()
{
    cur().clear();
}

// The line break is one of the separators split() cuts at, so load() can read this text back.
QString AppRules::serialise(bool direct) const
{
    return list(direct).join(QLatin1Char('\n'));
}

// The first match in the installed list wins. An entry for a program that is not installed shows
// as it was typed.
QString AppRules::displayName(const QString &entry, const QList<InstalledApp> &installed)
{
    for (const InstalledApp &app : installed) {
        if (sameEntry(app.exe, entry))
            return app.name;
    }
    return entry;
}

QList<InstalledApp> AppRules::filter(const QList<InstalledApp> &installed, const QString &search)
{
    const QString needle = search.trimmed().toLower();
    if (needle.isEmpty())
        return installed;
    QList<InstalledApp> out;
    for (const InstalledApp &app : installed) {
        if (app.name.toLower().contains(needle) || app.exe.toLower().contains(needle))
            out << app;
    }
    return out;
}

// ---- tabs ----

namespace {
// The track is as high as one half plus its padding above and below: 34 + 2 * 3 = 40.
constexpr double kTabH = 34;
constexpr int kTrackPad = 3;

class TabHalf : public QWidget {
public:
    TabHalf(const QString &label, bool shown, QWidget *parent) : QWidget(parent), _label(label), _shown(shown)
    {
        setFixedHeight(int(kTabH));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_shown) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x14, 0x1E, 0x3A, 20));
            p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, 1), 9, 9);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(rect()), 9, 9);
        }
        const TextStyle st = textStyle(QColor::fromRgba(_shown ? kAccent : kTextSecondary), 13,
                                       {.weight = _shown ? 600 : 500});
        drawStyledText(p, QRectF(rect()).adjusted(6, 0, -6, 0), _label, st, Qt::AlignCenter);
    }

private:
    QString _label;
    bool _shown;
};
} // namespace

QWidget *ruleTab(const QString &label, bool shown, std::function<void()> onTap, QWidget *parent)
{
    return tappable(std::move(onTap), new TabHalf(label, shown, parent));
}

// The holder is created without a parent, so the caller must put it into a layout or give it one.
QWidget *ruleHolder(const QMargins &margins, QWidget *child)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    return w;
}

QWidget *ruleSaveRow(std::function<void()> onSave)
{
    auto *save = new RyButton(L(QStringLiteral("保存")), std::move(onSave), 44);
    save->setObjectName(QStringLiteral("save"));
    // Room above and below for the button's shadow.
    return ruleHolder({15, 10, 15, 16}, save);
}

StatusSlot *ruleStatusSlot()
{
    return new StatusSlot({.padding = {22, 0, 22, 16}, .size = 12});
}

void showCountedTabs(QWidget *tabsHolder, const char *left, qsizetype leftCount, const char *right, qsizetype rightCount,
                     bool leftShown, std::function<void(bool left)> onSwitch)
{
    const auto title = [](const char *source, qsizetype count) {
        // Only the title is translated and the count is appended afterwards, so the lookup text
        // does not change with the number.
        return L(QString::fromUtf8(source)) + QStringLiteral(" (%1)").arg(count);
    };
    clearLayout(tabsHolder->layout());
    tabsHolder->layout()->addWidget(
        new RuleTabs(title(left, leftCount), title(right, rightCount), leftShown, [tabsHolder, onSwitch](bool l) {
            // Queued, because onSwitch clears this holder and with it the tab whose tap is still
            // being handled. With tabsHolder as the context, the call is dropped if the holder is
            // destroyed first.
            QMetaObject::invokeMethod(tabsHolder, [onSwitch, l] { onSwitch(l); }, Qt::QueuedConnection);
        }));
}

// Both halves share one callback, told apart by its argument: true for the left, false for the
// right. Equal stretch factors keep them the same width whatever their titles.
RuleTabs::RuleTabs(const QString &left, const QString &right, bool leftShown, std::function<void(bool)> onTap,
                   QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rule-tabs"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kTrackPad, kTrackPad, kTrackPad, kTrackPad);
    row->setSpacing(kTrackPad);
    QWidget *l = ruleTab(left, leftShown, [onTap] { onTap(true); }, this);
    l->setObjectName(QStringLiteral("tab-direct"));
    QWidget *r = ruleTab(right, !leftShown, [onTap] { onTap(false); }, this);
    r->setObjectName(QStringLiteral("tab-proxy"));
    row->addWidget(l, 1);
    row->addWidget(r, 1);
    setFixedHeight(int(kTabH) + 2 * kTrackPad);
}

void RuleTabs::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kLine));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

// ---- chips ----

ChipLook markedChip(bool check)
{
    // With check false the chip keeps the marked colours but has no tick, and sizeHint() then
    // reserves no room for one.
    return {QColor(0xFFE6F0FF), QColor::fromRgba(kAccent), 1.5, QColor::fromRgba(kAccent), 600, check};
}

ChipLook plainChip()
{
    return {QColor::fromRgba(kSubPageGround), QColor::fromRgba(kLine), 1, QColor::fromRgba(kTextPrimary), 400, false};
}

namespace {
constexpr int kChipH = 30;
constexpr int kChipPadL = 11;
constexpr int kCheckW = 16;
constexpr int kRemoveW = 24;
constexpr double kChipText = 12.5;
constexpr int kChipMaxW = 330;

// Draws the cross only. The tap handling is attached by RuleChip, which also places it.
class RemoveMark : public QWidget {
public:
    RemoveMark(const QColor &color, QWidget *parent) : QWidget(parent), _color(color)
    {
        setObjectName(QStringLiteral("remove"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        icons::paint(p, QRectF(rect()).adjusted(4, 0, -4, 0), icons::Close, 15, _color);
    }

private:
    QColor _color;
};
} // namespace

RuleChip::RuleChip(const QString &text, const ChipLook &look, std::function<void()> onTap,
                   std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), _text(text), _look(look)
{
    setObjectName(QStringLiteral("chip"));
    setToolTip(text);
    // The border colour tells the two looks apart: a chip with the plain line border gets a muted
    // cross, any other a cross in its text colour.
    _remove = tappable(std::move(onRemove), new RemoveMark(look.border == QColor::fromRgba(kLine)
                                                                 ? QColor::fromRgba(kMuted)
                                                                 : look.text,
                                                             this));
    tappable(std::move(onTap), this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds up the parts paintEvent() lays out and must change together with it. A text 100 wide gives
// 11 + 100 + 2 + 24 + 4 = 141, or 157 with the tick. The text is measured in the weight it is
// drawn in, as a marked chip's 600 can be wider than 400. Long names stop at 330.
QSize RuleChip::sizeHint() const
{
    const double textW = textWidth(_text, monoStyle(_look.text, kChipText, _look.weight));
    const int w = int(std::ceil(kChipPadL + (_look.check ? kCheckW : 0) + textW + 2 + kRemoveW + 4));
    return {std::min(w, kChipMaxW), kChipH};
}

void RuleChip::resizeEvent(QResizeEvent *)
{
    // No layout manages the mark, so it must be moved by hand whenever the chip's width changes.
    _remove->setGeometry(width() - kRemoveW - 4, 0, kRemoveW, height());
}

void RuleChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the outline moves in by half its width. A 1.5 border moves
    // in 0.75 and is not cut off at the widget's edge.
    const double half = _look.borderWidth / 2;
    p.setPen(QPen(_look.border, _look.borderWidth));
    p.setBrush(_look.fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 10, 10);
    double x = kChipPadL;
    if (_look.check) {
        icons::paint(p, QRectF(x - 2, (height() - 15) / 2.0, 15, 15), icons::Check, 15, _look.text);
        x += kCheckW;
    }
    const double right = width() - kRemoveW - 4;
    // The text ends where the mark begins. The lower bound of 0 keeps the rectangle valid when the
    // chip is narrower than its fixed parts.
    drawStyledText(p, QRectF(x, 0, std::max(0.0, right - x), height()), _text,
                   monoStyle(_look.text, kChipText, _look.weight));
}

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing) : QLayout(parent), _h(hSpacing), _v(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items and must free them. Deleting an item leaves its widget alone, which
// belongs to the parent widget.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    _items << item;
}

// Qt walks a layout until it gets a null item, so an index past the end must return null rather
// than fail.
QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

// As wide as the widest single item, which allows for one item per row. The height of the wrapped
// rows comes from heightForWidth() instead.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// One pass serves both measuring and placing, so the reported height matches the rows. With width
// 200 and spacing 8, items 90, 100 and 60 wide and 30 high: the second starts at 98 and ends at
// 198, the third would start at 206 and wraps to y 38, and the result is 68.
int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineH = 0;
    for (QLayoutItem *item : _items) {
        QSize hint = item->sizeHint();
        // An item wider than the area is narrowed to it, and never below 1.
        hint.setWidth(std::min(hint.width(), std::max(1, area.width())));
        // The first test keeps an item at the start of a row from wrapping again and leaving an
        // empty row. QRect::right() is one less than the true edge, hence the + 1.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineH + _v;
            lineH = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _h;
        lineH = std::max(lineH, hint.height());
    }
    const QMargins m = contentsMargins();
    // y started below the top margin, so only the bottom margin is still to be added.
    return y + lineH - rect.y() + m.bottom();
}

bool rulesFit(AppModel &model, const QString &directKey, const QString &direct, const QString &proxyKey,
              const QString &proxy)
{
    // Both lists are tested in one call, since they are saved together.
    if (settingsFit({{directKey, Json(direct.toStdString())}, {proxyKey, Json(proxy.toStdString())}}))
        return true;
    model.setMessage(QString::fromUtf8(kTooManyRulesMessage), true);
    return false;
}

} // namespace kestro
