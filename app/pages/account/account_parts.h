// Pieces of the devices, about, password and account-deletion pages: what a device card lists, the
// count text, the platform icons, and the small painted pills and buttons these pages share.
#pragma once

#include "model/records.h"
#include "ui/text_style.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace kestro {

// ---- device texts (pure; tested as tables)

// The blue count at the right of the count card: "3 / 5 台" in Chinese, "3 / 5" in English.
QString deviceCountText(int count, int limit, bool english);

// One label/value line of a device card or of the unbind card. label is the source text (shown
// through L); value is shown as given; key names the value label.
struct DeviceLine {
    QString label;
    QString value;
    QString key;
};
// The detail lines of a device card, in order (only those that apply).
QList<DeviceLine> deviceLines(const Device &device);
// The three lines of the unbind card.
QList<DeviceLine> unbindLines(const Device &device);
// The icon of a platform label ("macOS", "Windows", ...); a generic devices icon for others.
char16_t platformGlyph(const QString &typeLabel);

// ---- small painted controls

// A full-width pill button in given colours (the red buttons of the account pages). While inert it
// shows no hand cursor and ignores taps.
struct FlatButtonLook {
    QColor fill;
    QColor text = Qt::white;
    QColor border = Qt::transparent; // transparent: none
    double height = 46;
};
class FlatButton : public QWidget {
public:
    FlatButton(const QString &label, const FlatButtonLook &look, std::function<void()> onTap, QWidget *parent = nullptr);
    void setState(const QString &label, const FlatButtonLook &look, bool inert);
    QString label() const { return _label; }
    bool inert() const { return _inert; }
    const FlatButtonLook &look() const { return _look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString _label;
    FlatButtonLook _look;
    std::function<void()> _onTap;
    bool _inert = false;
};

// A painted paragraph that keeps its line height (a fixed text of the page; drawn as plain text).
class Paragraph : public QWidget {
public:
    Paragraph(const QString &text, const TextStyle &style, Qt::Alignment alignment, QWidget *parent = nullptr);
    QString text() const { return _text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _text;
    TextStyle _style;
    Qt::Alignment _alignment;
};

// A widget with a horizontal margin around one child (buttons and cards in a page column).
QWidget *padded(QWidget *child, int left, int top, int right, int bottom);

} // namespace kestro
