// The account centre: who is signed in and the membership state, the subscription button, the three
// connection choices, the account menu and the sign-out button. It keeps nothing of its own: every
// refresh reads the model, the settings and the remote configuration again.
#pragma once

#include "pages/page.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestro {

class AppModel;

// Height of every menu row for the body's height and the number of hidden menu rows (0 to 4).
double centerRowHeight(double bodyHeight, int hidden);

class CenterPage : public Page {
public:
    static constexpr int kBodyTop = 134;

    explicit CenterPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;
    // The row height in use.
    double rowHeight() const { return _rowHeight; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();
    AppModel &_model;
    QWidget *_bar = nullptr;
    QWidget *_content = nullptr;
    double _rowHeight = 0;
    QString _shownKey;
};

} // namespace kestro
