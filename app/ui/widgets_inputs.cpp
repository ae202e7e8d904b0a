// RyButton, RyField and RyArea.
#include "i18n/i18n.h"
#include "ui/caret.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>

namespace kestro {

namespace {
constexpr QRgb kGradFrom = 0xFF1D5BFF;
constexpr QRgb kGradTo = 0xFF2F80ED;
constexpr QRgb kFieldLabel = 0xFF334155;
constexpr double kFieldH = 44;
constexpr double kFieldRadius = 12;
constexpr double kLabelGap = 5;
constexpr int kFieldMs = 160;
constexpr double kEyeW = 32;
constexpr double kEyeH = 34;
constexpr double kHintSize = 14;
constexpr double kAreaCaretRoom = 24; // kept free below the caret when an area scrolls to it
constexpr char16_t kPasswordChar = 0x2022; // "•"

// Any alpha already held in rgb is overwritten, so a is the final opacity from 0 to 1, not a
// factor on top of it.
QColor withAlpha(QRgb rgb, double a)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(a));
    return c;
}

ShadowSpec buttonShadow(bool gradient)
{
    return gradient ? ShadowSpec{withAlpha(kAccent, 0.22), 4, 12} : ShadowSpec{withAlpha(kAccent, 0.16), 3, 10};
}

// Only the alpha follows focus (0.08 at half focus, 0.16 at full). The other two numbers stay at 2
// and 8 through the whole fade.
ShadowSpec focusShadow(double focus)
{
    return {withAlpha(kAccent, 0.16 * focus), 2, 8};
}

QString inputStyleSheet()
{
    return QStringLiteral("QLineEdit{border:none;background:transparent;color:#0F172A;padding:0;}"
                          "QLineEdit:disabled{color:#94A3B8;}");
}

// Fields hide the toolkit's cursor (they paint their own) and mask passwords with "•".
class InputStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        return hint == SH_LineEdit_PasswordCharacter ? int(kPasswordChar)
                                                     : QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style object serves all field inputs. QWidget::setStyle does not take ownership, so the
// style needs the parent set below. The QPointer turns null when the style is deleted, and the
// next call would then build a new one. A QApplication must exist before the first call.
QStyle *inputStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new InputStyle;
        style->setParent(qApp); // ends with the application, never before the fields
    }
    return style;
}

// The one-line input of a field: the accent caret and the hint in its own smaller size.
class FieldInput : public QLineEdit {
public:
    explicit FieldInput(QWidget *parent) : QLineEdit(parent), _caret(this)
    {
        setStyle(inputStyle());
        // Both signals are needed: deleting the character after the cursor changes the text but
        // leaves the cursor position as it was.
        connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartCaret(); });
        connect(this, &QLineEdit::textChanged, this, [this] { restartCaret(); });
    }
    // The toolkit's placeholder would be drawn in the text's size: the hint is painted here.
    void setHint(const QString &hint)
    {
        _hint = hint;
        update();
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        // The caret is started here as well because gaining focus need not move the cursor or
        // change the text, so the two signals may stay silent.
        QLineEdit::focusInEvent(event);
        _caret.restart();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        _caret.stop();
    }
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints the text with a painter of its own, which has ended by the time it
        // returns. Only then may a second painter be opened on the same widget, and the caret
        // lands on top of the text.
        QLineEdit::paintEvent(event);
        QPainter p(this);
        // The toolkit's cursor box starts 5 before the cursor's line.
        const QRect box = cursorRect();
        // The hint and the caret share this x, so in an empty field the hint begins right at the
        // caret. A cursor box at 3 gives 8.
        const double x = box.x() + 5;
        if (text().isEmpty() && !_hint.isEmpty())
            drawStyledText(p, QRectF(x, 0, std::max(0.0, width() - x), height()), _hint,
                           textStyle(QColor::fromRgba(kMuted), kHintSize), Qt::AlignLeft | Qt::AlignVCenter, 1);
        _caret.paint(p, QPointF(x, box.y()), box.height() - 1);
    }

private:
    void restartCaret()
    {
        // Text can also be set by code while another widget has the focus, and the caret must not
        // start blinking then.
        if (hasFocus())
            _caret.restart();
    }
    Caret _caret;
    QString _hint;
};
} // namespace

// ---- RyButton ----

RyButton::RyButton(const QString &label, std::function<void()> onTap, double height, bool busy, bool gradient,
                   QWidget *parent)
    : QWidget(parent), _label(label), _onTap(std::move(onTap)), _height(height), _busy(busy), _gradient(gradient)
{
    // The widget takes whole pixels while the pill keeps the exact height: 47.5 gives a 48 high
    // widget and a 47.5 high pill with radius 23.75.
    setFixedHeight(int(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBusy(busy);
    new OuterShadows(
        this,
        [this]() -> QList<ShadowShape> {
            // The lambda reads _busy, the width and the height when it is called, not when it is
            // created, so a busy button yields no shadow.
            if (_busy)
                return {};
            return {{QRectF(0, 0, width(), _height), _height / 2, buttonShadow(_gradient)}};
        },
        shadowReach(buttonShadow(gradient)));
}

// Busy is not the same as disabled in Qt's sense: the widget stays enabled, paintEvent dims the
// pill and mouseReleaseEvent drops the click.
void RyButton::setBusy(bool busy)
{
    _busy = busy;
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

// The text is stored as given. Unlike RyField, the button does not pass it through L(), so the
// caller hands in what is to be shown.
void RyButton::setLabel(const QString &label)
{
    _label = label;
    update();
}

QSize RyButton::sizeHint() const
{
    return {200, int(std::ceil(_height))};
}

void RyButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, width(), _height);
    const double radius = _height / 2;
    // The opacity covers the pill alone. It goes back to 1 before the label is drawn, so the text
    // stays fully white on a busy button.
    p.setOpacity(_busy ? 0.45 : 1.0);
    p.setPen(Qt::NoPen);
    if (_gradient) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, QColor::fromRgba(kGradFrom));
        g.setColorAt(1, QColor::fromRgba(kGradTo));
        p.setBrush(g);
    } else {
        p.setBrush(QColor::fromRgba(kAccent));
    }
    p.drawRoundedRect(r, radius, radius);
    p.setOpacity(1.0);
    // The text keeps a quarter of the height free on either side, clear of the round ends: 12 for
    // a height of 48.
    drawStyledText(p, r.adjusted(radius / 2, 0, -radius / 2, 0), _label,
                   textStyle(Qt::white, 15, {.letterSpacing = 0.3, .weight = 600}), Qt::AlignCenter);
}

void RyButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that got the press, even when the pointer has left it.
    // The rect test therefore lets a user cancel by dragging off before letting go.
    if (_busy || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (_onTap)
        _onTap();
}

// ---- RyField ----

namespace {
// The show/hide button of a password field.
class EyeButton : public QWidget {
public:
    // Both functions must be callable: they are invoked without a test, and revealed already runs
    // inside this constructor through refreshTip. The button keeps no state of its own and asks
    // the owner each time.
    EyeButton(std::function<void()> onTap, std::function<bool()> revealed, QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap)), _revealed(std::move(revealed))
    {
        setFixedSize(int(kEyeW), int(kEyeH));
        setCursor(Qt::PointingHandCursor);
        refreshTip();
    }
    void refreshTip() { setToolTip(_revealed() ? L("隐藏密码") : L("显示密码")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = _revealed();
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(kAccent, 0.10));
            p.drawRoundedRect(rect(), 8, 8);
        }
        icons::paint(p, rect(), on ? icons::VisibilityOff : icons::Visibility, 20,
                     on ? QColor::fromRgba(kAccent) : QColor::fromRgba(kTextSecondary));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The order matters: _onTap flips the owner's state, and refreshTip and the repaint
            // then read the new value.
            _onTap();
            refreshTip();
            update();
        }
    }

private:
    std::function<void()> _onTap;
    std::function<bool()> _revealed;
};
} // namespace

RyField::RyField(const QString &label, RyFieldOptions options, QWidget *parent)
    : QWidget(parent), _label(L(label)), _o(std::move(options)), _input(new FieldInput(this)), _focus(0, this)
{
    // The options were moved into _o in the initializer list, so everything from here on reads _o
    // and not the parameter.
    _input->setFrame(false);
    _input->setStyleSheet(inputStyleSheet());
    _input->setFont(textStyle(QColor::fromRgba(kTextPrimary), 15).font());
    // The cast holds because the initializer list creates _input as a FieldInput. An empty hint
    // skips L() here, as in hint().
    static_cast<FieldInput *>(_input)->setHint(_o.hint.isEmpty() ? QString() : L(_o.hint));
    _input->setEnabled(_o.enabled);
    // The input takes the focus, not this widget. Without the filter, _focus would stay at 0 and
    // border, fill, icon and shadow would not react.
    _input->installEventFilter(this);
    if (_o.password) {
        _input->setEchoMode(QLineEdit::Password);
        _eye = new EyeButton([this] { toggleReveal(); }, [this] { return _revealed; }, this);
    }
    // The field becomes the parent of the trailing widget and so deletes it along with itself.
    if (_o.trailing)
        _o.trailing->setParent(this);
    if (_o.onSubmitted)
        connect(_input, &QLineEdit::returnPressed, this, [this] { _o.onSubmitted(); });
    // Measured with the same size and weight that paintEvent uses for the label. Change both
    // together, or the label no longer fits its strip.
    const double labelH = styledTextHeight(_label, textStyle(QColor::fromRgba(kFieldLabel), 12.5, {.weight = 600}), kPageW, 1);
    // With a label height of 17 this is 17 + 5 + 44 + 2 = 68. The last 2 are the margin of 1 above
    // and below the box.
    setFixedHeight(int(std::ceil(labelH + kLabelGap + kFieldH + 2)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (_o.boxed) {
        new OuterShadows(
            this,
            [this]() -> QList<ShadowShape> {
                const double f = _focus.value();
                if (f <= 0)
                    return {};
                return {{boxRect(), kFieldRadius, focusShadow(f)}};
            },
            shadowReach(focusShadow(1)));
    }
}

QString RyField::hint() const
{
    return _o.hint.isEmpty() ? QString() : L(_o.hint);
}

void RyField::setEnabledInput(bool enabled)
{
    _o.enabled = enabled;
    _input->setEnabled(enabled);
}

// Only the echo mode changes; the text itself is kept. The eye calls this and then refreshes its
// own tip and icon.
void RyField::toggleReveal()
{
    _revealed = !_revealed;
    _input->setEchoMode(_revealed ? QLineEdit::Normal : QLineEdit::Password);
}

// The box hangs from the bottom edge, so the label strip takes what is left above: at height 68 it
// starts at 23. The margin of 1 holds the outer half of the border, at most 0.75 when the pen is
// 1.5 wide.
QRectF RyField::boxRect() const
{
    return QRectF(1, height() - kFieldH - 1, width() - 2, kFieldH);
}

// Worked for a width of 300 with icon and eye: the box spans 1 to 299, the input starts at 1 + 14
// + 19 + 10 = 44, the eye sits at 299 - 6 - 32 = 261, and the input ends 4 before it, at 257. The
// icon numbers must match those in paintEvent.
void RyField::layoutBox()
{
    const QRectF box = boxRect();
    double left = box.left() + 14;
    if (_o.boxed && _o.icon)
        left += 19 + 10;
    double right = box.right() - 12;
    if (_eye) {
        right = box.right() - 6 - kEyeW;
        _eye->move(int(right), int(box.center().y() - kEyeH / 2));
        right -= 4;
    }
    // At least 10 wide, so a very narrow field does not hand the input a negative width.
    _input->setGeometry(int(left), int(box.top() + 4), int(std::max(10.0, right - left)), int(kFieldH - 8));
    if (_o.trailing) {
        const QSize s = _o.trailing->sizeHint();
        // The trailing widget shares the label's line at the right edge, and its height is capped
        // so that it stays kLabelGap above the box.
        _o.trailing->setGeometry(width() - s.width(), 0, s.width(), std::min(s.height(), int(box.top() - kLabelGap)));
    }
}

void RyField::resizeEvent(QResizeEvent *)
{
    layoutBox();
}

bool RyField::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed. The base class result is returned, so the input still handles
    // its own focus change.
    if (watched == _input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _focus.animateTo(event->type() == QEvent::FocusIn ? 1 : 0, kFieldMs);
    return QWidget::eventFilter(watched, event);
}

void RyField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle labelStyle = textStyle(QColor::fromRgba(kFieldLabel), 12.5, {.weight = 600});
    const QRectF box = boxRect();
    drawStyledText(p, QRectF(0, 0, width(), box.top() - kLabelGap), _label, labelStyle, Qt::AlignLeft | Qt::AlignVCenter);
    const double f = _focus.value();
    const QColor fill = _o.boxed ? mixColor(QColor::fromRgba(kSubPageGround), Qt::white, f) : QColor(Qt::white);
    const QColor border = mixColor(QColor::fromRgba(kLine), QColor::fromRgba(kAccent), f);
    // Half of this pen falls outside the box, so a wider stroke also needs a larger margin in
    // boxRect.
    p.setPen(QPen(border, 1 + 0.5 * f));
    p.setBrush(fill);
    p.drawRoundedRect(box, kFieldRadius, kFieldRadius);
    if (_o.boxed && _o.icon)
        icons::paint(p, QRectF(box.left() + 14, box.top(), 19, box.height()), _o.icon, 19,
                     mixColor(QColor::fromRgba(kMuted), QColor::fromRgba(kAccent), f));
}

// ---- RyArea ----

RyArea::RyArea(double height, QWidget *parent) : QTextEdit(parent), _caret(std::make_unique<Caret>(this, viewport()))
{
    setFixedHeight(int(std::ceil(height)));
    setAcceptRichText(false);
    setFont(textStyle(QColor::fromRgba(kTextPrimary), 14).font());
    setCursorWidth(0); // the accent caret is painted over the text
    setStyleSheet(QStringLiteral("QTextEdit{background:white;color:#0F172A;border:1px solid #E2E8F0;"
                                 "border-radius:12px;padding:8px;}"));
    QPalette pal = palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(kTextPrimary));
    setPalette(pal);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            _caret->restart();
        // After the toolkit has scrolled the caret into view.
        QMetaObject::invokeMethod(this, [this] { keepCaretClear(); }, Qt::QueuedConnection);
    });
}

RyArea::~RyArea() = default;

// Scrolls so that kAreaCaretRoom stays free under the caret. In a 100 high viewport with an 18
// high caret at y 80, room is 2, so the bar moves by 24 - 2 = 22 and the caret ends at y 58 with
// 24 below it.
void RyArea::keepCaretClear()
{
    if (!hasFocus())
        return;
    // Room below the last line, so the caret keeps its space there too (a new text resets it).
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    // The margin is written only when it differs, since setting the frame format lays the document
    // out again, and this runs after every cursor move with focus.
    if (root.bottomMargin() != kAreaCaretRoom) {
        root.setBottomMargin(kAreaCaretRoom);
        document()->rootFrame()->setFrameFormat(root);
    }
    const QRect caret = cursorRect();
    const int room = viewport()->height() - (caret.y() + caret.height());
    // A caret above the visible part is left alone: scrolling further down would push it even
    // farther out of view.
    if (caret.y() < 0 || room >= kAreaCaretRoom)
        return;
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + int(kAreaCaretRoom) - room);
}

void RyArea::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    _caret->restart();
}

void RyArea::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    _caret->stop();
}

void RyArea::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    // A QTextEdit draws its content on the viewport, so the painter opens there and not on the
    // widget itself. cursorRect() is in viewport coordinates too and needs no shift.
    QPainter p(viewport());
    const QRect caret = cursorRect();
    _caret->paint(p, caret.topLeft(), caret.height());
}

} // namespace kestro
