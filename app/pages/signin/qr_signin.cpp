#include "pages/signin/qr_signin.h"

#include "core/platform/async.h"
#include "core/storage/errors.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "model/services.h"
#include "pages/anim_controller.h"
#include "pages/page.h"
#include "pages/signin/signin_rules.h"
#include "ui/kit.h"
#include "ui/paint_util.h"
#include "ui/shadow.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace kestro {

namespace {

constexpr double kCardSide = 200;
constexpr double kCardInset = 12;
constexpr double kCardRadius = 18;
constexpr int kShadowSide = 24;  // room for the card's shadow beside and below it
constexpr int kShadowTop = 10;   // above it the shadow (6 down, blur 16) reaches about 10
constexpr int kHintGap = 16;
constexpr int kErrorGap = 8;

// The white card that holds the symbol (or the progress mark while no code has come).
class QrCard : public QWidget {
public:
    explicit QrCard(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(int(kCardSide) + 2 * kShadowSide, int(kCardSide) + kShadowTop + kShadowSide);
    }
    QRectF cardRect() const { return QRectF(kShadowSide, kShadowTop, kCardSide, kCardSide); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = cardRect();
        drawShadow(p, r, kCardRadius, {withOpacity(QColor::fromRgba(kAccent), 0.10), 6, 16});
        p.setPen(QPen(QColor::fromRgba(kLine), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    }
};

// The small circular progress mark (24 x 24, accent, stroke 2.2): an arc that turns while it grows
// and shrinks, as long as it is shown.
class ProgressMark : public QWidget {
public:
    // Four grow-and-shrink rounds of 1333 ms and three turns make one seamless period.
    static constexpr int kRoundMs = 1333;
    static constexpr int kRounds = 4;
    static constexpr int kTurns = 3;
    static constexpr double kMaxSweep = 270;
    static constexpr double kMinSweep = 10;

    explicit ProgressMark(QWidget *parent) : QWidget(parent), _clock(kRoundMs * kRounds, this)
    {
        setObjectName(QStringLiteral("qr-progress"));
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double t = _clock.value() * kRounds;
        const double round = std::floor(t);
        const double phase = t - round;
        // The head runs ahead in the first half of a round, the tail catches up in the second.
        const double head = kMaxSweep * ease(Easing::EaseInOutCubic, phase * 2);
        const double tail = kMaxSweep * ease(Easing::EaseInOutCubic, phase * 2 - 1);
        // Each round starts where the last one's tail stopped; the whole mark turns besides.
        const double start = tail + round * kMaxSweep + _clock.value() * 360 * kTurns;
        const double sweep = std::max(kMinSweep, head - tail);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kAccent), 2.2, Qt::SolidLine, Qt::RoundCap));
        // Clockwise from twelve o'clock.
        p.drawArc(QRectF(1.1, 1.1, 21.8, 21.8), int(std::lround((90 - start) * 16)), int(std::lround(-sweep * 16)));
    }
    // Frames run only while the mark can be seen.
    void showEvent(QShowEvent *) override { _clock.setMoving(true); }
    void hideEvent(QHideEvent *) override { _clock.setMoving(false); }

private:
    SpinClock _clock;
};

} // namespace

// ---- QrPicture

QrPicture::QrPicture(QWidget *parent) : QWidget(parent) {}

void QrPicture::setModules(std::vector<std::vector<bool>> modules)
{
    _modules = std::move(modules);
    update();
}

void QrPicture::paintEvent(QPaintEvent *)
{
    const int n = int(_modules.size());
    if (n == 0)
        return;
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const double m = double(width()) / n;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // The extra 0.4 closes hairline gaps between neighbouring modules.
            if (_modules[std::size_t(r)][std::size_t(c)])
                p.drawRect(QRectF(c * m, r * m, m + 0.4, m + 0.4));
        }
    }
}

// ---- QrSignIn

QrSignIn::QrSignIn(AppModel &model, QWidget *parent) : QWidget(parent), _model(model)
{
    setObjectName(QStringLiteral("qr-sign-in"));
    _codeTime = _model.services().scheduler().now();
    auto *card = new QrCard(this);
    _card = card;
    const QRectF inner = card->cardRect().adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
    _picture = new QrPicture(card);
    _picture->setObjectName(QStringLiteral("qr-picture"));
    _picture->setGeometry(inner.toRect());
    _spinner = new ProgressMark(card);
    _spinner->move(int(inner.center().x() - 12), int(inner.center().y() - 12));
    _hint = new PlainLabel(L(QStringLiteral("请打开 KESTRO 最新版手机端\n点击主页右上角「扫码」登录")),
                           QColor::fromRgba(kTextSecondary), 13,
                           {.alignment = Qt::AlignHCenter | Qt::AlignTop, .lineHeight = 1.55}, this);
    _errorLine = new PlainLabel(QString(), QColor::fromRgba(kError), 12.5, {.alignment = Qt::AlignHCenter | Qt::AlignTop},
                                this);
    _errorLine->setObjectName(QStringLiteral("qr-error"));
    rebuild();
    detach(renew(), QStringLiteral("qr-code"));
}

QrSignIn::~QrSignIn()
{
    _poll.cancel();
}

void QrSignIn::rebuild()
{
    const bool hasCode = !_code.isEmpty();
    // The symbol is made anew at every build.
    _picture->setModules(hasCode ? qrModules(qrPayload(_code)) : std::vector<std::vector<bool>>{});
    _picture->setVisible(hasCode);
    _spinner->setVisible(!hasCode);
    _errorLine->setPlainText(L(_error));
    _errorLine->setVisible(!_error.isEmpty());
    place();
    updateGeometry(); // the error line needs room under the hint
}

void QrSignIn::place()
{
    // The card's top edge is the panel's top; its shadow room hangs over the gaps around it.
    const int w = width();
    _card->move((w - _card->width()) / 2, -kShadowTop);
    const int hintTop = int(kCardSide) + kHintGap;
    const int hintH = _hint->heightForWidth(w);
    _hint->setGeometry(0, hintTop, w, hintH);
    const int errorTop = hintTop + hintH + kErrorGap;
    _errorLine->setGeometry(0, errorTop, w, _errorLine->heightForWidth(w));
}

void QrSignIn::resizeEvent(QResizeEvent *)
{
    place();
}

QSize QrSignIn::sizeHint() const
{
    const int w = std::max(width(), 336);
    int h = int(kCardSide) + kHintGap + _hint->heightForWidth(w);
    if (!_error.isEmpty())
        h += kErrorGap + _errorLine->heightForWidth(w);
    return {w, h};
}

QCoro::Task<> QrSignIn::renew()
{
    _poll.cancel();
    const QPointer<QrSignIn> self(this);
    ModelServices &services = _model.services();
    try {
        if (!_key)
            _key = services.deviceKey();
        const DeviceKey key = *_key;
        auto request = services.newQrCode(key);
        const QString code = co_await std::move(request);
        if (!self)
            co_return;
        _code = code;
        _error.clear();
        _codeTime = services.scheduler().now();
        rebuild();
        _poll = services.scheduler().every(kPollMs, [this] { detach(tick(), QStringLiteral("qr-poll")); });
    } catch (...) {
        // A failed renewal leaves no timer: the error stays until the panel is made anew.
        if (!self)
            co_return;
        _error = errorText(std::current_exception());
        rebuild();
    }
}

QCoro::Task<> QrSignIn::tick()
{
    if (_polling || _done || _code.isEmpty())
        co_return;
    ModelServices &services = _model.services();
    if ((services.scheduler().now() - _codeTime) / 1000 >= kRenewSeconds) {
        auto renewal = renew();
        co_await std::move(renewal);
        co_return;
    }
    _polling = true;
    const QPointer<QrSignIn> self(this);
    const QPointer<AppModel> model(&_model);
    const DeviceKey key = *_key;
    const QString code = _code;
    bool signedIn = false;
    std::exception_ptr failure;
    try {
        auto status = services.enrollByQr(key, code);
        signedIn = co_await std::move(status);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _polling = false;
    if (signedIn) {
        if (self) {
            _done = true;
            _poll.cancel();
        }
        // The sign-in files are stored now: the model completes the sign-in even when the panel
        // has gone meanwhile, so an approved computer never stays on the sign-in screen.
        if (model) {
            auto finish = model->finishQrSignIn();
            co_await std::move(finish);
        }
        co_return;
    }
    if (!failure || !self)
        co_return;
    const QString text = errorText(failure);
    if (text.contains(QStringLiteral("失效"))) {
        auto renewal = renew();
        co_await std::move(renewal);
        co_return;
    }
    // The timer goes on: the next tick asks again with the same code.
    _error = text;
    rebuild();
}

} // namespace kestro
