// The regions page: the main exit-location chooser. The current tag, a region filter, automatic choice,
// the countries of the tag (a tap chooses the whole country, "•••" opens its nodes). Opening it starts
// one latency probe of every node, for the signal bars of the country page.
#pragma once

#include "pages/choice/choice_common.h"

#include "model/records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestro {

class AppModel;

// The eight regions in display order (the nodes' continent texts, translated when shown).
const QStringList &regionNames();
// Columns of the region chips for a page width: the larger of 4 and (width - 28) / 90.
int regionColumns(double pageWidth);
// The countries that pass the filter: all without one, else those whose continent equals it exactly.
QList<Country> filterCountries(const QList<Country> &countries, const QString &filter);
// The code of the country row to mark: none while the node setting is "auto"; the chosen country, else
// the country of the chosen node.
std::optional<QString> markedCountry(const AppModel &model);

// The "•••" button of a country row: 64 wide, as high as the row; pressed and hovered grounds.
class MoreButton : public QWidget {
public:
    explicit MoreButton(std::function<void()> onTap, QWidget *parent = nullptr);
    bool pressed() const { return _pressed; }
    bool hovered() const { return _hovered; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::function<void()> _onTap;
    bool _pressed = false;
    bool _hovered = false;
};

class RegionsPage : public BandPage {
public:
    explicit RegionsPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;
    QString filter() const { return _filter; }
    // A tap on a region chip: sets the filter, or clears it when the chip is the filter already.
    void tapRegion(const QString &region);

private:
    void rebuild();
    AppModel &_model;
    QString _filter;
    QString _shownKey;
};

} // namespace kestro
