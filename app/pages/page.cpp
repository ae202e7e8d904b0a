/*
 * Holds the rule for scrolling to a new message, and the plain page that stands in for a screen
 * with a title bar, a header gradient and its centred name.
 */
#include "page.h"

#include "model/app_model.h"
#include "ui/text_style.h"
#include "ui/kit.h"
#include "ui/widgets.h"
#include "ui/paint_util.h"

#include <QPainter>

namespace kestro {

void MessageSight::shown(QScrollArea *scroll, QWidget *line, const QString &message)
{
    if (message == _last)
        return;
    // An empty message is remembered too, so the same text brings its line into view again after
    // it was cleared in between.
    _last = message;
    if (!message.isEmpty())
        bringIntoView(scroll, line);
}

PlaceholderPage::PlaceholderPage(AppModel &model, Screen screen, QWidget *parent)
    : Page(parent), _model(model), _screen(screen)
{
    setObjectName(QStringLiteral("placeholder-") + screenName(screen));
    resize(kPageW, kPageH);
    // The way back is asked of the model at the tap, not when the page is built.
    auto *bar = new TopBar(screenText(screen), [this] { _model.goTo(_model.backOf(_screen)); }, this);
    bar->setGeometry(0, 8, kPageW, 36);
}

void PlaceholderPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kSubPageGround));
    QLinearGradient header(0, 0, 0, 52);
    header.setColorAt(0, QColor(0xFF1D5BFF));
    header.setColorAt(1, QColor(0xFF2563EB));
    p.fillRect(QRectF(0, 0, width(), 52), header);
    drawStyledText(p, QRectF(24, 52, width() - 48, height() - 52), screenText(_screen),
                   textStyle(QColor::fromRgba(kTextSecondary), 14), Qt::AlignCenter, 2);
}

} // namespace kestro
