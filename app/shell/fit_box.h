// Shows a widget of a fixed design size scaled uniformly to fit the box, keeping its proportions,
// centred on a white ground. At scale 1 (the host sizes the window to the design size) the widget
// is a plain child; once another scale is needed it is drawn through a scaled graphics view from
// then on. The fit follows the box's size on the next loop turn, when the size has settled.
#pragma once

#include <QSize>
#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;

namespace kestro {

class FitBox : public QWidget {
    Q_OBJECT
public:
    // Takes `content` over; its current size is the design size.
    FitBox(QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    // The scale in use; 1 while the content is a plain child.
    double scale() const { return _scale; }
    QSize sizeHint() const override { return _design; }
    // Fits at once (normally done on the next loop turn after a resize).
    void fit();

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void scheduleFit();
    void plain();
    void scaled(double s);

    QWidget *_content;
    QSize _design;
    double _scale = 1;
    bool _fitQueued = false;
    QGraphicsView *_view = nullptr;
    QGraphicsScene *_scene = nullptr;
    QGraphicsProxyWidget *_proxy = nullptr;
};

} // namespace kestro
