// Pieces the sub-pages share beyond the basic controls: white cards (plain, selectable, green note),
// empty-state cards, the radio / check mark, labels that always show outside text as plain text, the
// small copy pill and the "copied" feedback timer.
#pragma once

#include "core/platform/scheduler.h"
#include "ui/shadow.h"
#include "ui/text_style.h"

#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestro {

struct CardStyle {
    double radius = 14;
    QColor fill = Qt::white;
    QColor border = QColor::fromRgba(kLine);
    double borderWidth = 1;               // 0: no border
    QMargins margin{15, 0, 15, 10};       // around the card, inside the widget's box
    QMargins padding{16, 14, 16, 14};     // between the card's edge and its content
    int spacing = 0;                      // between the content's widgets
    std::optional<ShadowSpec> shadow;     // drawn outside the card, under it, into its parent
    bool clip = false;                    // clip the content to the rounded shape
};

// A rounded card holding a column of widgets.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(const CardStyle &style = {}, QWidget *parent = nullptr);

    QVBoxLayout *body() const { return _body; }
    // Adds a widget (optionally with alignment) and gives the card back, for chaining.
    Card *add(QWidget *widget, Qt::Alignment alignment = {});
    Card *addSpacing(int space);
    Card *addLayout(QLayout *layout);

    const CardStyle &style() const { return _style; }
    // Changes fill, border and shadow (selected look of a tappable card) and repaints.
    void setLook(const QColor &fill, const QColor &border, double borderWidth, std::optional<ShadowSpec> shadow = {});
    // The card's rounded rectangle in the widget.
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    // The shadow is painted by an effect beyond the card's box, so that no margin has to hold it;
    // a card that carries another effect paints it inside its box instead.
    void placeShadow();
    bool shadowOutside() const;

    CardStyle _style;
    QVBoxLayout *_body = nullptr;
    QWidget *_border = nullptr; // a clipping card's border, over its rows
    QPointer<OuterShadows> _outer;
    double _outerReach = 0;
};

// The green note card (ground 0xFFE6F7F3, text 0xFF0B6B5A, semi-bold); the text is plain text.
Card *noteCard(const QString &text, double size = 13.5, const QString &objectName = {});

struct EmptyCardOptions {
    char16_t glyph = 0;       // icon in a pale blue circle; 0: none
    double circle = 52;       // circle diameter
    double glyphSize = 26;
    QString title;            // dark, 14.5, semi-bold (empty: left out)
    QString text;             // grey, 13 (empty: left out)
    QWidget *action = nullptr; // e.g. a button under the texts
};
// A white card of an empty list: the icon in its circle, the title and the text, centred.
Card *emptyCard(const EmptyCardOptions &options, const CardStyle &style = {});

struct LabelOptions {
    int weight = 400;
    bool wrap = true;
    int maxLines = 0;                     // 0: unlimited; otherwise cut with an ellipsis after that many lines
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    std::optional<double> lineHeight;     // factor
    QString family;                       // empty: the style's family
    bool selectable = false;
};
// A label that never interprets its text (service texts, device names, e-mails). With a line-height
// factor its lines are that far apart: a selectable one (without a line limit) keeps the toolkit's
// selection, any other lays out and paints its lines itself.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    PlainLabel(const QString &text, const QColor &color, double size, const LabelOptions &options = {},
               QWidget *parent = nullptr);
    void setPlainText(const QString &text);
    const QString &fullText() const { return _full; }
    // What is laid out: the text, capped at kShownTextCap.
    const QString &shownText() const { return _shown; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Line {
        QString text;
        double width;
    };
    struct Laid {
        int width;
        QList<Line> lines;
    };
    // The lines shown at a content width (capped at maxLines, the last one cut with an ellipsis).
    QList<Line> linesFor(int width) const;
    double lineStep() const;
    void elide();
    // Selectable with a line height: shown as escaped rich text so that the toolkit keeps selection.
    bool selectableLines() const;
    bool paintsLines() const { return _options.lineHeight && !selectableLines(); }
    QString labelText() const;
    QString _full;
    QString _shown;
    mutable std::optional<Laid> _laid;
    LabelOptions _options;
    double _size;
};

// The radio mark of single-choice rows and cards: selected, a filled accent check circle; otherwise an
// empty grey ring. size is the mark's box.
class RadioMark : public QWidget {
    Q_OBJECT
public:
    explicit RadioMark(bool selected, double size = 20, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool _selected;
    double _size;
};
void paintRadioMark(QPainter &painter, const QRectF &box, bool selected);

// "Copied" feedback: trigger() turns it on and (re)starts the time; it turns off when the time has
// passed. Runs on the module's scheduler (virtual in tests); deleting it (with its page) cancels it.
class CopyFeedback : public QObject {
    Q_OBJECT
public:
    explicit CopyFeedback(int milliseconds, QObject *parent = nullptr);
    void trigger();
    bool copied() const { return _copied; }
    // Turns the feedback off now, without waiting.
    void reset();

signals:
    void changed(bool copied);

private:
    int _milliseconds;
    Timer _timer;
    bool _copied = false;
};

struct CopyPillLook {
    QColor color = QColor::fromRgba(kAccent);          // text and icon
    QColor fill = QColor::fromRgba(0x1A2563EB);        // ground
    QColor border = Qt::transparent;
    double size = 11;                                  // text size
    int weight = 600;
    bool icon = true;                                  // a copy icon before the text
    QMargins padding{8, 3, 8, 3};
};
// A small pill that runs onTap (hand cursor). Its text is given and can change (e.g. to the copied look).
class CopyPill : public QWidget {
    Q_OBJECT
public:
    CopyPill(const QString &text, std::function<void()> onTap, const CopyPillLook &look = {}, QWidget *parent = nullptr);
    void setText(const QString &text);
    void setLook(const CopyPillLook &look);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString _text;
    std::function<void()> _onTap;
    CopyPillLook _look;
};

// A fully rounded pill with a text (the text is drawn as given). With an action it is tappable with
// the hand cursor.
struct PillLook {
    QColor color;                    // text
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent; // transparent: none
    double size = 11.5;
    int weight = 600;
    double padX = 9;
    double height = 22;              // 0: the text's height and 4 above and below
};
class TextPill : public QWidget {
    Q_OBJECT
public:
    TextPill(const QString &text, const PillLook &look, std::function<void()> onTap = {}, QWidget *parent = nullptr);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString _text;
    PillLook _look;
    std::function<void()> _onTap;
};

// A rounded square in a fill colour with an icon glyph centred in it (the light-blue tiles before
// the rows and cards of several pages). It lets taps through to the row it sits in.
struct IconTileLook {
    int size = 36;
    double radius = 10;
    QColor fill = QColor::fromRgba(0xFFEAF1FF);
    double glyphSize = 20;
    QColor glyphColor = QColor::fromRgba(kAccent);
};
class IconTile : public QWidget {
    Q_OBJECT
public:
    explicit IconTile(char16_t glyph, const IconTileLook &look = {}, QWidget *parent = nullptr);
    char16_t glyph() const { return _glyph; }
    QSize sizeHint() const override { return {_look.size, _look.size}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    char16_t _glyph; // 0: the tile alone
    IconTileLook _look;
};

// A status line that is replaced in place only when its text or its colour changes.
class StatusSlot : public QWidget {
    Q_OBJECT
public:
    explicit StatusSlot(const StatusLineOptions &options, QWidget *parent = nullptr);
    // text as shown (already translated).
    void setMessage(const QString &text, bool error);
    QString text() const { return _text; }
    bool error() const { return _error; }

private:
    StatusLineOptions _options;
    QString _text;
    bool _error = false;
    bool _set = false;
};

// A scroll area on the light grey ground of the sub-pages: no frame, no horizontal bar, the slim
// overlay thumb, and the column widget resized to its width.
QScrollArea *groundScrollArea(QWidget *parent);

// Puts text on the system clipboard.
void copyToClipboard(const QString &text);

// Replaces the vertical scroll bar of area by a slim thumb drawn over the content's right edge (it
// takes no width from the content, shows only while there is something to scroll, and can be dragged).
void useOverlayScrollbar(QScrollArea *area);

// Scrolls target into view inside scroll once the column has taken its new size (on the next turn of
// the event loop); nothing when either has gone by then.
void bringIntoView(QScrollArea *scroll, QWidget *target);

// Removes and deletes every item of a layout (widgets included), e.g. before a page rebuilds a column.
void clearLayout(QLayout *layout);

} // namespace kestro
