/*
 * Shows service texts from the model and the remote configuration as cards. Each page fills itself
 * once in its constructor and again on every refresh. A refresh first gathers the values to show
 * into a key and stops if they equal those already on screen; otherwise it builds all cards anew
 * and hands them to setRows. The pages hold the model by reference, also in their back actions, so
 * it must outlive them.
 */
#include "info_pages.h"

#include "pages/support/support_texts.h"

#include "core/service/remote.h"
#include "i18n/i18n.h"
#include "model/app_model.h"
#include "ui/icons.h"
#include "ui/widgets.h"

namespace kestro {

namespace {

constexpr int kCardGap = 12;
constexpr int kHeadingGap = 8;
constexpr double kInquiryButtonH = 44;
constexpr double kContactSize = 15;
constexpr double kContactLine = 1.5;
constexpr double kEmailSize = 15.5;
constexpr double kUrlSize = 14;
constexpr double kNoticeSize = 14.5;
constexpr double kNoticeLine = 1.55;
constexpr double kQuestionSize = 14.5;
constexpr double kAnswerSize = 13;
constexpr double kAnswerLine = 1.5;
constexpr double kSmallSize = 13;

QColor ink() { return QColor::fromRgba(kTextPrimary); }
QColor grey() { return QColor::fromRgba(kTextSecondary); }
QColor blue() { return QColor::fromRgba(kAccent); }

// An empty lineHeight is passed on as unset. An object name is given only when one is supplied, so
// unnamed labels keep Qt's empty name.
PlainLabel *label(const QString &text, const QColor &color, double size, int weight = 400,
                  std::optional<double> lineHeight = {}, bool selectable = false, const QString &name = {})
{
    LabelOptions o;
    o.weight = weight;
    o.lineHeight = lineHeight;
    o.selectable = selectable;
    auto *l = new PlainLabel(text, color, size, o);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

} // namespace

// ---- contact ----

ContactPage::ContactPage(AppModel &model, QWidget *parent)
    : FramedPage(L(QStringLiteral("联系客服")), [&model] { model.goTo(model.backOf(Screen::contact)); }, parent),
      _model(model)
{
    setObjectName(QStringLiteral("contact-page"));
    refresh();
}

void ContactPage::refresh()
{
    // The remote configuration can hide tickets; the whole inquiry card then disappears with its
    // button.
    const bool inquiries = !Remote::hidden(QStringLiteral("tickets"));
    const QString email = Remote::link(QStringLiteral("support_email"), QString::fromLatin1(kSupportEmail));
    const QString url = Remote::link(QStringLiteral("support_url"), QString());
    ShownKey key;
    // A value shown below belongs in this key. One left out could change without the rows being
    // rebuilt, and the page would go on showing the old text.
    key << inquiries << _model.contact << email << url;
    if (!rowsChanged(key))
        return;
    QList<QWidget *> rows;
    if (inquiries) {
        auto *inquiry = new Card(supportCardStyle(kCardGap));
        inquiry->setObjectName(QStringLiteral("contact-inquiry"));
        inquiry->add(cardHeading(L(QStringLiteral("在线咨询（推荐）"))));
        inquiry->addSpacing(6);
        inquiry->add(label(L(QStringLiteral("提交问题后，客服将在 24 小时内回复。")), grey(), kSmallSize));
        inquiry->addSpacing(14);
        auto *go = new RyButton(L(QStringLiteral("前往咨询客服")), [this] { _model.openTickets(); }, kInquiryButtonH);
        go->setObjectName(QStringLiteral("contact-open-tickets"));
        inquiry->add(go);
        rows << inquiry;
    }
    // Built in every case, so the page keeps at least one card when inquiries are hidden.
    auto *reach = new Card(supportCardStyle());
    reach->setObjectName(QStringLiteral("contact-card"));
    reach->add(cardHeading(L(QStringLiteral("联系方式"))));
    // The gap is added together with the text, so an empty contact text leaves no double space
    // above the e-mail.
    if (!_model.contact.isEmpty()) {
        reach->addSpacing(kHeadingGap);
        reach->add(label(noticeText(_model.contact), ink(), kContactSize, 400, kContactLine, true,
                         QStringLiteral("contact-text")));
    }
    reach->addSpacing(kHeadingGap);
    reach->add(label(email, blue(), kEmailSize, 500, {}, true, QStringLiteral("contact-email")));
    // The web address is optional too, and its gap goes with it.
    if (!url.isEmpty()) {
        reach->addSpacing(6);
        reach->add(label(url, blue(), kUrlSize, 400, {}, true, QStringLiteral("contact-url")));
    }
    rows << reach;
    // Order on screen follows the list: inquiry first when present, then the ways to reach
    // support.
    setRows(rows);
}

// ---- announcement ----

AnnouncePage::AnnouncePage(AppModel &model, QWidget *parent)
    : FramedPage(L(QStringLiteral("公告")), [&model] { model.goTo(model.backOf(Screen::announce)); }, parent),
      _model(model)
{
    setObjectName(QStringLiteral("announce-page"));
    refresh();
}

void AnnouncePage::refresh()
{
    ShownKey key;
    // The notice is the only model value on this page, so it alone decides on a rebuild.
    key << _model.notice;
    if (!rowsChanged(key))
        return;
    Card *card;
    if (!_model.notice.isEmpty()) {
        card = new Card(supportCardStyle());
        card->add(label(noticeText(_model.notice), grey(), kNoticeSize, 400, kNoticeLine, true,
                        QStringLiteral("announce-text")));
    } else {
        card = new Card(supportCardStyle());
        // Named here so that the test after the branches finds a name and leaves it alone.
        card->setObjectName(QStringLiteral("announce-empty"));
        PlainLabel *title = cardHeading(L(QStringLiteral("暂无公告。")));
        title->setAlignment(Qt::AlignCenter);
        card->add(title);
        card->addSpacing(kHeadingGap);
        PlainLabel *text = label(L(QStringLiteral("重要维护与版本通知将在这里第一时间发布。")), grey(), kSmallSize);
        text->setAlignment(Qt::AlignCenter);
        card->add(text);
    }
    // A new widget has an empty object name, so only the card with a notice gets this one.
    if (card->objectName().isEmpty())
        card->setObjectName(QStringLiteral("announce-card"));
    setRows({card});
}

// ---- help ----

HelpPage::HelpPage(AppModel &model, QWidget *parent)
    : FramedPage(L(QStringLiteral("帮助中心")), [&model] { model.goTo(Screen::center); }, parent), _model(model)
{
    setObjectName(QStringLiteral("help-page"));
    refresh();
}

void HelpPage::refresh()
{
    // The cards are worked out before the key because the key is made from them. A change of
    // language that brings other questions therefore shows up as changed text.
    const QList<HelpCard> cards = helpCards(Remote::faq(isEnglish()), _model.notice);
    ShownKey key;
    for (const HelpCard &c : cards)
        key << c.empty << c.heading << c.text;
    if (!rowsChanged(key))
        return;
    QList<QWidget *> rows;
    // Counts only cards with content. Two questions and a notice become help-card-0, help-card-1
    // and help-card-2; the empty card has its own name and uses no number.
    int index = 0;
    for (const HelpCard &c : cards) {
        auto *card = new Card(supportCardStyle(kCardGap));
        if (c.empty) {
            card->setObjectName(QStringLiteral("help-empty"));
            card->add(cardHeading(c.heading));
            card->addSpacing(kHeadingGap);
            card->add(label(c.text, grey(), kSmallSize));
        } else {
            card->setObjectName(QStringLiteral("help-card-%1").arg(index++));
            // Heading and text went through noticeText in helpCards, so they are used here as they
            // are.
            card->add(label(c.heading, ink(), kQuestionSize, 600, {}, true, QStringLiteral("help-question")));
            card->addSpacing(6);
            card->add(label(c.text, grey(), kAnswerSize, 400, kAnswerLine, true, QStringLiteral("help-answer")));
        }
        rows << card;
    }
    setRows(rows);
}

} // namespace kestro
