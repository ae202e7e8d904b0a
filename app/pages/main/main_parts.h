// The painted pieces of the main screen: the button's picture, the caption row, the split-mode chip,
// the speed pill, the bottom row with the contact pill, the status bar and the header icons. Each
// is told what to show by the page and paints only that.
#pragma once

#include "pages/main/main_texts.h"
#include "pages/main/power_state.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

namespace kestro {

// The button's picture: halo, ring and glyph on the 187 canvas, in a box large enough for the halo.
// It takes no input; the tap target above it does.
class PowerPicture : public QWidget {
public:
    static constexpr int kBox = 264;
    explicit PowerPicture(std::function<PowerFrame()> frame, QWidget *parent = nullptr);
    // Paints one frame into a painter whose origin is the box's top left.
    static void paintFrame(QPainter &painter, const QRectF &box, const PowerFrame &frame);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::function<PowerFrame()> _frame;
};

class CaptionRow : public QWidget {
public:
    explicit CaptionRow(QWidget *parent = nullptr);
    void setCaption(const Caption &caption);
    Caption caption() const { return _caption; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Caption _caption;
};

class ModeChip : public QWidget {
public:
    explicit ModeChip(QWidget *parent = nullptr);
    void setSmart(bool smart);
    bool smart() const { return _smart; }
    QString label() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool _smart = false;
};

class SpeedPill : public QWidget {
public:
    explicit SpeedPill(QWidget *parent = nullptr);
    void setSpeedText(const QString &text);
    QString speedText() const { return _text; }
    bool split() const { return _parts.has_value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _text;
    std::optional<QPair<QString, QString>> _parts;
};

// The contact pill, the status line and the membership line along the bottom edge.
class BottomRow : public QWidget {
public:
    BottomRow(std::function<void()> onContact, QWidget *parent = nullptr);
    void setContent(bool contactShown, const QString &status, bool statusBold, const QString &member);
    QWidget *contactPill() const { return _contact; }
    QString status() const { return _status; }
    QString member() const { return _member; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void layoutPill();
    QWidget *_contact;
    QString _status;
    QString _member;
    bool _bold = false;
};

class StatusBar : public QWidget {
public:
    explicit StatusBar(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _text;
};

// The white bottom sheet over the whole page; input passes through it.
class SheetLayer : public QWidget {
public:
    explicit SheetLayer(QWidget *parent = nullptr);
    // Moves the raised step to the left by that much (0 or less), so that a wider mode chip stands
    // on it whole.
    void setStepShift(double dx);
    double stepShift() const { return _dx; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double _dx = 0;
};

// One 44 x 44 header icon: a font glyph, or the painted scan glyph when glyph is 0.
class HeaderIcon : public QWidget {
public:
    HeaderIcon(char16_t glyph, double size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    char16_t _glyph;
    double _size;
};

} // namespace kestro
