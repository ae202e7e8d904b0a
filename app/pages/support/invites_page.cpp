/*
 * Shows the invitation figures, a card per invited friend and the model's current message in one
 * scrolling column. The constructor and later refreshes take the same path: compare the shown
 * values, rebuild every row if one differs, then bring the message into sight. Wording and colours
 * of each record come from inviteWhen and invitePill, so this code only does the layout.
 */
#include "invites_page.h"

#include "pages/support/support_texts.h"

#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QHBoxLayout>

namespace kestro {

namespace {

constexpr int kBoxGap = 10;
constexpr double kFigureSize = 24;
constexpr int kFigureWeight = 800;
constexpr double kUnitSize = 12.5;
constexpr double kCaptionSize = 12;
constexpr double kFriendSize = 15;
constexpr double kWhenSize = 12;
constexpr double kEmptyTextSize = 12.5;
constexpr double kStatusInset = 22;

PlainLabel *label(const QString &text, QRgb color, double size, int weight = 400)
{
    LabelOptions o;
    o.weight = weight;
    return new PlainLabel(text, QColor::fromRgba(color), size, o);
}

// One summary box: the figure in blue with its unit, above the caption.
Card *summaryBox(const QString &name, qint64 figure, const QString &unit, const QString &caption)
{
    CardStyle style = supportCardStyle(0);
    // The card's own margin is cleared because the row around the two boxes supplies the side
    // margins, the gap between them and the gap below.
    style.margin = QMargins();
    style.padding = QMargins(16, 14, 12, 14);
    auto *box = new Card(style);
    box->setObjectName(name);
    auto *line = new QHBoxLayout;
    line->setSpacing(0);
    line->setContentsMargins(0, 0, 0, 0);
    LabelOptions o;
    o.weight = kFigureWeight;
    // Figure and unit must stay on one line, so neither label may wrap.
    o.wrap = false;
    auto *number = new PlainLabel(QString::number(figure), QColor::fromRgba(kAccent), kFigureSize, o);
    // The name derives from the box's, for example "invites-count-figure".
    number->setObjectName(name + QStringLiteral("-figure"));
    // Baseline alignment lets the 24 figure and the much smaller unit stand on the same line of
    // text.
    line->addWidget(number, 0, Qt::AlignBaseline);
    LabelOptions u;
    u.wrap = false;
    // The leading space is the only gap between figure and unit, as the layout's spacing is 0.
    auto *unitLabel = new PlainLabel(QStringLiteral(" ") + unit, QColor::fromRgba(kTextSecondary), kUnitSize, u);
    line->addWidget(unitLabel, 0, Qt::AlignBaseline);
    // Takes up the remaining width, which keeps figure and unit at the left.
    line->addStretch(1);
    box->addLayout(line);
    box->addSpacing(2);
    box->add(label(caption, kTextSecondary, kCaptionSize));
    return box;
}

} // namespace

InvitesPage::InvitesPage(AppModel &model, QWidget *parent)
    : FramedPage(serviceText(QStringLiteral("邀请记录")), [&model] { model.goTo(model.backOf(Screen::invites)); },
                 parent),
      _model(model)
{
    setObjectName(QStringLiteral("invites-page"));
    refresh();
}

void InvitesPage::refresh()
{
    ShownKey key;
    // The message is part of the key because its line is one of the rows: a new message with
    // unchanged records still has to rebuild them.
    key << _model.invites << _model.inviteDays << _model.message << _model.messageError;
    if (!rowsChanged(key))
        return;
    QList<QWidget *> rows;

    auto *summary = new QWidget;
    summary->setObjectName(QStringLiteral("invites-summary"));
    auto *pair = new QHBoxLayout(summary);
    pair->setContentsMargins(15, 0, 15, kBoxGap);
    pair->setSpacing(kBoxGap);
    // Both boxes get stretch 1, so neither is favoured when the width is shared. The count is the
    // number of records, whatever their state.
    pair->addWidget(summaryBox(QStringLiteral("invites-count"), _model.invites.size(), serviceText(QStringLiteral("人")),
                               serviceText(QStringLiteral("已邀请好友"))),
                    1);
    pair->addWidget(summaryBox(QStringLiteral("invites-days"), _model.inviteDays, serviceText(QStringLiteral("天")),
                               serviceText(QStringLiteral("累计获得奖励"))),
                    1);
    rows << summary;

    // The summary above stays in place with a count of 0; this card only fills the space where
    // friends would be listed.
    if (_model.invites.isEmpty()) {
        EmptyCardOptions empty;
        empty.glyph = icons::CardGiftcard;
        empty.title = serviceText(QStringLiteral("还没有人用你的邀请码注册。"));
        Card *card = emptyCard(empty, supportCardStyle());
        LabelOptions centred;
        centred.alignment = Qt::AlignCenter;
        card->addSpacing(6);
        card->add(new PlainLabel(serviceText(QStringLiteral("在「设置」中复制邀请码分享给好友，好友首次订阅后即可获得赠送时长。")),
                                 QColor::fromRgba(kTextSecondary), kEmptyTextSize, centred));
        // Set after emptyCard has returned, so this name holds whatever name the card came with.
        card->setObjectName(QStringLiteral("invites-empty"));
        rows << card;
    }

    int index = 0;
    for (const InviteRecord &record : _model.invites) {
        auto *card = new Card(supportCardStyle());
        // Cards are numbered by position in the list, starting at invite-0. The labels inside
        // carry the same names on each card, so a lookup has to start from the card.
        card->setObjectName(QStringLiteral("invite-%1").arg(index++));
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        LabelOptions oneLine;
        oneLine.weight = 600;
        // The friend's name stays on a single line; the time below it may wrap.
        oneLine.wrap = false;
        auto *friendLabel = new PlainLabel(record.friend_, QColor::fromRgba(kTextPrimary), kFriendSize, oneLine);
        friendLabel->setObjectName(QStringLiteral("invite-friend"));
        texts->addWidget(friendLabel);
        PlainLabel *when = label(inviteWhen(record), kTextSecondary, kWhenSize);
        when->setObjectName(QStringLiteral("invite-when"));
        texts->addWidget(when);
        // The texts take the spare width and the pill none, which puts the pill at the right edge.
        line->addLayout(texts, 1);
        const Pill look = invitePill(record);
        auto *pill = new StatusPill(look.text, look.color);
        pill->setObjectName(QStringLiteral("invite-pill"));
        // A fixed policy holds the pill at its size hint, so the layout neither stretches nor
        // squeezes it.
        pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        line->addWidget(pill, 0, Qt::AlignVCenter);
        card->addLayout(line);
        rows << card;
    }

    StatusLineOptions status;
    status.padding = QMarginsF(kStatusInset, kStatusInset, kStatusInset, kStatusInset);
    // The line is added for an empty message as well, so it is the last row on each rebuild.
    QWidget *message = statusLine(L(_model.message), _model.messageError, status);
    rows << message;
    setRows(rows);
    // Must follow setRows: the line has to be in the frame before the scroll area can move to it.
    // The message is passed untranslated, as the model holds it.
    revealMessage(message, _model.message);
}

} // namespace kestro
