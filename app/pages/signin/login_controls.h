// The sign-in screen's own small controls: the link text, the three-way segment bar, the back link
// row, the consent box, and the pictures and opacity of the step transitions.
#pragma once

#include "ui/animation.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>

namespace kestro {

// A text that acts like a link: a tap runs the action unless it is inactive (then it is dimmed).
class TextLink : public QWidget {
public:
    TextLink(const QString &text, const QColor &color, double size, std::function<void()> onTap, int weight = 500,
             QWidget *parent = nullptr)
        : QWidget(parent), _text(text), _style(textStyle(color, size, {.weight = weight})), _onTap(std::move(onTap))
    {
        setFixedSize(int(std::ceil(textWidth(_text, _style))) + 2, int(std::ceil(_style.lineHeight())) + 4);
        setActive(true);
    }
    void setActive(bool active)
    {
        _active = active;
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    bool active() const { return _active; }
    QString text() const { return _text; }
    QSize sizeHint() const override { return size(); }
    void tap()
    {
        if (_active && _onTap)
            _onTap();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(_active ? 1.0 : 0.45);
        drawStyledText(p, rect(), _text, _style, Qt::AlignCenter);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }

private:
    QString _text;
    TextStyle _style;
    std::function<void()> _onTap;
    bool _active = true;
};

// The three-way segment bar of steps 0, 3 and 5. It stays while the page moves between these steps:
// the white pill slides under the new label (220 ms) while the labels change their look (180 ms).
class AuthSegmentBar : public QWidget {
public:
    static constexpr int kSlideMs = 220;
    static constexpr int kLabelMs = 180;

    AuthSegmentBar(int index, QStringList labels, std::function<void(int)> onChange, QWidget *parent = nullptr)
        : QWidget(parent), _index(index), _from(index), _labels(std::move(labels)), _onChange(std::move(onChange)),
          _pill(index, this), _labelChange(1, this)
    {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setDisabled(bool disabled)
    {
        _disabled = disabled;
        setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }
    bool disabled() const { return _disabled; }
    int index() const { return _index; }
    // Where the pill stands (the index of the label it is under, in between while it slides) and how
    // far the labels' change of look has gone (0 to 1).
    double pillPosition() const { return _pill.value(); }
    double labelChange() const { return _labelChange.value(); }
    // Selects label i, sliding the pill there (the page's step changed).
    void setIndex(int i)
    {
        if (i == _index || i < 0 || i >= _labels.size())
            return;
        _from = _index;
        _index = i;
        _pill.animateTo(i, kSlideMs, Easing::EaseOutCubic);
        _labelChange.set(0);
        _labelChange.animateTo(1, kLabelMs, Easing::EaseOutCubic);
    }
    // A tap on label i.
    void tapIndex(int i)
    {
        if (_disabled || i == _index || i < 0 || i >= _labels.size())
            return;
        setIndex(i);
        if (_onChange)
            _onChange(i);
    }
    QRectF labelRect(int i) const
    {
        const QRectF track = rect().adjusted(3, 3, -3, -3);
        const double w = track.width() / _labels.size();
        return QRectF(track.left() + i * w, track.top(), w, track.height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(QColor::fromRgba(kSubPageGround));
        p.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
        const QRectF first = labelRect(0);
        const QRectF pill(first.left() + _pill.value() * first.width(), first.top(), first.width(), first.height());
        drawShadow(p, pill, pill.height() / 2, {QColor(15, 23, 42, 20), 1, 4});
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        if (_disabled)
            p.setOpacity(0.6);
        const double t = _labelChange.value();
        for (int i = 0; i < _labels.size(); ++i) {
            // How selected the label looks: the new one comes on while the old one goes off.
            const double on = i == _index ? (_from == _index ? 1.0 : t) : (i == _from ? 1 - t : 0.0);
            const QColor off = QColor::fromRgba(kTextSecondary), accent = QColor::fromRgba(kAccent);
            const QColor colour = QColor::fromRgbF(off.redF() + (accent.redF() - off.redF()) * on,
                                                   off.greenF() + (accent.greenF() - off.greenF()) * on,
                                                   off.blueF() + (accent.blueF() - off.blueF()) * on);
            TextStyle style = textStyle(colour, 13, {.weight = on >= 0.5 ? 700 : 500});
            const QRectF box = labelRect(i).adjusted(4, 0, -4, 0);
            const double w = textWidth(_labels[i], style);
            if (w > box.width())
                style.size = std::max(8.0, style.size * box.width() / w); // scaled down to fit one line
            drawStyledText(p, box, _labels[i], style, Qt::AlignCenter);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        for (int i = 0; i < _labels.size(); ++i) {
            if (labelRect(i).contains(event->position()))
                tapIndex(i);
        }
    }

private:
    int _index;
    int _from; // the label selected before the last change
    QStringList _labels;
    std::function<void(int)> _onChange;
    AnimatedValue _pill;
    AnimatedValue _labelChange;
    bool _disabled = false;
};

// The back link of steps 1, 2 and 4 with the step's title at the right.
class BackLinkRow : public QWidget {
public:
    BackLinkRow(const QString &text, const QString &title, std::function<void()> onBack, QWidget *parent = nullptr)
        : QWidget(parent), _text(text), _title(title), _onBack(std::move(onBack))
    {
        setFixedHeight(32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setActive(bool active)
    {
        _active = active;
        update();
    }
    bool active() const { return _active; }
    QString text() const { return _text; }
    void tap()
    {
        if (_active && _onBack)
            _onBack();
    }
    QRectF linkRect() const
    {
        return QRectF(0, 0, 22 + textWidth(_text, linkStyle()), height());
    }

protected:
    static TextStyle linkStyle() { return textStyle(QColor::fromRgba(kAccent), 14, {.weight = 600}); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(_active ? 1.0 : 0.45);
        icons::paint(p, QRectF(-4, 0, 24, height()), icons::ChevronLeft, 22, QColor::fromRgba(kAccent));
        drawStyledText(p, QRectF(20, 0, width() / 2.0, height()), _text, linkStyle(), Qt::AlignLeft | Qt::AlignVCenter);
        p.setOpacity(1.0);
        drawStyledText(p, QRectF(width() / 2.0, 0, width() / 2.0, height()), _title,
                       textStyle(QColor::fromRgba(kTextSecondary), 14, {.weight = 600}), Qt::AlignRight | Qt::AlignVCenter);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        setCursor(_active && linkRect().contains(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && linkRect().contains(event->position()))
            tap();
    }

private:
    QString _text;
    QString _title;
    std::function<void()> _onBack;
    bool _active = true;
};

// The consent box: ticked and blue, or an empty grey box.
class CheckBox : public QWidget {
public:
    CheckBox(bool checked, std::function<void()> onFlip, QWidget *parent = nullptr)
        : QWidget(parent), _checked(checked), _onFlip(std::move(onFlip))
    {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }
    void setChecked(bool checked)
    {
        _checked = checked;
        update();
    }
    void setActive(bool active)
    {
        _active = active;
        update();
    }
    bool checked() const { return _checked; }
    void tap()
    {
        if (_active && _onFlip)
            _onFlip();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(_active ? 1.0 : 0.45);
        const QRectF box(2, 2, 16, 16);
        if (_checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kAccent));
            p.drawRoundedRect(box, 4, 4);
            icons::paint(p, box, icons::Check, 14, Qt::white);
        } else {
            p.setPen(QPen(QColor::fromRgba(kMuted), 1.5));
            p.setBrush(Qt::white);
            p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            tap();
    }

private:
    bool _checked;
    std::function<void()> _onFlip;
    bool _active = true;
};

// The picture of controls that were just replaced, fading out under the new ones. It takes no input
// (taps and focus go to the new controls), and the page drops it when the fade ends.
class LeavingPicture : public QWidget {
public:
    // Drawn at from x level (1 down to 0) and dropped by drop pixels, both read at every paint.
    LeavingPicture(QPixmap picture, double from, std::function<double()> level, std::function<double()> drop,
                   QWidget *parent)
        : QWidget(parent), _from(from), _picture(std::move(picture)), _level(std::move(level)), _drop(std::move(drop))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double opacity = this->opacity();
        if (opacity <= 0)
            return;
        QPainter p(this);
        p.setOpacity(opacity);
        p.drawPixmap(QPointF(0, _drop()), _picture);
    }

public:
    double opacity() const { return std::clamp(_from * _level(), 0.0, 1.0); }
    // A fade that starts over continues from where this one is now.
    void startOverFromHere() { _from = opacity(); }

private:
    double _from;
    QPixmap _picture;
    std::function<double()> _level;
    std::function<double()> _drop;
};

// An opacity read at every paint, so that a frame taken at any moment shows that moment's level.
class LiveOpacity : public QGraphicsEffect {
public:
    LiveOpacity(std::function<double()> level, QObject *parent) : QGraphicsEffect(parent), _level(std::move(level)) {}

protected:
    void draw(QPainter *painter) override
    {
        const double level = std::clamp(_level(), 0.0, 1.0);
        if (level <= 0)
            return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        painter->save();
        painter->setWorldTransform(QTransform());
        painter->setOpacity(painter->opacity() * level);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    std::function<double()> _level;
};

} // namespace kestro
