// The single-choice option page: a title bar, an optional heading card, a card of option rows with one
// marked as selected, and an optional note. It knows nothing of what it chooses: its builder hands it the
// texts, the options, the selected value and the two actions, and decides what a tap does.
#pragma once

#include "pages/choice/choice_common.h"
#include "pages/choice/option_sheets.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kestro {

class AppModel;
enum class Screen;

struct ListFields {
    QString title;                  // shown as given
    QString selected;               // value of the option marked as selected
    std::optional<QString> heading; // a heading card above the options
    std::optional<QString> note;    // in the heading card, else under the options
    QList<SheetItem> items;         // labels and descriptions are translated by the page
    std::function<void(QString)> onSelect;
    std::function<void()> onBack;
};

// The label shown for an option and its recommendation badge ("" for none), from the translated label.
struct LabelBadge {
    QString label;
    QString badge;
    bool operator==(const LabelBadge &) const = default;
};
LabelBadge recommendationOf(const QString &translatedLabel);

// One option: 60 high, the radio mark, the label line with its badge and the description.
class OptionRow : public QWidget {
public:
    OptionRow(const SheetItem &item, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);
    bool selected() const { return _selected; }
    const LabelBadge &shown() const { return _shown; }
    QString description() const { return _description; } // translated

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool _selected;
    LabelBadge _shown;
    QString _description;
};

class ListPage : public BandPage {
public:
    // source gives the page's fields; it is read again at every refresh.
    explicit ListPage(std::function<ListFields()> source, QWidget *parent = nullptr);
    void refresh() override;
    QList<OptionRow *> rows() const;

private:
    void rebuild(const ListFields &fields);
    std::function<ListFields()> _source;
    QString _shownKey;
};

// The connection-method, exit-location and split-mode sheets over the model.
ListPage *createSheetPage(AppModel &model, Screen screen);

} // namespace kestro
