/*
 * Builds a modal card over a page's window and suspends the caller until an answer arrives. Both
 * buttons, Escape and the page's destruction feed one completion through a deferred call. A cover
 * over the window owns the card and a single fade value; the cover's darkness and the card's
 * opacity and scale are read from it, so they move together. After the answer the caller gets its
 * result at once, while the cover fades out, hides and deletes itself.
 */
#include "confirm_card.h"

#include "core/platform/later.h"
#include "i18n/i18n.h"
#include "ui/animation.h"
#include "ui/icons.h"
#include "ui/paint_util.h"
#include "ui/shadow.h"
#include "ui/text_style.h"

#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kestro {

namespace {
constexpr QRgb kBarrier = 0xFF0A2339;
constexpr double kBarrierAlpha = 0.72;
constexpr int kCardMaxW = 380;
constexpr int kButtonH = 46;
constexpr int kShowMs = 220;
constexpr QRgb kCancelFill = 0xFFF1F5F9;
constexpr double kCardRadius = 18;
constexpr double kFromScale = 0.94;
const ShadowSpec kCardShadow{QColor(0, 0, 0, 40), 8, 24};

class CardButton : public QWidget {
public:
    CardButton(const QString &text, QColor fill, QColor ink, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), _text(text), _fill(fill), _ink(ink), _onTap(std::move(onTap))
    {
        setMinimumHeight(kButtonH);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_fill);
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        drawStyledText(p, rect(), _text, textStyle(_ink, 15, {.weight = 600}), Qt::AlignCenter);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release also arrives here when a press that began on the button ends outside it, so
        // the position is tested: dragging off before letting go cancels the tap.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            _onTap();
    }

private:
    QString _text;
    QColor _fill, _ink;
    std::function<void()> _onTap;
};

// Two nested circles with the icon.
class CardHead : public QWidget {
public:
    CardHead(QColor accent, char16_t icon, QWidget *parent) : QWidget(parent), _accent(accent), _icon(icon)
    {
        setFixedHeight(64);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, 32);
        QColor outer = _accent, inner = _accent;
        outer.setAlphaF(0.10f);
        inner.setAlphaF(0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(outer);
        p.drawEllipse(c, 32, 32);
        p.setBrush(inner);
        p.drawEllipse(c, 23, 23);
        if (_icon)
            icons::paint(p, QRectF(c.x() - 16, c.y() - 16, 32, 32), _icon, 26, _accent);
    }

private:
    QColor _accent;
    char16_t _icon;
};

// One line per row, the label at the left and its values stacked at the right, on a rounded
// ground. The lines are child widgets, so only the ground is painted here.
class RowsBox : public QWidget {
public:
    RowsBox(const QList<ConfirmRow> &rows, QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 4, 14, 4);
        layout->setSpacing(0);
        for (int i = 0; i < rows.size(); ++i) {
            auto *line = new QWidget(this);
            auto *h = new QHBoxLayout(line);
            h->setContentsMargins(0, 10, 0, 10);
            auto *label = new QLabel(rows[i].label, line);
            label->setTextFormat(Qt::PlainText);
            textStyle(QColor::fromRgba(kTextSecondary), 13.5).applyTo(label);
            h->addWidget(label, 0, Qt::AlignTop);
            auto *values = new QVBoxLayout;
            values->setSpacing(4);
            for (QWidget *v : rows[i].values) {
                // The row's widget becomes the parent, so the value is deleted together with the
                // card.
                v->setParent(line);
                // A value that wraps takes the whole width beside the label (its text keeps its own
                // alignment), so that the row grows with its lines; others stand at the right.
                values->addWidget(v, 0, v->hasHeightForWidth() ? Qt::Alignment() : Qt::AlignRight);
            }
            h->addLayout(values, 1);
            layout->addWidget(line);
            if (i + 1 < rows.size()) {
                auto *sep = new QWidget(this);
                sep->setObjectName(QStringLiteral("confirm-separator"));
                sep->setFixedHeight(1);
                sep->setStyleSheet(QStringLiteral("background:#E2E8F0;"));
                layout->addWidget(sep);
            }
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kSubPageGround));
        p.drawRoundedRect(rect(), 12, 12);
    }
};

// A bordered note whose text is a wrapping label and whose icon is painted. The left margin of 34
// keeps the text clear of the icon box, which spans x 10 to 28.
class NoteBox : public QWidget {
public:
    NoteBox(const QString &text, QColor bg, QColor ink, QWidget *parent) : QWidget(parent), _bg(bg), _ink(ink)
    {
        setObjectName(QStringLiteral("confirm-note"));
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(34, 10, 12, 10);
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        textStyle(ink, 12.5).applyTo(label);
        h->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_ink, 1));
        p.setBrush(_bg);
        // A pen of width 1 is centred on the outline, so the inset of 0.5 keeps the whole border
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        icons::paint(p, QRectF(10, 0, 18, height()), icons::InfoOutline, 16, _ink);
    }

private:
    QColor _bg, _ink;
};

// Covers the whole window; taps on it are swallowed.
class Barrier : public QWidget {
public:
    explicit Barrier(QWidget *window) : QWidget(window), _fade(0, this)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        // The window's resizes are watched because a child widget does not follow its parent's
        // size by itself.
        window->installEventFilter(this);
    }
    AnimatedValue &fade() { return _fade; }
    std::function<void()> onEscape;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor c = QColor::fromRgba(kBarrier);
        c.setAlphaF(float(kBarrierAlpha * _fade.value()));
        p.fillRect(rect(), c);
    }
    // An accepted event goes no further; an ignored one would pass up to the window.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Keys other than Escape are accepted too, so they do not travel on to the window behind
        // the cover.
        if (e->key() == Qt::Key_Escape && onEscape)
            onEscape();
        else
            e->accept();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == parent())
            setGeometry(static_cast<QWidget *>(watched)->rect());
        return QWidget::eventFilter(watched, event);
    }

private:
    AnimatedValue _fade;
};

// Fades the card with the cover and grows it about its centre from 0.94 to full size, with its
// shadow. A child widget has no opacity of its own, so the card is drawn through this effect.
class CardMotion : public QGraphicsEffect {
public:
    CardMotion(QWidget *card, const AnimatedValue &fade) : QGraphicsEffect(card), _fade(fade)
    {
        card->setGraphicsEffect(this);
    }

protected:
    // Widened by the shadow's reach, since drawing outside the effect's bounds may be cut off.
    QRectF boundingRectFor(const QRectF &rect) const override
    {
        const double reach = shadowReach(kCardShadow);
        return rect.adjusted(-reach, -reach, reach, reach);
    }
    void draw(QPainter *painter) override
    {
        const double t = std::clamp(_fade.value(), 0.0, 1.0);
        if (t <= 0)
            return;
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the centre to the origin before scaling, and back after, keeps the card's middle
        // in place. At full size the step is skipped, so the pixmap is drawn unscaled.
        if (t < 1) {
            const double s = cardScale(t);
            painter->setOpacity(painter->opacity() * t);
            painter->translate(box.center());
            painter->scale(s, s);
            painter->translate(-box.center());
        }
        // Drawn before the card, so the card covers its inner part, and under the same transform
        // and opacity, so both fade and grow as one.
        drawShadow(*painter, box, kCardRadius, kCardShadow);
        QPoint offset;
        // Without padding the pixmap holds the card alone; offset receives where its top left
        // corner belongs.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    const AnimatedValue &_fade;
};

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(rect(), kCardRadius, kCardRadius);
    }
};
} // namespace

// Linear in shown, as the easing is already in the value: 0 gives 0.94, 0.5 gives 0.97 and 1 gives
// 1.
double cardScale(double shown)
{
    return kFromScale + (1 - kFromScale) * shown;
}

QCoro::Task<bool> showConfirmCard(QWidget *page, ConfirmCardSpec spec)
{
    if (!page || !page->window()) {
        // The card promises to take the value widgets; no row box adopts them on this path, so
        // they are deleted here.
        for (ConfirmRow &r : spec.rows)
            qDeleteAll(r.values);
        co_return false;
    }
    QPointer<QWidget> guard(page);
    Completion<bool> done;
    auto *barrier = new Barrier(page->window());
    // The window can be destroyed during the wait and takes the cover with it; this pointer then
    // becomes null.
    QPointer<Barrier> barrierGuard(barrier);

    auto *card = new Card(barrier);
    card->setObjectName(QStringLiteral("confirm-card"));
    // The effect installs itself on the card, which then owns it.
    new CardMotion(card, barrier->fade());
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(20, 22, 20, 20);
    v->setSpacing(14);
    v->addWidget(new CardHead(spec.accent, spec.icon, card));
    auto *title = new QLabel(spec.title, card);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    textStyle(QColor::fromRgba(kTextPrimary), 17, {.weight = 700}).applyTo(title);
    v->addWidget(title);
    if (!spec.rows.isEmpty())
        v->addWidget(new RowsBox(spec.rows, card));
    if (!spec.note.isEmpty())
        v->addWidget(new NoteBox(spec.note, spec.noteBackground, spec.noteColour, card));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // from a later turn: the caller may take down the page, or the window with this card, before the
    // button's click (or the page's "destroyed") has returned otherwise
    auto finish = [done](bool result) { setLater(done, result); };
    auto *no = new CardButton(L("取消"), QColor::fromRgba(kCancelFill), QColor::fromRgba(kTextSecondary),
                              [finish]() mutable { finish(false); }, card);
    no->setObjectName(QStringLiteral("confirm-no"));
    auto *yes = new CardButton(spec.confirmText, spec.accent, Qt::white, [finish]() mutable { finish(true); }, card);
    yes->setObjectName(QStringLiteral("confirm-yes"));
    buttons->addWidget(no, 1);
    buttons->addWidget(yes, 1);
    v->addLayout(buttons);
    barrier->onEscape = [finish]() mutable { finish(false); };

    // At most 380 wide, with 10 free on each side in a narrow window: a width of 360 gives a card
    // of 340 at x = 10.
    const int w = std::min(kCardMaxW, barrier->width() - 20);
    // The width is fixed before the size is adjusted, because the height of the wrapped texts
    // depends on it, and the centring below needs that height.
    card->setFixedWidth(w);
    card->adjustSize();
    card->move((barrier->width() - w) / 2, (barrier->height() - card->height()) / 2);
    // The cover is the connection's context, so the connection ends with it and a page destroyed
    // later calls nothing.
    QObject::connect(page, &QObject::destroyed, barrier, [finish]() mutable { finish(false); });
    barrier->show();
    barrier->raise();
    barrier->setFocus();
    barrier->fade().animateTo(1, kShowMs, Easing::EaseOutCubic);

    const bool result = co_await done;
    if (barrierGuard) {
        Barrier *b = barrierGuard;
        // During the fade-out clicks already go to the page beneath, and the buttons cannot be
        // pressed again.
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Set before the animation starts, so that it is in place when the fade ends. It checks
        // the pointer itself, as the window may go during those 220 ms.
        b->fade().onFinished = [barrierGuard]() {
            if (barrierGuard) {
                barrierGuard->hide();
                barrierGuard->deleteLater(); // we may be inside one of its children's events
            }
        };
        b->fade().animateTo(0, kShowMs, Easing::EaseInCubic);
    }
    co_return result;
}

} // namespace kestro
