// The band at the top of the frameless window: the close, minimise and zoom dots at its left, and
// the whole band as the handle that moves the window. It only asks the host; it never touches the
// window itself.
#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

namespace kestro {

class TitleStrip : public QWidget {
    Q_OBJECT
public:
    // Sends one call without argument to the host ("windowDrag", "windowMinimize", "windowClose").
    using HostCall = std::function<void(const QString &method)>;

    static constexpr int kHeight = 29;
    static constexpr int kDot = 12;            // diameter of a window dot
    static constexpr int kFirstDotCentre = 18; // x of the close dot's centre
    static constexpr int kDotPitch = 20;       // between two dots' centres; also a dot's tap width
    static constexpr int kDragSlop = 3;        // movement that turns a press into a drag

    explicit TitleStrip(HostCall host, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return _color; }

    QSize sizeHint() const override { return {400, kHeight}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    enum class Dot { None = -1, Close = 0, Minimize = 1, Zoom = 2 };
    Dot dotAt(const QPoint &pos) const;
    QRect tapRect(Dot dot) const;
    void layoutDots();

    HostCall _host;
    QColor _color;
    QWidget *_dots[3] = {};
    bool _pressed = false;
    bool _dragging = false;
    QPoint _pressPos;
    Dot _pressedDot = Dot::None;
};

} // namespace kestro
