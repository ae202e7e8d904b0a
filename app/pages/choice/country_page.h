// The country page: the nodes of one country for the current tag, with a search field and signal bars;
// a tap chooses the node.
#pragma once

#include "pages/choice/choice_common.h"

#include "core/engine/catalog.h"

#include <QList>
#include <QString>
#include <optional>

class QLineEdit;

namespace kestro {

class AppModel;

// Signal bars 0 to 5 of a node: the measured level (once its probe finished: 0 without a latency, else
// 5 less the thresholds the latency exceeds) and the service's level (bars, else the signal 1/2/3 as
// 1/3/5); the smaller of the two when both are known, else the one known, else 0.
int nodeBars(const Node &node, bool probed, std::optional<double> latency, const QList<double> &steps);
// The same with the catalogue's thresholds.
int nodeBars(const Node &node, bool probed, std::optional<double> latency);

// Whether a node is shown for the search text (trimmed, any letter case; blank shows all).
bool matchesSearch(const Node &node, const QString &search);

class CountryPage : public BandPage {
public:
    explicit CountryPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;
    QLineEdit *searchField() const { return _search; }

private:
    void rebuild();
    QList<Node> countryNodes() const;
    AppModel &_model;
    QLineEdit *_search = nullptr;
    QString _shownKey;
};

} // namespace kestro
