// What the choice pages (option lists, tags, regions, country) share: the blue band with the title bar
// over the grey ground and a scrolling column below it that the page rebuilds from the model, and the
// tappable choice card with its "current" pill.
#pragma once

#include "pages/page.h"
#include "ui/kit.h"

#include <QScrollArea>
#include <QString>
#include <functional>

namespace kestro {

class TopBar;

// Page chrome: ground 0xFFF5F7FB, a blue band of bandHeight at the top (a left-to-right gradient) holding
// the title bar, and a scrolling column from the band's foot to the bottom.
class BandPage : public Page {
public:
    static constexpr int kBandHeight = 47;

    TopBar *topBar() const { return _topBar; }
    QScrollArea *scrollArea() const { return _scroll; }
    // The column shown now.
    QWidget *content() const { return _scroll->widget(); }

protected:
    explicit BandPage(QWidget *parent = nullptr);

    // Sets the title bar; it is made anew only when the title changes.
    void setTitle(const QString &title, std::function<void()> onBack);
    // Shows a new column in place of the old one, keeping the scroll position. The old column goes
    // after the event being handled (a tap on it may be what rebuilt the page).
    void setContent(QWidget *column);
    // Moves the top of the scrolling column (room for a fixed piece under the band).
    void setScrollTop(int top);

    void paintEvent(QPaintEvent *) override;

private:
    TopBar *_topBar = nullptr;
    QString _title;
    std::function<void()> _onBack;
    QScrollArea *_scroll = nullptr;
};

// A white column widget for a BandPage with the page's side and top insets.
QWidget *bandColumn(QVBoxLayout **layout, const QMargins &margins);

// The text of the pill of the current choice: "Active" in English, else "当前".
QString currentPillText();

struct ChoiceCardParts {
    QWidget *leading = nullptr; // left of the texts
    QString title;              // shown as given
    QString subtitle;           // shown as given
    bool selected = false;
    std::function<void()> onTap;
};
// A white card (radius 16) with the leading piece, title and subtitle, the "current" pill and the blue
// 1.5 border when selected, else a grey border 1 wide; the whole card is tappable.
Card *choiceCard(const ChoiceCardParts &parts);

// A card of rows clipped to its rounded shape (white, radius 14, thin grey border, no padding).
Card *rowsCard(const QMargins &margin = {});
// A rows card named objectName holding rows with a thin grey line between each two (indented by
// dividerIndent at the left).
Card *rowsCard(const QString &objectName, const QList<QWidget *> &rows, int dividerIndent);

// The 38 square light-blue lead of a choice card, with an optional icon glyph in accent blue.
class LeadSquare : public IconTile {
public:
    explicit LeadSquare(char16_t glyph = 0, QWidget *parent = nullptr);
};

// The centred grey note of a list that has nothing to show: "暂无支持该标签的节点".
PlainLabel *noNodesNote(const QString &objectName);

// Joins what a page shows into a key; true (and the key kept) when it differs from the shown one.
bool keyChanged(const QStringList &parts, QString &shownKey);

// Blue band colours (left / top and right / bottom).
inline constexpr QRgb kBandFrom = 0xFF1D5BFF;
inline constexpr QRgb kBandTo = 0xFF2563EB;
// Ground of a marked row.
inline constexpr QRgb kMarkedGround = 0xFFEEF5FF;

} // namespace kestro
