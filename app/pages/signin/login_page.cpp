// The sign-in page: its frame, state, step switch, the shown state of its controls and its painting.
#include "pages/signin/login_page.h"

#include "core/platform/async.h"
#include "core/service/remote.h"
#include "core/storage/errors.h"
#include "i18n/format.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"
#include "pages/signin/login_controls.h"
#include "pages/signin/login_look.h"
#include "pages/signin/qr_signin.h"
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

using namespace login_look;

// ---- LoginPage

LoginPage::LoginPage(AppModel &model, QWidget *parent)
    : Page(parent), _model(model), _user(model.user), _sheetTop(kSheetLow, this), _enter(1, this),
      _headerFade(kHeaderFadeMs), _leave(kEnterMs)
{
    setObjectName(QStringLiteral("login-page"));
    resize(kPageW, kPageH);

    auto *mark = new Wordmark(kWordmarkHeight, false, this);
    const QSize ms = mark->sizeHint();
    mark->setGeometry((kPageW - ms.width()) / 2, int(kHeaderTop), ms.width(), ms.height());
    _tagline = new QLabel(isEnglish() ? QStringLiteral("Fast · Stable · Secure") : QStringLiteral("高速 · 稳定 · 安全"), this);
    _tagline->setTextFormat(Qt::PlainText);
    _tagline->setAlignment(Qt::AlignCenter);
    textStyle(whiteAt(0.85), 13, {.letterSpacing = 1.8}).applyTo(_tagline);
    _tagline->setGeometry(0, int(kTaglineTop), kPageW, int(kTaglineHeight));
    _header = new QWidget(this);
    _header->setGeometry(kColumnLeft, headerTop(_step), kColumnWidth, 100);
    // A tick moves nothing; it only asks the header and the picture leaving it to repaint.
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
    _leave.onCompleted = [this] { delete _leavingContent; };

    // layoutSheet() uses _column without a null check, so the column has to exist before the hooks
    // are set and the first layout runs.
    _column = new QWidget(this);
    _sheetTop.onStep = [this] { layoutSheet(); };
    _enter.onStep = [this] { moveContent(); };
    // Hooked to the end as well, so that dropping the fade effects at value 1 does not hang on the
    // last step.
    _enter.onFinished = [this] { moveContent(); };
    layoutSheet();
    rebuild();
}

LoginPage::~LoginPage() = default;

void LoginPage::moveContent()
{
    if (!_content)
        return;
    const double v = _enter.value();
    // The content starts a little low and rises to 0. With a height of 360, value 0 gives 11
    // pixels, 0.5 gives 5 and 1 gives 0.
    const int rise = int(std::round((1 - v) * kEnterRise * _content->height()));
    _content->move(0, rise);
    // The cast gives null when no fade is set, and then only the position changes. Setting a null
    // effect deletes the old one, so fade must not be used after that.
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(_content->graphicsEffect())) {
        if (v >= 1)
            _content->setGraphicsEffect(nullptr); // still: drawn without the effect
        else
            fade->setOpacity(v);
    }
    // The segment bar takes part only while _segmentsEnter is set, with the same rise as the
    // content so that both move as one. Clearing the flag at the end keeps later calls from moving
    // the bar.
    if (_segments && _segmentsEnter) {
        _segments->move(kShadowRoom, rise);
        auto *fade = qobject_cast<QGraphicsOpacityEffect *>(_segments->graphicsEffect());
        if (v >= 1 || !fade) {
            _segments->setGraphicsEffect(nullptr);
            _segmentsEnter = false;
        } else {
            fade->setOpacity(v);
        }
    }
}

void LoginPage::layoutSheet()
{
    // Called on every step of the slide, so everything here is derived from the current value and
    // not from the step's final position.
    const double top = _sheetTop.value();
    // 22 below the low sheet's edge, 20 below the high one's, in between while it slides.
    const double lift = (kSheetLow - top) / (kSheetLow - kSheetHigh);
    // Halfway, at top 238, lift is 0.5 and the column starts at 238 + 22 - 1 = 259. Its bottom
    // stays at 630, so its height is then 371.
    const int columnTop = int(std::round(top + kContentGap - 2 * lift));
    // The content follows the sheet: 270 under the low sheet, 248 under the high one.
    _column->setGeometry(kColumnLeft - kShadowRoom, columnTop, kColumnWidth + 2 * kShadowRoom, kColumnBottom - columnTop);
    // The content is sized by hand to fill the column; moveContent() takes its rise from this
    // height.
    if (_content)
        _content->resize(_column->width(), _column->height());
    // The sheet is no widget: paintEvent() draws it at _sheetTop, so each move needs a repaint of
    // the page.
    update();
}

// The device list belongs to the sign-in step alone; on other steps the model's list is ignored
// even when it has entries.
bool LoginPage::fullShown() const
{
    return _step == SignInStep::signIn && !_model.fullDevices.isEmpty();
}

SignInControls LoginPage::controls() const
{
    return signInControls(bool(_model.busy), _busy, _step, fullShown(), !_unbind.isEmpty());
}

void LoginPage::refresh()
{
    // Only the list of devices appearing or going away needs other widgets; any other change of
    // the model is handled by apply() on the existing ones.
    if (fullShown() != _builtFull) {
        // A device chosen in a list that is gone must not stay chosen, since controls() would
        // still report a choice. It is cleared before the rebuild for that reason.
        if (!fullShown())
            _unbind.clear();
        rebuild();
    } else {
        apply();
    }
}

// The text is kept as a source text, because shownMessage() passes it through L() when it is
// shown.
void LoginPage::setMessage(const QString &text, bool error)
{
    _message = text;
    _error = error;
    rebuildHeader();
    apply();
}

void LoginPage::goStep(SignInStep step)
{
    // The step is set first, since fullShown(), controls() and shownMessage() all depend on it.
    // The old step's message is dropped so that it does not show on the new one.
    _step = step;
    _message.clear();
    rebuild();
    if (step == SignInStep::signUpAsk)
        detach(loadOffer(), QStringLiteral("signup-offer"));
}

void LoginPage::setAgreed(bool agreed)
{
    // The answer is kept even when no box is present; apply() copies it into a box that exists
    // later.
    _agreed = agreed;
    if (_consentBox)
        _consentBox->setChecked(agreed);
}

// Brings the present controls in line with the page's state and can be called again at any time.
// Every control is checked for null because which ones exist depends on the step.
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
        // An inactive button is put in its busy look whatever the cause, but the waiting text
        // appears only when this button's own action is running.
        _signInButton->setBusy(!c.signInActive);
        _signInButton->setLabel(c.signInBusy ? wait() : L(QStringLiteral("登录")));
    }
    if (_backToMain)
        _backToMain->setActive(c.backToMain);
    for (const auto &[mark, address] : _deviceMarks) {
        // The marks follow _unbind, so a new choice needs only another apply(), not a rebuild.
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
        // _stepLabel holds the button's normal text, which comes back once the waiting text is no
        // longer due.
        _stepButton->setLabel(c.stepBusy ? wait() : _stepLabel);
    }
    if (_resend)
        _resend->setActive(c.resend);
    if (_noteHolder) {
        auto *layout = static_cast<QVBoxLayout *>(_noteHolder->layout());
        // The card is added once, when a note first exists, and keeps the text it was built with.
        // The object name is what later calls look for; if the two names differed, each call would
        // add another card.
        if (!_offerNote.isEmpty() && _noteHolder->findChild<QWidget *>(QStringLiteral("note-card")) == nullptr) {
            auto *card = new Card(CardStyle{.radius = 12,
                                            .fill = QColor::fromRgba(kNoteGround),
                                            .borderWidth = 0,
                                            .margin = QMargins(0, 0, 0, 0),
                                            .padding = QMargins(14, 10, 14, 10)});
            card->setObjectName(QStringLiteral("note-card"));
            card->add(new PlainLabel(keepLastPairTogether(_offerNote), QColor::fromRgba(kNoteText), 13, {.weight = 600}));
            layout->addWidget(card);
        }
        _noteHolder->setVisible(!_offerNote.isEmpty());
    }
    if (_messageLine) {
        const QString text = shownMessage();
        // The flag must come from the same source as the text: where shownMessage() falls back to
        // the model's message, the model's error flag sets the colour.
        const bool error = (_step == SignInStep::signIn && !fullShown() && _message.isEmpty()) ? _model.messageError : _error;
        restyle(_messageLine, QColor::fromRgba(error ? kError : kTextSecondary), _step == SignInStep::signUpFinish ? 12 : 12.5);
        _messageLine->setPlainText(keepLastPairTogether(text));
        _messageLine->setVisible(!text.isEmpty());
    }
}

// An empty result hides the message line in apply(). On the sign-in step the page's own message
// goes before the model's, and the model's is held back while the device list shows.
QString LoginPage::shownMessage() const
{
    switch (_step) {
    case SignInStep::signIn:
        if (!_message.isEmpty())
            return L(_message);
        // The model's texts are its own source texts: shown in the interface language, as on main.
        return fullShown() || _model.message.isEmpty() ? QString() : L(_model.message);
    case SignInStep::signUpFinish:
        // Only errors are shown on this step; other texts give an empty line.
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
    paintDotMap(p, QRectF(0, kMapTop, 400, 240));
    // The halo's centre is at y 112 and its radius is 130, so it ends at 242 and the high sheet,
    // at 228, covers its lowest part.
    const QPointF glow(width() / 2.0, kHeaderTop + 38);
    QRadialGradient halo(glow, kGlowSize / 2);
    halo.setColorAt(0, whiteAt(0.25));
    halo.setColorAt(1, whiteAt(0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(glow, kGlowSize / 2, kGlowSize / 2);

    const double top = _sheetTop.value();
    // The sheet reaches 30 pixels past the bottom of the page, so its lower rounded corners fall
    // outside and only the upper ones are seen.
    const QRectF sheet(0, top, width(), height() - top + kSheetRadius);
    QPainterPath shape;
    shape.addRoundedRect(sheet, kSheetRadius, kSheetRadius);
    // Drawn before the sheet, which then covers the shadow below its edge; a strip 80 high is
    // enough for the top. The pen is still off from the halo, so the sheet gets no outline.
    drawShadow(p, QRectF(0, top, width(), 80), kSheetRadius, {QColor(15, 23, 42, 40), -4, 24});
    p.setBrush(Qt::white);
    p.drawPath(shape);

    // The text box runs from y 632 to 652, just below the column's end at 630.
    drawStyledText(p, QRectF(0, kVersionY - 10, width(), 20), QString::fromLatin1(kVersionText),
                   textStyle(withOpacity(QColor::fromRgba(kTextSecondary), 0.7), 11), Qt::AlignCenter);
}

} // namespace kestro
