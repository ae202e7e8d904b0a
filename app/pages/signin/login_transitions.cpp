// The sign-in page's transitions: the old step fading out under the new one, and the header cross-fade.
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

void LoginPage::leaveContent(bool withBar)
{
    // A fade still running gives way to the newer one.
    delete _leavingContent;
    if (!_content || AnimationTicker::instant())
        return;
    double from = 1;
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(_content->graphicsEffect())) {
        from = fade->opacity(); // it was still coming in
        _content->setGraphicsEffect(nullptr);
    }
    const double height = _content->height();
    // Fades out on an ease-in curve, sinking back by the distance a new content rises.
    const auto level = [this] { return ease(Easing::EaseInCubic, 1 - _leave.value()); };
    QPixmap picture = snapshot(_content);
    if (withBar && _segments) {
        QPainter painter(&picture);
        painter.drawPixmap(_segments->pos() - _content->pos(), snapshot(_segments));
    }
    auto *leaving = new LeavingPicture(picture, from, level,
                                       [level, height] { return (1 - level()) * kEnterRise * height; }, _column);
    leaving->setObjectName(QStringLiteral("leaving-content"));
    leaving->setGeometry(_content->geometry());
    leaving->lower(); // under the new content, as both stand at the column's top left
    leaving->show();
    _leavingContent = leaving;
    _leave.forward();
}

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
    if (_header->graphicsEffect()) {
        from = _headerFade.value(); // it was still coming in
        _header->setGraphicsEffect(nullptr);
    }
    auto *leaving = new LeavingPicture(snapshot(_header), from, [this] { return 1 - _headerFade.value(); },
                                       [] { return 0.0; }, this);
    leaving->setObjectName(QStringLiteral("leaving-header"));
    leaving->setGeometry(QRect(QPoint(kColumnLeft, headerTop(_step)), _header->size()));
    leaving->stackUnder(_header);
    leaving->show();
    _leavingHeader = leaving;
}

void LoginPage::rebuildHeader()
{
    // The part cross-fades when the step changes or the message turns empty or not empty.
    const std::pair<SignInStep, bool> key{_step, !_message.isEmpty()};
    const bool change = _headerKey && *_headerKey != key;
    _headerKey = key;
    if (change)
        leaveHeader();
    _header->move(kColumnLeft, headerTop(_step));
    for (QWidget *child : _header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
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
    if (AnimationTicker::instant() || (!shows && !_leavingHeader)) {
        // Nothing to fade: no frames.
        _headerFade.stop();
        _header->setGraphicsEffect(nullptr);
        delete _leavingHeader;
        return;
    }
    if (shows) {
        _header->setGraphicsEffect(new LiveOpacity([this] { return _headerFade.running() ? _headerFade.value() : 1.0; }, _header));
    } else {
        _header->setGraphicsEffect(nullptr);
    }
    _headerFade.forward();
}

} // namespace kestro
