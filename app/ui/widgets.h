// The shared controls every page is built from: the sub-page frame, row groups and rows, buttons,
// fields, switches, the segmented choice, and the small status and badge pieces.
//
// Texts: NavRow, ToggleRow and PickRow translate their titles, Segmented its labels, RyField its label
// and hint; every other control shows its text as given.
#pragma once

#include "core/engine/catalog.h"
#include "ui/animation.h"
#include "ui/shadow.h"
#include "ui/text_style.h"

#include <QColor>
#include <QLineEdit>
#include <QList>
#include <QTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kestro {

// Page-area design size.
inline constexpr int kPageW = 400;
inline constexpr int kPageH = 659;

// The row height a PageFrame hands to its rows (50 without a frame).
struct RowSize {
    static constexpr int kDefault = 50;
    static int of(const QWidget *widget);
    // Sets the height on holder and resizes every row below it.
    static void set(QWidget *holder, int height);
};

// A row whose height follows the nearest RowSize.
class RowWidget : public QWidget {
public:
    explicit RowWidget(QWidget *parent = nullptr);
    virtual void applyRowHeight();

protected:
    bool event(QEvent *event) override;
};

class TopBar : public QWidget {
public:
    TopBar(const QString &title, std::function<void()> onBack, QWidget *parent = nullptr);
    QString title() const { return _title; }
    // A new title (the page's language changed while it is shown).
    void setTitle(const QString &title);
    QRectF tapRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QString _title;
    std::function<void()> _onBack;
};

// The standard sub-page: blue header with the top bar over a grey ground and a scrolling column of
// rows whose height fits the page (50; 56 once for a short page; 44 for good when they overflow).
class PageFrame : public QWidget {
public:
    PageFrame(const QString &title, std::function<void()> onBack, QWidget *parent = nullptr);

    // Replaces the rows and cards of the column.
    void setChildren(const QList<QWidget *> &children);
    void addChild(QWidget *child);

    int rowHeight() const { return _rowHeight; }
    bool grown() const { return _grown; }
    QScrollArea *scrollArea() const { return _scroll; }
    QWidget *column() const { return _column; }
    TopBar *topBar() const { return _topBar; }

    // One run of the row-height fit (runs by itself after every layout).
    void runRowFit();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleFit();
    void setRowHeight(int height);

    QScrollArea *_scroll = nullptr;
    QWidget *_column = nullptr;
    QWidget *_header = nullptr;
    TopBar *_topBar = nullptr;
    int _rowHeight = RowSize::kDefault;
    bool _grown = false;
    bool _fitQueued = false;
};

// A white card with a border that holds rows and clips them to its rounded shape.
class Group : public QWidget {
public:
    explicit Group(const QList<QWidget *> &children, double top = 0, QWidget *parent = nullptr);
    // The card inside the group's outer margins.
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
};

class Divider1 : public QWidget {
public:
    Divider1(const QColor &color, double indent, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor _color;
    double _indent;
};

struct NavRowOptions {
    QString value;
    bool chevron = true;
    std::optional<QColor> valueColor;
    std::optional<int> valueWeight;
    QWidget *trailing = nullptr;
    std::function<void()> onTap;
};

class NavRow : public RowWidget {
public:
    NavRow(const QString &title, NavRowOptions options, QWidget *parent = nullptr);
    QString titleText() const { return _title; } // as shown (translated)

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QString _title;
    NavRowOptions _o;
};

class RySwitch : public QWidget {
public:
    RySwitch(bool value, std::function<void(bool)> onChanged, QWidget *parent = nullptr);
    bool value() const { return _value; }
    // The page passes the new value; the switch never changes by itself.
    void setValue(bool value);
    double knobPosition() const { return _pos.value(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _value;
    std::function<void(bool)> _onChanged;
    AnimatedValue _pos;
};

class ToggleRow : public RowWidget {
public:
    ToggleRow(const QString &title, bool value, std::function<void(bool)> onChanged, QWidget *parent = nullptr);
    RySwitch *toggle() const { return _switch; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QString _title;
    RySwitch *_switch;
};

struct SegmentOption {
    QString value;
    QString label;
};

class Segmented : public QWidget {
public:
    Segmented(QList<SegmentOption> options, const QString &current, std::function<void(QString)> onChanged,
              bool expand, QWidget *parent = nullptr);
    // The first option whose value, label or translated label matches current; -1 for none.
    static int matchIndex(const QList<SegmentOption> &options, const QString &current);
    int selectedIndex() const { return _selected; }
    void setCurrent(const QString &current);
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QList<double> segmentWidths() const;
    QList<ShadowShape> segmentShadows() const;
    QList<SegmentOption> _options;
    QStringList _labels; // translated
    std::function<void(QString)> _onChanged;
    bool _expand;
    int _selected = -1;
    std::vector<std::unique_ptr<AnimatedValue>> _on; // 0..1 per segment
};

class PickRow : public RowWidget {
public:
    PickRow(const QString &title, const QString &current, const QList<SegmentOption> &options,
            std::function<void(QString)> onChanged, QWidget *parent = nullptr);
    // Inline when the translated labels total at most 16 code points and there are at most 4.
    static bool inlineLayout(const QStringList &translatedLabels);
    bool isInline() const { return _inlineRow; }
    Segmented *segmented() const { return _segmented; }
    void applyRowHeight() override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QString _title;
    bool _inlineRow;
    Segmented *_segmented;
};

class RyButton : public QWidget {
public:
    RyButton(const QString &label, std::function<void()> onTap, double height = 48, bool busy = false,
             bool gradient = false, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return _busy; }
    void setLabel(const QString &label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString _label;
    std::function<void()> _onTap;
    double _height;
    bool _busy;
    bool _gradient;
};

struct RyFieldOptions {
    bool password = false;
    bool enabled = true;
    std::function<void()> onSubmitted;
    bool boxed = false;
    char16_t icon = 0;
    QString hint;
    QWidget *trailing = nullptr;
};

class RyField : public QWidget {
public:
    RyField(const QString &label, RyFieldOptions options, QWidget *parent = nullptr);
    QLineEdit *input() const { return _input; }
    QString text() const { return _input->text(); }
    void setText(const QString &text) { _input->setText(text); }
    bool revealed() const { return _revealed; }
    QString hint() const; // as shown (translated)
    QWidget *revealButton() const { return _eye; }
    void setEnabledInput(bool enabled);

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void layoutBox();
    QRectF boxRect() const;
    void toggleReveal();

    QString _label;
    RyFieldOptions _o;
    QLineEdit *_input;
    QWidget *_eye = nullptr;
    bool _revealed = false;
    AnimatedValue _focus; // 0..1
};

class Caret;

// Plain text only (setPlainText, toPlainText).
class RyArea : public QTextEdit {
public:
    RyArea(double height, QWidget *parent = nullptr);
    ~RyArea() override;
    // Scrolls so that 24 stay free below the caret (runs after every caret move).
    void keepCaretClear();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<Caret> _caret;
};

struct IconRowOptions {
    QString value;
    bool chip = false;
    double height = 56;
    double leadingWidth = 40;
    std::function<void()> onTap;
};

class IconRow : public QWidget {
public:
    IconRow(QWidget *leading, const QString &title, IconRowOptions options, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *_leading;
    QString _title;
    IconRowOptions _o;
};

class StatusPill : public QWidget {
public:
    StatusPill(const QString &text, const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _text;
    QColor _color;
};

class SignalBars : public QWidget {
public:
    SignalBars(int level, bool warn, QWidget *parent = nullptr);
    // The colour of bar i (0..4).
    static QColor barColor(int level, bool warn, int i);
    QSize sizeHint() const override { return {28, 16}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int _level;
    bool _warn;
};

class NodeBadge : public QWidget {
public:
    NodeBadge(const QString &code, double size, QWidget *parent = nullptr);
    enum class Kind { Flag, Emoji, Text };
    static Kind kindFor(const QString &code);
    // The text drawn for a code without a flag (the regional-indicator pair or the code).
    static QString fallbackText(const QString &code);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _code;
    double _size;
};

class TagTile : public QWidget {
public:
    TagTile(const Tag &tag, double size, QWidget *parent = nullptr);
    // The tile colour: the named colour, else one of the eight picked by a hash of the id.
    static QColor tileColor(const Tag &tag);
    // The letters drawn for a tag without a known icon.
    static QString letters(const QString &name);
    // Picture bytes of a "data:image/png;base64," icon (cached; empty on a decode error).
    static QByteArray pictureBytes(const Tag &tag);
    enum class Kind { Earth, Picture, Glyph, Letters };
    Kind kind() const { return _kind; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Tag _tag;
    double _size;
    Kind _kind;
    QImage _picture;
};

} // namespace kestro
