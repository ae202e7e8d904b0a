// Small pieces the contact, help, invitation and ticket pages share: their page shell over the page
// frame, white cards with a heading, and the gap under the header.
#pragma once

#include "pages/page.h"
#include "pages/shown_key.h"
#include "ui/kit.h"

#include <QList>
#include <QString>
#include <functional>

namespace kestro {

class PageFrame;

// White cards of these pages: radius 14, thin grey border, 15 from the sides.
CardStyle supportCardStyle(int gapBelow = 10);
// A card heading: dark, 15.5, bold.
PlainLabel *cardHeading(const QString &text);
// The space between the header and the first card.
QWidget *topGap();

// A page made of one page frame whose rows it rebuilds from the model.
class FramedPage : public Page {
public:
    FramedPage(const QString &title, std::function<void()> onBack, QWidget *parent = nullptr);
    PageFrame *frame() const { return _frame; }

protected:
    // Replaces the rows under the top gap.
    void setRows(const QList<QWidget *> &rows);
    // Gives the page a new title: a new frame takes over the rows (they keep their content).
    void retitle(const QString &title);
    // Whether the rows show other values than key's: only then are they rebuilt.
    bool rowsChanged(const ShownKey &key) { return _rowsShown.changed(key); }
    // After the rows were rebuilt: the line of a new message is brought into sight.
    void revealMessage(QWidget *line, const QString &message);

private:
    std::function<void()> _onBack;
    PageFrame *_frame;
    ShownState _rowsShown;
    MessageSight _message;
};

} // namespace kestro
