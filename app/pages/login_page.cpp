/*
 * Shows the login screen and runs its password sign-in, e-mail sign-up, password reset and QR
 * steps on one sheet that slides between two heights. Setting _step and calling rebuild replaces
 * the controls; typed text lives in page members, so it survives the replacement. apply then gives
 * the controls their state and texts from controls and shownMessage. The code and password
 * requests start in beginStep and end in stepDone or stepFailed, and check after the wait that the
 * page still exists. Replaced controls and header lines fade out as pictures while the live new
 * ones fade in.
 */
#include "pages/login_page.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/errors.h"
#include "i18n/format.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"
#include "pages/qr_signin.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/painters.h"
#include "ui/shadow.h"
#include "ui/widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kestro {

namespace {

constexpr QRgb kGroundTop = 0xFF1D5BFF;
constexpr QRgb kGroundBottom = 0xFF2F80ED;
constexpr QRgb kNoteGround = 0xFFE6F7F3;
constexpr QRgb kNoteText = 0xFF0B6B5A;
constexpr int kMapTop = 10;
// The vertical positions build on this value: the tagline starts at 74 + 28 + 10 = 112 and ends at
// 132, and headerTop counts on from the wordmark or the tagline.
constexpr double kHeaderTop = 74;
constexpr double kWordmarkHeight = 28;
// A diameter: paintEvent halves it to a radius of 130.
constexpr double kGlowSize = 260;
constexpr double kSheetHigh = 228;   // steps 2 and 4
constexpr double kSheetLow = 248;
constexpr double kContentGap = 22;   // from the sheet's top edge to the content column
constexpr double kSheetRadius = 30;
constexpr int kSheetMs = 320;
constexpr int kEnterMs = 220;        // a new step's content fades in sliding up (the old one out, sinking)
constexpr int kHeaderFadeMs = 250;
constexpr double kTaglineTop = kHeaderTop + kWordmarkHeight + 10;
constexpr double kTaglineHeight = 20;
constexpr double kEnterRise = 0.03;  // of the content's height
constexpr int kColumnLeft = 32;
constexpr int kColumnWidth = 336;
constexpr double kVersionY = 642;
// The column keeps this bottom edge whatever the sheet does. With its top at 270 or 248 the
// content gets 382 or 404 pixels, so a step with more rows needs the high sheet or smaller gaps.
constexpr int kColumnBottom = 652;   // the version text sits under the last line
constexpr int kFieldGap = 10;
constexpr int kButtonHeight = 46;
constexpr int kSignUpButtonHeight = 40;
constexpr int kDeviceListMax = 190;
constexpr char16_t kPinGlyph = 0xF045; // the icon font's "pin"
constexpr const char *kVersionText = "v2.0.61";

bool highSheet(SignInStep step) { return step == SignInStep::resetSet || step == SignInStep::signUpFinish; }

// The header's changing part sits under the wordmark, or under the tagline where one shows.
int headerTop(SignInStep step)
{
    // High sheet: 74 + 28 + 14 = 116, which is inside the tagline's band, so rebuild hides the
    // tagline there. Low sheet: 112 + 20 + 4 = 136.
    return int(highSheet(step) ? kHeaderTop + kWordmarkHeight + 14 : kTaglineTop + kTaglineHeight + 4);
}

// A widget drawn with its children into a transparent picture, sharp on high-density screens too.
QPixmap snapshot(QWidget *widget)
{
    // At least two picture pixels are used per logical pixel, so a 336 wide widget gives a 672
    // wide picture even on a plain screen. Rounding up keeps a fractional last row or column.
    // DrawChildren without the window background leaves the gaps between controls transparent, so
    // the sheet or the blue ground shows through while the picture fades.
    const double dpr = std::max(2.0, widget->devicePixelRatioF());
    QPixmap picture(QSize(int(std::ceil(widget->width() * dpr)), int(std::ceil(widget->height() * dpr))));
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

QString wait() { return L(QStringLiteral("请稍候…")); }

void restyle(QWidget *label, const QColor &color, double size, int weight = 400)
{
    textStyle(color, size, {.weight = weight}).applyTo(label);
}

} // namespace

// ---- small controls of this screen

// A text that acts like a link: a tap runs the action unless it is inactive (then it is dimmed).
class TextLink : public QWidget {
public:
    TextLink(const QString &text, const QColor &color, double size, std::function<void()> onTap, int weight = 500,
             QWidget *parent = nullptr)
        : QWidget(parent), _text(text), _style(textStyle(color, size, {.weight = weight})), _onTap(std::move(onTap))
    {
        // The size is measured once from the text and style, and neither has a setter. A link with
        // another text has to be a new TextLink, or it would be cut off or sit off centre.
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
        // An inactive link still receives mouse events from Qt; this test is what keeps the action
        // from running.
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
        // The release has to land on the link, so sliding off before letting go cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }

private:
    QString _text;
    TextStyle _style;
    std::function<void()> _onTap;
    bool _active = true;
};

// The three-way segment bar of steps 0, 3 and 5.
class AuthSegmentBar : public QWidget {
public:
    AuthSegmentBar(int index, QStringList labels, std::function<void(int)> onChange, QWidget *parent = nullptr)
        : QWidget(parent), _index(index), _labels(std::move(labels)), _onChange(std::move(onChange)), _pill(index, this)
    {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    // Hides QWidget::setDisabled. Qt goes on treating the bar as enabled and delivers clicks to
    // it; tapIndex is what turns them away, and paintEvent dims the labels.
    void setDisabled(bool disabled)
    {
        _disabled = disabled;
        setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }
    bool disabled() const { return _disabled; }
    int index() const { return _index; }
    // A tap on label i.
    void tapIndex(int i)
    {
        // A tap on the current label does nothing, so the callback runs on a real change only. The
        // range test lets a caller pass an index it has not checked.
        if (_disabled || i == _index || i < 0 || i >= _labels.size())
            return;
        _index = i;
        _pill.animateTo(i, 220, Easing::EaseOutCubic);
        if (_onChange)
            _onChange(i);
    }
    QRectF labelRect(int i) const
    {
        // The track lies 3 pixels inside the widget and is cut into equal parts. In a bar 336 by
        // 40 with three labels it is 330 wide, each part is 110, and label 2 starts at 3 + 220 =
        // 223. Painting and hit testing both use this, so they cannot drift apart.
        const QRectF track = rect().adjusted(3, 3, -3, -3);
        const double w = track.width() / _labels.size();
        return QRectF(track.left() + i * w, track.top(), w, track.height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1 pixel outline on whole pixels; without it the line
        // would straddle two rows and look blurred.
        const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(QColor::fromRgba(kSubPageGround));
        p.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
        const QRectF first = labelRect(0);
        // The animated value counts in labels, not pixels: 0.5 puts the pill halfway between
        // labels 0 and 1. It is turned into pixels at each paint, so a change of width in the
        // middle of a slide needs no correction.
        const QRectF pill(first.left() + _pill.value() * first.width(), first.top(), first.width(), first.height());
        drawShadow(p, pill, pill.height() / 2, {QColor(15, 23, 42, 20), 1, 4});
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        // Set after the track and the pill are drawn, so a disabled bar dims its labels alone.
        if (_disabled)
            p.setOpacity(0.6);
        for (int i = 0; i < _labels.size(); ++i) {
            const bool on = i == _index;
            TextStyle style = textStyle(QColor::fromRgba(on ? kAccent : kTextSecondary), 13, {.weight = on ? 700 : 500});
            // Four pixels stay free on each side, which leaves 102 of a 110 wide part. A label 120
            // wide at size 13 is drawn at 13 * 102 / 120, about 11. The size does not go below 8,
            // so a very long label can still be wider than its box.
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
    QStringList _labels;
    std::function<void(int)> _onChange;
    AnimatedValue _pill;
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
        // The tappable area: 22 pixels for the arrow and its gap, then the text, over the full row
        // height. The title at the right lies outside it and does not react.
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
        // Back to full strength, so that an inactive link does not dim the step's title as well.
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
        // The box does not flip itself. It reports the tap, and the owner answers with setChecked,
        // so the page's _agreed stays the one source of the state and the tick cannot disagree
        // with it.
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
            // Moved in by half of the 1.5 pen, so the outline's outer edge meets the same 16 pixel
            // box that the ticked state fills.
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
        // The picture covers the same area as the new controls, so a click on it has to pass
        // through to whatever lies there.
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
    // The starting opacity times the current level. A picture taken when its controls were at 0.6
    // goes from 0.6 to 0 and does not jump to 1 first. The clamp absorbs a level that leaves the
    // range 0 to 1.
    double opacity() const { return std::clamp(_from * _level(), 0.0, 1.0); }
    // A fade that starts over continues from where this one is now.
    void startOverFromHere() { _from = opacity(); }

private:
    // The opacity the fade starts from. startOverFromHere multiplies the present level into it, so
    // it has to run before the shared clock restarts: at level 0.4 a picture that began at 1 gets
    // 0.4 here, and when the level returns to 1 it still shows 0.4.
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
        // The level is asked for here and not stored, so the effect has no setter that would
        // schedule a repaint. Whoever drives the level must update the widget, as the header
        // clock's onTick does.
        const double level = std::clamp(_level(), 0.0, 1.0);
        if (level <= 0)
            return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        painter->save();
        // The pixmap and its offset are already in device coordinates. With the painter's own
        // transform left in place, position and scale would be applied twice.
        painter->setWorldTransform(QTransform());
        // Multiplied into the painter's opacity rather than replacing it, so an outer fade still
        // counts.
        painter->setOpacity(painter->opacity() * level);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    std::function<double()> _level;
};

// ---- LoginPage

LoginPage::LoginPage(AppModel &model, QWidget *parent)
    : Page(parent), _model(model), _user(model.user), _sheetTop(kSheetLow, this), _enter(1, this),
      _headerFade(kHeaderFadeMs), _leave(kEnterMs)
{
    setObjectName(QStringLiteral("login-page"));
    resize(kPageW, kPageH);

    auto *mark = new Wordmark(kWordmarkHeight, false, this);
    const QSize ms = mark->sizeHint();
    // Centred by the wordmark's own size hint and placed by hand; the page has no layout, and the
    // fixed positions in the constants rely on that.
    mark->setGeometry((kPageW - ms.width()) / 2, int(kHeaderTop), ms.width(), ms.height());
    _tagline = new QLabel(isEnglish() ? QStringLiteral("Fast · Stable · Secure") : QStringLiteral("高速 · 稳定 · 安全"), this);
    _tagline->setTextFormat(Qt::PlainText);
    _tagline->setAlignment(Qt::AlignCenter);
    textStyle(whiteAt(0.85), 13, {.letterSpacing = 1.8}).applyTo(_tagline);
    _tagline->setGeometry(0, int(kTaglineTop), kPageW, int(kTaglineHeight));
    _header = new QWidget(this);
    _header->setGeometry(kColumnLeft, headerTop(_step), kColumnWidth, 100);
    // The header's effect and the leaving picture both read this clock when they paint, so a tick
    // needs to do no more than ask both for a repaint.
    _headerFade.onTick = [this] {
        _header->update();
        if (_leavingHeader)
            _leavingHeader->update();
    };
    _headerFade.onCompleted = [this] {
        _header->setGraphicsEffect(nullptr); // still: drawn without the effect
        delete _leavingHeader;
    };
    _leave.onTick = [this] {
        if (_leavingContent)
            _leavingContent->update();
    };
    // The outgoing picture has reached level 0 by now and is dropped, so it does not stay in the
    // column as an invisible child.
    _leave.onCompleted = [this] { delete _leavingContent; };

    _column = new QWidget(this);
    // The two animated values drive different things: _sheetTop moves the sheet together with the
    // column, _enter moves and fades the content inside that column. They can run at the same time
    // because neither writes what the other one sets.
    _sheetTop.onStep = [this] { layoutSheet(); };
    _enter.onStep = [this] { moveContent(); };
    // The end goes through moveContent too: at value 1 it lands the content at y 0 and takes the
    // opacity effect off.
    _enter.onFinished = [this] { moveContent(); };
    // Comes before rebuild, which gives the new content the height of the column; the column has
    // no geometry of its own until this call.
    layoutSheet();
    rebuild();
}

LoginPage::~LoginPage() = default;

// Places the content for the current value of _enter. With a height of 382 the offset is 0.03 *
// 382, rounded to 11 pixels, at value 0, then 6 at 0.5 and 0 at 1. The effect is looked up each
// time because it exists only while a new step is coming in.
void LoginPage::moveContent()
{
    if (!_content)
        return;
    const double v = _enter.value();
    _content->move(0, int(std::round((1 - v) * kEnterRise * _content->height())));
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(_content->graphicsEffect())) {
        if (v >= 1)
            _content->setGraphicsEffect(nullptr); // still: drawn without the effect
        else
            fade->setOpacity(v);
    }
}

// Fits the column and its content to the sheet's present position. It runs on each step of the
// slide and again at the end of rebuild, so it works from the animated value and not from the
// target.
void LoginPage::layoutSheet()
{
    const double top = _sheetTop.value();
    // 22 below the low sheet's edge, 20 below the high one's, in between while it slides.
    const double lift = (kSheetLow - top) / (kSheetLow - kSheetHigh);
    // Halfway, with the sheet at 238, lift is 0.5 and the column starts at 238 + 22 - 1 = 259.
    const int columnTop = int(std::round(top + kContentGap - 2 * lift));
    // The content follows the sheet: 270 under the low sheet, 248 under the high one.
    _column->setGeometry(kColumnLeft, columnTop, kColumnWidth, kColumnBottom - columnTop);
    if (_content)
        _content->resize(kColumnWidth, _column->height());
    update();
}

// Tells whether the sign-in step shows the device list in place of its fields. It is derived from
// the model on each call; _builtFull remembers what was last built, and refresh compares the two.
bool LoginPage::fullShown() const
{
    return _step == SignInStep::signIn && !_model.fullDevices.isEmpty();
}

SignInControls LoginPage::controls() const
{
    // Two busy states go in separately: the model's, for a sign-in it is running, and the page's
    // own _busy, for a code, reset or sign-up request. apply is where the result reaches the
    // widgets.
    return signInControls(bool(_model.busy), _busy, _step, fullShown(), !_unbind.isEmpty());
}

// Rebuilds only when the device list has to appear or go away. Other changes go through apply,
// which keeps the existing fields and with them the cursor and the focus. When the list goes, the
// chosen device is forgotten, so a later list starts with nothing chosen.
void LoginPage::refresh()
{
    if (fullShown() != _builtFull) {
        if (!fullShown())
            _unbind.clear();
        rebuild();
    } else {
        apply();
    }
}

// Sets the page's own message, which is separate from the model's. The header is rebuilt as well,
// because on the sign-up finish step a plain note is shown up there and an error down in the
// message line.
void LoginPage::setMessage(const QString &text, bool error)
{
    _message = text;
    _error = error;
    rebuildHeader();
    apply();
}

// Moves to a step on the user's request and drops the old message. Typed texts are left alone, so
// going back finds them again. Arriving at the sign-up step asks for the offer each time; its note
// may come after the controls are up.
void LoginPage::goStep(SignInStep step)
{
    _step = step;
    _message.clear();
    rebuild();
    if (step == SignInStep::signUpAsk)
        detach(loadOffer(), QStringLiteral("signup-offer"));
}

void LoginPage::setAgreed(bool agreed)
{
    _agreed = agreed;
    // The box exists on the sign-up finish step; elsewhere the flag alone is kept.
    if (_consentBox)
        _consentBox->setChecked(agreed);
}

// ---- building

RyField *LoginPage::emailField()
{
    auto *field = new RyField(QStringLiteral("邮箱"), {.boxed = true, .icon = icons::MailOutline, .hint = QStringLiteral("请输入邮箱")});
    field->setObjectName(QStringLiteral("email"));
    // The sign-in, reset and sign-up steps each build this field over the same _user, so an
    // address typed in one is there in the others. The text goes in before the signal is
    // connected, so filling the field does not write back.
    field->setText(_user);
    connect(field->input(), &QLineEdit::textChanged, this, [this](const QString &t) { _user = t; });
    _emailField = field;
    return field;
}

// Makes a boxed field tied to a string: it starts with the string's text and writes each edit
// back. The connection keeps the bare pointer, so the string has to live as long as the field; the
// callers pass members of the page. A rebuild can therefore delete the field without losing what
// was typed.
RyField *LoginPage::textField(const QString &label, char16_t icon, QString *text, bool password,
                              std::function<void()> onSubmitted)
{
    auto *field = new RyField(label, {.password = password, .onSubmitted = std::move(onSubmitted), .boxed = true, .icon = icon});
    field->setText(*text);
    connect(field->input(), &QLineEdit::textChanged, this, [text](const QString &t) { *text = t; });
    return field;
}

// Creates the line empty. apply gives it text and colour and hides it while there is nothing to
// say, so each builder only has to choose its place.
QWidget *LoginPage::messageLine()
{
    auto *line = new PlainLabel(QString(), QColor::fromRgba(kTextSecondary), 12.5);
    line->setObjectName(QStringLiteral("message"));
    _messageLine = line;
    return line;
}

// Adds the code and the two password fields for both the reset and the sign-up step, which share
// _code, _newPassword and _repeat. Enter submits from the last field alone. The gap goes between
// fields, not before the first, and the fields join _codeInputs so that apply can lock them during
// a request.
void LoginPage::addCodeFields(QVBoxLayout *column, const QString &newLabel, const QString &repeatLabel, int gap,
                              const std::function<void()> &onSubmitted)
{
    auto *code = textField(QStringLiteral("验证码（6 位）"), kPinGlyph, &_code, false);
    code->setObjectName(QStringLiteral("code"));
    auto *next = textField(newLabel, icons::LockOutline, &_newPassword, true);
    next->setObjectName(QStringLiteral("new-password"));
    auto *repeat = textField(repeatLabel, icons::LockOutline, &_repeat, true, onSubmitted);
    repeat->setObjectName(QStringLiteral("repeat"));
    for (RyField *f : {code, next, repeat}) {
        if (f != code)
            column->addSpacing(gap);
        column->addWidget(f);
        _codeInputs << f;
    }
}

void LoginPage::addStepButton(QVBoxLayout *column, const QString &label, std::function<void()> action, int height)
{
    // Kept apart from the button because apply replaces the button's label with the waiting text
    // and needs this one to put it back.
    _stepLabel = label;
    _stepButton = new RyButton(_stepLabel, std::move(action), height, false, true);
    _stepButton->setObjectName(QStringLiteral("step-button"));
    column->addWidget(_stepButton);
}

void LoginPage::addResendLink(QVBoxLayout *column, std::function<void()> action)
{
    _resend = new TextLink(L(QStringLiteral("重新发送验证码")), QColor::fromRgba(kAccent), 13, std::move(action));
    _resend->setObjectName(QStringLiteral("resend"));
    column->addWidget(_resend, 0, Qt::AlignHCenter);
}

// Replaces the outgoing content with a picture that fades out. It has to run while the old content
// still exists, since rebuild deletes that right afterwards. Without animations the old content
// simply disappears.
void LoginPage::leaveContent()
{
    // A fade still running gives way to the newer one.
    delete _leavingContent;
    if (!_content || AnimationTicker::instant())
        return;
    double from = 1;
    // A content still fading in is taken over at the opacity it had reached. The effect comes off
    // before the snapshot, because otherwise its opacity would be in the picture and then be
    // applied a second time through from.
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(_content->graphicsEffect())) {
        from = fade->opacity(); // it was still coming in
        _content->setGraphicsEffect(nullptr);
    }
    // Copied now because the picture outlives _content and needs the height at each paint.
    const double height = _content->height();
    // Fades out on an ease-in curve, sinking back by the distance a new content rises.
    const auto level = [this] { return ease(Easing::EaseInCubic, 1 - _leave.value()); };
    // Example for a height of 382: with _leave at 0.5 the level is 0.5 cubed, 0.125, and the
    // picture has sunk by 0.875 * 0.03 * 382, about 10 pixels.
    auto *leaving = new LeavingPicture(snapshot(_content), from, level,
                                       [level, height] { return (1 - level()) * kEnterRise * height; }, _column);
    leaving->setObjectName(QStringLiteral("leaving-content"));
    leaving->setGeometry(_content->geometry());
    leaving->lower(); // under the new content, as both stand at the column's top left
    leaving->show();
    _leavingContent = leaving;
    _leave.forward();
}

// Replaces the controls with those of _step and then lets apply set their states. Callers set
// _step, _message and the text members first, because the new fields are filled from them. Called
// again for the same step, as when a code is sent once more, it swaps the controls without any
// movement.
void LoginPage::rebuild()
{
    if (_shownStep && _step != *_shownStep)
        leaveContent();
    _builtFull = fullShown();
    _builtStep = _step;
    // These lists gather controls while the builders run. They are emptied first, so they hold the
    // new controls alone and do not grow with each rebuild.
    _deviceMarks.clear();
    _deviceRows.clear();
    _codeInputs.clear();
    _consentLinks.clear();
    delete _content;
    _content = new QWidget(_column);
    _content->setGeometry(0, 0, kColumnWidth, _column->height());
    // The builders mostly create widgets without a parent. Adding them to this layout makes them
    // children of _content, so deleting _content on the next rebuild takes them along.
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool segmented = _step == SignInStep::signIn || _step == SignInStep::signUpAsk || _step == SignInStep::qr;
    if (segmented) {
        const int index = _step == SignInStep::signIn ? 0 : _step == SignInStep::signUpAsk ? 1 : 2;
        const QStringList labels = isEnglish() ? QStringList{QStringLiteral("Sign in"), QStringLiteral("Sign up"), QStringLiteral("QR code")}
                                               : QStringList{QStringLiteral("密码登录"), QStringLiteral("邮箱注册"), QStringLiteral("二维码登录")};
        // Index 0, 1 and 2 stand for password, sign-up and QR, the same order as the labels and as
        // the index computed above. A change to one has to be made in the others.
        _segments = new AuthSegmentBar(index, labels, [this](int i) {
            const SignInStep next = i == 0 ? SignInStep::signIn : i == 1 ? SignInStep::signUpAsk : SignInStep::qr;
            if (next != _step)
                goStep(next);
        });
        _segments->setObjectName(QStringLiteral("segments"));
        column->addWidget(_segments);
    } else {
        const bool signUp = _step == SignInStep::signUpFinish;
        const bool en = isEnglish();
        const QString text = signUp ? (en ? QStringLiteral("Back to sign up") : QStringLiteral("返回修改邮箱"))
                                    : (en ? QStringLiteral("Back to sign in") : QStringLiteral("返回密码登录"));
        const QString title = signUp ? (en ? QStringLiteral("Verify email") : QStringLiteral("完成注册"))
                                     : (en ? QStringLiteral("Reset password") : QStringLiteral("重置密码"));
        // The target is worked out at the time of the tap: from the sign-up finish step back to
        // the sign-up step, from either reset step back to sign-in.
        _backLink = new BackLinkRow(text, title, [this] {
            goStep(_step == SignInStep::signUpFinish ? SignInStep::signUpAsk : SignInStep::signIn);
        });
        _backLink->setObjectName(QStringLiteral("back-link"));
        column->addWidget(_backLink);
    }
    column->addSpacing(highSheet(_step) ? 12 : 20);

    switch (_step) {
    case SignInStep::signIn:
        if (_builtFull)
            buildDeviceChoice(column);
        else
            buildSignIn(column);
        break;
    case SignInStep::resetAsk:
        buildResetAsk(column);
        break;
    case SignInStep::resetSet:
        buildResetSet(column);
        break;
    case SignInStep::signUpAsk:
        buildSignUpAsk(column);
        break;
    case SignInStep::signUpFinish:
        buildSignUpFinish(column);
        break;
    case SignInStep::qr:
        _qr = new QrSignIn(_model);
        column->addWidget(_qr);
        break;
    }
    column->addStretch(1);
    // Qt does not show a child that is added to an already visible parent, so without this call
    // later steps would stay blank.
    _content->show();
    if (_step != _shownStep) {
        // A new step fades in, rising from 3 % of its height; a rebuild of the same step does not move.
        _shownStep = _step;
        // The very first build comes through here too, since _shownStep is still empty then; it
        // fades in, but nothing fades out. moveContent is called at once so that the first frame
        // already has the starting offset and opacity.
        auto *fade = new QGraphicsOpacityEffect(_content);
        fade->setOpacity(0);
        _content->setGraphicsEffect(fade);
        _enter.set(0);
        _enter.animateTo(1, kEnterMs, Easing::EaseOutCubic);
        moveContent();
    }

    _tagline->setVisible(!highSheet(_step));
    const double top = highSheet(_step) ? kSheetHigh : kSheetLow;
    // Nothing starts when the sheet already rests at the right height. If it is still on its way,
    // the slide is started again from where it is.
    if (_sheetTop.target() != top || _sheetTop.value() != top)
        _sheetTop.animateTo(top, kSheetMs, Easing::EaseInOutCubic);
    // The new content is sized to the column first, then the header gets the new step's place and
    // lines. apply comes last because it needs the controls to exist.
    layoutSheet();
    rebuildHeader();
    apply();
}

void LoginPage::buildSignIn(QVBoxLayout *column)
{
    column->addWidget(emailField());
    column->addSpacing(kFieldGap + 2);
    // Created ahead of the password field, which takes it as the widget at its right end.
    _forgot = new TextLink(L(QStringLiteral("忘记密码")), QColor::fromRgba(kAccent), 12.5,
                           [this] { goStep(SignInStep::resetAsk); });
    _forgot->setObjectName(QStringLiteral("forgot"));
    auto *password = new RyField(QStringLiteral("密码"), {.password = true,
                                                        .onSubmitted = [this] { submit(); },
                                                        .boxed = true,
                                                        .icon = icons::LockOutline,
                                                        .hint = QStringLiteral("请输入密码"),
                                                        .trailing = _forgot});
    password->setObjectName(QStringLiteral("password"));
    password->setText(_password);
    connect(password->input(), &QLineEdit::textChanged, this, [this](const QString &t) { _password = t; });
    _passwordField = password;
    column->addWidget(password);
    column->addSpacing(18);
    _signInButton = new RyButton(L(QStringLiteral("登录")), [this] { submit(); }, kButtonHeight, false, true);
    _signInButton->setObjectName(QStringLiteral("sign-in"));
    column->addWidget(_signInButton);
    // The way back to the main screen is offered only when the services report a template;
    // otherwise _backToMain is not built for this step.
    if (_model.services().hasTemplate()) {
        column->addSpacing(8);
        _backToMain = new TextLink(L(QStringLiteral("返回")), QColor::fromRgba(kTextSecondary), 13,
                                   [this] { _model.goTo(Screen::main); });
        _backToMain->setObjectName(QStringLiteral("back-to-main"));
        column->addWidget(_backToMain, 0, Qt::AlignHCenter);
    }
    column->addSpacing(8);
    column->addWidget(messageLine());
}

// Builds the device list that stands in for the sign-in fields. The e-mail and password typed
// before are not on screen now, but _user and _password still hold them, and signInUnbinding sends
// them along with the chosen device.
void LoginPage::buildDeviceChoice(QVBoxLayout *column)
{
    column->addWidget(new PlainLabel(L(QStringLiteral("设备名额已用完。请选择一台不用的设备解绑，然后继续登录：")),
                                     QColor::fromRgba(kTextPrimary), 13.5, {.lineHeight = 1.4}));
    column->addSpacing(8);

    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (const FullDevice &d : _model.fullDevices) {
        auto *row = new Card(CardStyle{.radius = 12, .margin = QMargins(0, 0, 0, 0), .padding = QMargins(12, 9, 12, 9)});
        auto *line = new QHBoxLayout;
        line->setSpacing(10);
        auto *mark = new RadioMark(d.address == _unbind, 20);
        line->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QString title = d.name + QStringLiteral(" · ") + deviceTypeLabel(d.type);
        if (!d.appVersion.isEmpty())
            title += QStringLiteral(" (") + L(QStringLiteral("应用版本")) + QStringLiteral(": ") + d.appVersion + QStringLiteral(")");
        texts->addWidget(new PlainLabel(title, QColor::fromRgba(kTextPrimary), 14, {.weight = 600, .maxLines = 2}));
        QStringList details;
        if (!d.model.isEmpty())
            details << L(QStringLiteral("设备型号")) + QStringLiteral(": ") + d.model;
        // One line tells when the device was last active, and the first fact available wins: the
        // last login time, then being online now, then the last-seen text. The last-seen text is
        // shown as it comes, while the two login times go through localTimeText.
        if (!d.lastLoginAt.isEmpty())
            details << L(QStringLiteral("最后登录时间")) + QStringLiteral(": ") + localTimeText(d.lastLoginAt);
        else if (d.online)
            details << L(QStringLiteral("最后在线")) + QStringLiteral(": ") + L(QStringLiteral("在线"));
        else if (!d.lastSeen.isEmpty())
            details << L(QStringLiteral("最后在线")) + QStringLiteral(": ") + d.lastSeen;
        if (!d.addedAt.isEmpty())
            details << L(QStringLiteral("首次登录时间")) + QStringLiteral(": ") + localTimeText(d.addedAt);
        for (const QString &detail : details)
            texts->addWidget(new PlainLabel(detail, QColor::fromRgba(kTextSecondary), 12, {.maxLines = 2}));
        line->addLayout(texts, 1);
        row->addLayout(line);
        // Copied out of the device so that the tap handler and the mark own their address;
        // cancelChoice empties the model's list while these rows still exist.
        const QString address = d.address;
        tappable([this, address] { chooseDevice(address); }, row);
        rows->addWidget(row);
        _deviceMarks.append({QPointer<RadioMark>(mark), address});
        _deviceRows.append(QPointer<QWidget>(row));
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("device-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
    scroll->viewport()->setAutoFillBackground(false);
    list->setAttribute(Qt::WA_TranslucentBackground);
    list->setStyleSheet(QStringLiteral("background:transparent;"));
    scroll->setWidget(list);
    // The width is fixed before measuring, because wrapped lines make the height depend on it.
    // heightForWidth gives -1 where the layout has no such dependence, and the size hint is used
    // then. A list 120 high gets 120 pixels; one of 400 gets 190 and scrolls.
    list->setFixedWidth(kColumnWidth);
    list->adjustSize();
    scroll->setFixedHeight(std::min(kDeviceListMax, list->heightForWidth(kColumnWidth) > 0 ? list->heightForWidth(kColumnWidth)
                                                                                            : list->sizeHint().height()));
    column->addWidget(scroll);
    column->addSpacing(10);

    _unbindButton = new RyButton(L(QStringLiteral("解绑所选设备并登录")), [this] { signInUnbinding(); }, kButtonHeight, false, true);
    _unbindButton->setObjectName(QStringLiteral("unbind-sign-in"));
    column->addWidget(_unbindButton);
    column->addSpacing(8);
    _cancelChoice = new TextLink(L(QStringLiteral("取消")), QColor::fromRgba(kAccent), 13, [this] { cancelChoice(); });
    _cancelChoice->setObjectName(QStringLiteral("cancel-choice"));
    column->addWidget(_cancelChoice, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    column->addWidget(messageLine());
}

void LoginPage::buildResetAsk(QVBoxLayout *column)
{
    column->addWidget(emailField());
    column->addSpacing(8);
    column->addWidget(new PlainLabel(L(QStringLiteral("输入注册邮箱，我们将向您发送 6 位验证码")),
                                     QColor::fromRgba(kTextSecondary), 12.5));
    column->addSpacing(18);
    addStepButton(column, L(QStringLiteral("发送验证码")), [this] { detach(askCode(), QStringLiteral("reset-code")); }, kButtonHeight);
    column->addSpacing(10);
    column->addWidget(messageLine());
}

void LoginPage::buildResetSet(QVBoxLayout *column)
{
    // One action for both Enter in the last field and the button, so the two cannot come to
    // differ.
    const auto setPassword = [this] { detach(setNew(), QStringLiteral("reset-password")); };
    addCodeFields(column, QStringLiteral("新密码（至少 8 位）"), QStringLiteral("再输一次新密码"), kFieldGap - 2, setPassword);
    column->addSpacing(16);
    addStepButton(column, L(QStringLiteral("设置新密码")), setPassword, kButtonHeight);
    column->addSpacing(8);
    // Runs the same request as the step before. Its success leads to this step again, so the
    // fields are rebuilt with the text already typed.
    addResendLink(column, [this] { detach(askCode(), QStringLiteral("reset-code")); });
    column->addSpacing(4);
    column->addWidget(messageLine());
}

void LoginPage::buildSignUpAsk(QVBoxLayout *column)
{
    column->addWidget(emailField());
    // An empty, hidden place for the offer note, whose text may arrive after the step is built.
    // The 12 pixel gap is inside the holder, so it takes up no room while there is no note; apply
    // puts the card in and shows it.
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("offer-note"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 12, 0, 0);
    holder->setVisible(false);
    _noteHolder = holder;
    column->addWidget(holder);
    column->addSpacing(kFieldGap + 2);
    auto *invite = textField(QStringLiteral("邀请码（选填）"), icons::CardGiftcard, &_invite, false,
                             [this] { detach(askSignupCode(), QStringLiteral("signup-code")); });
    invite->setObjectName(QStringLiteral("invite"));
    // Not a code field, but listed with them so that apply locks it together with the others
    // during a request.
    _codeInputs << invite;
    column->addWidget(invite);
    column->addSpacing(18);
    addStepButton(column, L(QStringLiteral("发送验证码")), [this] { detach(askSignupCode(), QStringLiteral("signup-code")); },
                  kButtonHeight);
    column->addSpacing(10);
    column->addWidget(messageLine());
}

void LoginPage::buildSignUpFinish(QVBoxLayout *column)
{
    const auto register_ = [this] { detach(signUp(), QStringLiteral("signup")); };
    addCodeFields(column, QStringLiteral("设置密码（至少 8 位）"), QStringLiteral("再输一次密码"), kFieldGap - 4, register_);
    column->addSpacing(12);

    auto *consent = new QWidget;
    consent->setObjectName(QStringLiteral("consent"));
    auto *row = new QHBoxLayout(consent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Flips the page's flag, and setAgreed passes the new state back to the box. checkSignUp
    // receives that flag, not the box.
    _consentBox = new CheckBox(_agreed, [this] { setAgreed(!_agreed); });
    row->addWidget(_consentBox);
    auto *agree = new QLabel(L(QStringLiteral("我同意")));
    agree->setTextFormat(Qt::PlainText);
    restyle(agree, QColor::fromRgba(kTextSecondary), 12.5);
    row->addWidget(agree);
    // Opens a legal page through the model. The key and the address on the product site both go to
    // Remote::link. The two links below hold their own copy of this lambda, as the local one ends
    // with this method.
    const auto open = [this](const char *key, const char *path) {
        const QString address = Remote::link(QString::fromLatin1(key), QString::fromLatin1(kProductSite) + QString::fromLatin1(path));
        detach(_model.openLink(address), QStringLiteral("open-link"));
    };
    auto *terms = new TextLink(L(QStringLiteral("服务条款")), QColor::fromRgba(kAccent), 12.5, [open] { open("terms", "/terms"); });
    auto *dot = new QLabel(QStringLiteral(" · "));
    restyle(dot, QColor::fromRgba(kTextSecondary), 12.5);
    auto *privacy = new TextLink(L(QStringLiteral("隐私政策")), QColor::fromRgba(kAccent), 12.5,
                                 [open] { open("privacy", "/privacy"); });
    row->addWidget(terms);
    row->addWidget(dot);
    row->addWidget(privacy);
    row->addStretch(1);
    _consentLinks << terms << privacy;
    column->addWidget(consent);
    column->addSpacing(12);

    addStepButton(column, L(QStringLiteral("注册并登录")), register_, kSignUpButtonHeight);
    column->addSpacing(6);
    addResendLink(column, [this] { detach(askSignupCode(), QStringLiteral("signup-code")); });
    column->addSpacing(2);
    column->addWidget(messageLine());
}

// Turns the present header lines into a fading picture. rebuildHeader has to call it before it
// moves the header or deletes its lines, and before the clock restarts, because the opacities
// reached so far are read from that clock.
void LoginPage::leaveHeader()
{
    if (AnimationTicker::instant()) {
        delete _leavingHeader;
        return;
    }
    if (_header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) {
        // Nothing shows now: a picture still fading keeps fading from where it is.
        if (_leavingHeader)
            _leavingHeader->startOverFromHere();
        return;
    }
    delete _leavingHeader;
    double from = 1;
    // An effect on the header means its lines were still fading in, so the picture starts at the
    // level they had. The effect is removed first, so the snapshot is taken at full strength.
    if (_header->graphicsEffect()) {
        from = _headerFade.value(); // it was still coming in
        _header->setGraphicsEffect(nullptr);
    }
    auto *leaving = new LeavingPicture(snapshot(_header), from, [this] { return 1 - _headerFade.value(); },
                                       [] { return 0.0; }, this);
    leaving->setObjectName(QStringLiteral("leaving-header"));
    // _step is already the new step here, so the picture fades at the new header's place, for
    // example at 116 when going from a low to a high sheet.
    leaving->setGeometry(QRect(QPoint(kColumnLeft, headerTop(_step)), _header->size()));
    leaving->stackUnder(_header);
    leaving->show();
    _leavingHeader = leaving;
}

// Rebuilds the lines under the wordmark: the address a code was sent to on the sign-up finish
// step, the address alone on the reset step, and nothing elsewhere. Leaving and entering share
// _headerFade: at 0.3 the new lines have opacity 0.3 and the old picture 0.7 of its starting
// value.
void LoginPage::rebuildHeader()
{
    // The part cross-fades when the step changes or the message turns empty or not empty.
    const std::pair<SignInStep, bool> key{_step, !_message.isEmpty()};
    // On the first call there is no earlier key, so the first header appears without a fade. A new
    // text in place of another one on the same step leaves the key as it was and is swapped at
    // once.
    const bool change = _headerKey && *_headerKey != key;
    _headerKey = key;
    if (change)
        leaveHeader();
    _header->move(kColumnLeft, headerTop(_step));
    // Direct children only: a card deletes its own labels, so a recursive list would still hold
    // pointers to labels that are already gone.
    for (QWidget *child : _header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // A widget holds one layout, and Qt refuses a second while the first is still there.
    delete _header->layout();
    auto *column = new QVBoxLayout(_header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const QString email = _user.trimmed();
    const auto whiteLine = [](const QString &text, double size, int weight, double opacity) {
        auto *label = new PlainLabel(text, whiteAt(opacity), size, {.weight = weight, .maxLines = 2, .alignment = Qt::AlignHCenter | Qt::AlignTop});
        label->setObjectName(QStringLiteral("header-line"));
        return label;
    };
    if (_step == SignInStep::signUpFinish) {
        // A plain note gets a card with the message inside. An error leaves the two bare lines
        // here, and shownMessage sends its text to the line below the controls.
        const bool note = !_message.isEmpty() && !_error;
        if (note) {
            auto *card = new Card(CardStyle{.radius = 14,
                                            .fill = whiteAt(0.14),
                                            .border = whiteAt(0.22),
                                            .margin = QMargins(0, 0, 0, 0),
                                            .padding = QMargins(14, 9, 14, 9),
                                            .spacing = 2});
            card->setObjectName(QStringLiteral("header-card"));
            card->add(whiteLine(L(QStringLiteral("验证码已发送至")), 12.5, 400, 0.85));
            card->add(whiteLine(email, 14, 700, 1.0));
            card->add(whiteLine(L(_message), 12, 400, 0.85));
            column->addWidget(card);
        } else {
            column->addWidget(whiteLine(L(QStringLiteral("验证码已发送至")), 12.5, 400, 0.85));
            column->addWidget(whiteLine(email, 14, 700, 1.0));
        }
    } else if (_step == SignInStep::resetSet) {
        column->addSpacing(6);
        column->addWidget(whiteLine(email, 14, 700, 1.0));
    }
    column->addStretch(1);
    // Shown now, not on the next turn of the event loop, so that no frame misses them.
    const QList<QWidget *> lines = _header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *line : lines)
        line->show();

    if (!change)
        return;
    const bool shows = !lines.isEmpty();
    // Animations are off, or nothing comes in and nothing goes out. The clock is stopped, so what
    // its onCompleted does is done here instead.
    if (AnimationTicker::instant() || (!shows && !_leavingHeader)) {
        // Nothing to fade: no frames.
        _headerFade.stop();
        _header->setGraphicsEffect(nullptr);
        delete _leavingHeader;
        return;
    }
    if (shows) {
        // Setting an effect deletes the one before it. The level counts as 1 while the clock
        // stands still, so the header is not hidden between this line and the start of the fade.
        _header->setGraphicsEffect(new LiveOpacity([this] { return _headerFade.running() ? _headerFade.value() : 1.0; }, _header));
    } else {
        _header->setGraphicsEffect(nullptr);
    }
    _headerFade.forward();
}

// Brings the controls in line with the page's state. Each step builds only some of them, hence the
// tests before use. It builds nothing except the offer card, so it can be called after any change,
// and whoever changes state without a rebuild has to call it.
void LoginPage::apply()
{
    const SignInControls c = controls();
    if (_segments)
        _segments->setDisabled(!c.segments);
    if (_backLink)
        _backLink->setActive(c.backLink);
    if (_emailField)
        _emailField->setEnabledInput(c.email);
    if (_passwordField)
        _passwordField->setEnabledInput(c.password);
    if (_forgot)
        _forgot->setActive(c.forgot);
    if (_signInButton) {
        // setBusy follows whether the button may be used, the label whether its own work is
        // running. A button locked for another reason therefore keeps its normal text. The unbind
        // and step buttons below work the same way.
        _signInButton->setBusy(!c.signInActive);
        _signInButton->setLabel(c.signInBusy ? wait() : L(QStringLiteral("登录")));
    }
    if (_backToMain)
        _backToMain->setActive(c.backToMain);
    for (const auto &[mark, address] : _deviceMarks) {
        // The selection is not stored in the marks: the one whose address equals _unbind is
        // selected, so choosing another device also clears the previous mark.
        if (mark)
            mark->setSelected(address == _unbind);
    }
    for (const QPointer<QWidget> &row : _deviceRows) {
        if (row)
            row->setCursor(c.deviceRows ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (_unbindButton) {
        _unbindButton->setBusy(!c.unbindActive);
        _unbindButton->setLabel(c.unbindBusy ? wait() : L(QStringLiteral("解绑所选设备并登录")));
    }
    if (_cancelChoice)
        _cancelChoice->setActive(c.cancelChoice);
    for (const QPointer<RyField> &f : _codeInputs) {
        if (f)
            f->setEnabledInput(c.codeInputs);
    }
    if (_consentBox) {
        _consentBox->setActive(c.consent);
        _consentBox->setChecked(_agreed);
    }
    for (const QPointer<TextLink> &link : _consentLinks) {
        if (link)
            link->setActive(c.consent);
    }
    if (_stepButton) {
        _stepButton->setBusy(!c.stepActive);
        _stepButton->setLabel(c.stepBusy ? wait() : _stepLabel);
    }
    if (_resend)
        _resend->setActive(c.resend);
    if (_noteHolder) {
        auto *layout = static_cast<QVBoxLayout *>(_noteHolder->layout());
        // The card is added once and recognised by its object name, since apply runs many times.
        // Because of that a changed note does not reach an existing card; loadOffer deletes the
        // old card first.
        if (!_offerNote.isEmpty() && _noteHolder->findChild<QWidget *>(QStringLiteral("note-card")) == nullptr) {
            auto *card = new Card(CardStyle{.radius = 12,
                                            .fill = QColor::fromRgba(kNoteGround),
                                            .borderWidth = 0,
                                            .margin = QMargins(0, 0, 0, 0),
                                            .padding = QMargins(14, 10, 14, 10)});
            card->setObjectName(QStringLiteral("note-card"));
            card->add(new PlainLabel(_offerNote, QColor::fromRgba(kNoteText), 13, {.weight = 600}));
            layout->addWidget(card);
        }
        _noteHolder->setVisible(!_offerNote.isEmpty());
    }
    if (_messageLine) {
        const QString text = shownMessage();
        // The colour has to follow the text's source. On the sign-in step, with no message of the
        // page's own and no device list, the text is the model's, so the model's error flag
        // decides.
        const bool error = (_step == SignInStep::signIn && !fullShown() && _message.isEmpty()) ? _model.messageError : _error;
        restyle(_messageLine, QColor::fromRgba(error ? kError : kTextSecondary), _step == SignInStep::signUpFinish ? 12 : 12.5);
        _messageLine->setPlainText(text);
        _messageLine->setVisible(!text.isEmpty());
    }
}

QString LoginPage::shownMessage() const
{
    // The page's own message comes before the model's, and the device list hides the model's. On
    // the sign-up finish step only errors appear here, as the header card carries the note. The QR
    // step gets no text from the page.
    switch (_step) {
    case SignInStep::signIn:
        if (!_message.isEmpty())
            return L(_message);
        // The model's texts are its own source texts: shown in the interface language, as on main.
        return fullShown() || _model.message.isEmpty() ? QString() : L(_model.message);
    case SignInStep::signUpFinish:
        return _error ? L(_message) : QString();
    case SignInStep::qr:
        return {};
    default:
        return _message.isEmpty() ? QString() : L(_message);
    }
}

// ---- painting

void LoginPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, height());
    ground.setColorAt(0, QColor::fromRgba(kGroundTop));
    ground.setColorAt(1, QColor::fromRgba(kGroundBottom));
    p.fillRect(rect(), ground);
    p.drawPixmap(0, kMapTop, dotMapPicture(devicePixelRatioF()));
    const QPointF glow(width() / 2.0, kHeaderTop + 38);
    QRadialGradient halo(glow, kGlowSize / 2);
    halo.setColorAt(0, whiteAt(0.25));
    halo.setColorAt(1, whiteAt(0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(glow, kGlowSize / 2, kGlowSize / 2);

    const double top = _sheetTop.value();
    // The sheet reaches 30 pixels, its corner radius, below the page, so the lower rounded corners
    // are cut off and only the upper ones show.
    const QRectF sheet(0, top, width(), height() - top + kSheetRadius);
    QPainterPath shape;
    shape.addRoundedRect(sheet, kSheetRadius, kSheetRadius);
    // Drawn before the sheet, which then covers the part inside its edge. Only the sheet's top 80
    // pixels cast it, as the lower edge is out of view.
    drawShadow(p, QRectF(0, top, width(), 80), kSheetRadius, {QColor(15, 23, 42, 40), -4, 24});
    p.setBrush(Qt::white);
    p.drawPath(shape);

    // The text is centred on 642 in a box from 632 to 652, ending level with the column's bottom.
    drawStyledText(p, QRectF(0, kVersionY - 10, width(), 20), QString::fromLatin1(kVersionText),
                   textStyle(withOpacity(QColor::fromRgba(kTextSecondary), 0.7), 11), Qt::AlignCenter);
}

// ---- operations

QCoro::Task<> LoginPage::runSignIn(QString unbind)
{
    // A successful sign-in can replace this page while the coroutine waits. After the wait,
    // members, _model included, may be used only once this pointer has been tested.
    const QPointer<LoginPage> self(this);
    auto task = _model.signIn(unbind);
    co_await std::move(task);
    if (!self)
        co_return;
    // The password is wiped only when the sign-in reached the main screen. After a failure, or
    // when the device list comes up, it stays for the next try.
    if (_model.screen == Screen::main) {
        _password.clear();
        if (_passwordField)
            _passwordField->setText(QString());
    }
}

// Starts a sign-in with the typed values. They go into the model first, because runSignIn passes
// on nothing but the device to unbind, which is empty here.
void LoginPage::submit()
{
    _model.user = _user;
    _model.password = _password;
    _unbind.clear();
    detach(runSignIn(QString()), QStringLiteral("login"));
}

void LoginPage::signInUnbinding()
{
    // Without a chosen device there is nothing to unbind, and a running sign-in must not be
    // started a second time.
    if (_unbind.isEmpty() || _model.busy)
        return;
    _model.user = _user;
    _model.password = _password;
    detach(runSignIn(_unbind), QStringLiteral("login"));
}

void LoginPage::chooseDevice(const QString &address)
{
    // The choice is frozen while a sign-in runs, so the marked device stays the one that was sent.
    if (_model.busy)
        return;
    _unbind = address;
    apply();
}

void LoginPage::cancelChoice()
{
    if (_model.busy)
        return;
    // Both are cleared before the model notifies, because fullShown reads fullDevices: a refresh
    // set off by setMessage then already sees the list gone and rebuilds.
    _unbind.clear();
    _model.fullDevices.clear();
    _model.setMessage(QString());
    // setMessage notifies; a page driven without the root view rebuilds here.
    if (_builtFull)
        rebuild();
}

// Opens a request: returns false when one is already running, silently, or when the caller's check
// refused the input, with the refusal shown. On true the page is busy, and the caller has to end
// that through stepDone, stepFailed or by clearing _busy itself; otherwise the controls stay
// locked.
bool LoginPage::beginStep(const std::optional<QString> &refusal)
{
    if (_busy)
        return false;
    if (refusal) {
        setMessage(*refusal, true);
        return false;
    }
    _busy = true;
    _message.clear();
    apply();
    return true;
}

// Ends a request that worked. It sets _step directly because goStep would clear the message, and
// the note has to be in place before rebuild, whose header depends on it.
void LoginPage::stepDone(SignInStep next, const QString &note)
{
    _busy = false;
    _step = next;
    _message = note;
    _error = false;
    rebuild();
}

void LoginPage::stepFailed(std::exception_ptr error)
{
    // Cleared before setMessage, whose apply then unlocks the controls so that the user can try
    // again.
    _busy = false;
    setMessage(errorText(error), true);
}

QCoro::Task<> LoginPage::askCode()
{
    const QString email = _user.trimmed();
    if (!beginStep(checkResetEmail(email)))
        co_return;
    // The page may be destroyed during the request. Both the success and the failure path test
    // this pointer before they touch a member.
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    try {
        auto request = services.requestResetCode(email);
        co_await std::move(request);
        if (!self)
            co_return;
        // The service's own text is not shown: it would tell whether the address has an account.
        stepDone(SignInStep::resetSet, QStringLiteral("如果这个邮箱已注册，验证码已发送，10 分钟内有效。请同时检查垃圾邮件。"));
    } catch (...) {
        if (self)
            stepFailed(std::current_exception());
    }
}

QCoro::Task<> LoginPage::setNew()
{
    if (!beginStep(checkNewPassword(_code, _newPassword, _repeat)))
        co_return;
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    // Copies held by the coroutine, so the request does not depend on the page's members once it
    // has started.
    const QString email = _user, code = _code, password = _newPassword;
    try {
        auto request = services.resetPassword(email, code, password);
        co_await std::move(request);
        if (!self)
            co_return;
        // Emptied before stepDone, because its rebuild fills the sign-in fields from the members.
        // The old _password goes too, as it no longer fits the account, while _user stays and the
        // address is already filled in.
        _code.clear();
        _newPassword.clear();
        _repeat.clear();
        _password.clear();
        stepDone(SignInStep::signIn, QStringLiteral("密码已重设，请用新密码登录。"));
    } catch (...) {
        if (self)
            stepFailed(std::current_exception());
    }
}

QCoro::Task<> LoginPage::askSignupCode()
{
    const QString email = _user.trimmed();
    if (!beginStep(checkSignUpEmail(email)))
        co_return;
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    // Each request gets a new cancel object, owned by the page, and the service receives its flag.
    // The local copy of the flag stays with the coroutine even if the page goes away.
    _signupCancel = std::make_unique<SignupCancel>();
    const SignupCancel::Flag cancel = _signupCancel->flag();
    try {
        auto request = services.requestSignupCode(email, cancel);
        co_await std::move(request);
        if (!self)
            co_return;
        stepDone(SignInStep::signUpFinish, QStringLiteral("10 分钟内有效，请同时查看垃圾邮箱。"));
    } catch (...) {
        if (self)
            stepFailed(std::current_exception());
    }
}

QCoro::Task<> LoginPage::signUp()
{
    if (!beginStep(checkSignUp(_code, _newPassword, _repeat, _agreed)))
        co_return;
    const QPointer<LoginPage> self(this);
    // A second pointer, for the model: the page is expected to vanish during the sign-in below,
    // and _model can then no longer be reached through it.
    const QPointer<AppModel> model(&_model);
    ModelServices &services = _model.services();
    const QString email = _user, code = _code, password = _newPassword, invite = _invite;
    // Read before the waits and used for the closing message after them.
    const bool english = isEnglish();
    try {
        auto request = services.registerAccount(email, code, password, invite);
        const int minutes = co_await std::move(request);
        if (!self || !model)
            co_return;
        // The new account is signed in at once with the values just registered, so they go into
        // the model first. The page moves to the sign-in step without goStep and stays _busy, as
        // the work goes on.
        _model.user = email.trimmed();
        _model.password = password;
        _code.clear();
        _newPassword.clear();
        _repeat.clear();
        _invite.clear();
        _step = SignInStep::signIn;
        _agreed = false;
        rebuild();
        // Called on the model directly rather than through runSignIn, because the message below
        // still has to be set when the page is gone.
        auto signIn = model->signIn();
        co_await std::move(signIn);
        // The page has usually gone by now: the sign-in's boot sequence replaced it.
        if (model && model->screen == Screen::main) {
            if (self) {
                _password.clear();
                if (_passwordField)
                    _passwordField->setText(QString());
            }
            // With 0 minutes there is nothing to announce. The text goes to the model, since the
            // main screen is showing by now.
            if (minutes > 0)
                model->setMessage(signedUpText(minutes, english));
        }
    } catch (...) {
        if (!self)
            co_return;
        // Covers a failed registration as well as a failed sign-in after it; in the second case
        // the page already stands on the sign-in step. _busy is cleared just below, and that apply
        // unlocks the controls.
        setMessage(errorText(std::current_exception()), true);
    }
    if (self) {
        _busy = false;
        apply();
    }
}

// Fetches the sign-up offer in the background. It neither sets _busy nor shows an error, so the
// form can be used meanwhile. A note that arrives after the user has left the step is kept in
// _offerNote and appears when the step is built again.
QCoro::Task<> LoginPage::loadOffer()
{
    const QPointer<LoginPage> self(this);
    ModelServices &services = _model.services();
    const bool english = isEnglish();
    std::optional<SignupOffer> offer;
    try {
        auto request = services.signupOffer();
        offer = co_await std::move(request);
    } catch (...) {
        offer.reset(); // the screen then shows no offer
    }
    if (!self || !offer)
        co_return;
    if (const auto note = offerNote(*offer, english)) {
        _offerNote = *note;
        if (_noteHolder) {
            // A newer note replaces the card.
            if (QWidget *old = _noteHolder->findChild<QWidget *>(QStringLiteral("note-card")))
                delete old;
        }
        apply();
    }
}

} // namespace kestro
