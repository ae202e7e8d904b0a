// The contact, announcement, help, invitation and ticket pages on a model over fakes.
#include "page_fixture.h"
#include "pages/support/info_pages.h"
#include "pages/support/invites_page.h"
#include "pages/support/ticket_pages.h"

#include "core/service/remote.h"
#include "core/storage/settings.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Method and path together form the key under which the fake service answers and counts calls.
// Listing tickets and creating one share a path and differ by method alone.
constexpr const char *kTickets = "GET /api/v1/tickets";
constexpr const char *kNewTicket = "POST /api/v1/tickets";
constexpr const char *kReply = "POST /api/v1/tickets/reply";
constexpr const char *kOrders = "GET /api/v1/orders";
constexpr const char *kNotice = "GET /api/v1/notice";

// Pages are built on a model whose service is a fake with its own clock. An answer with a delay
// arrives when settle() moves that clock far enough, which lets a test look at the page before,
// during and after a request.
class SupportPages : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.answerStartRequests();
        fake.answer(kTickets, Json{{"ok", true}, {"tickets", Json::array()}});
        fake.answer(kOrders, Json{{"ok", true}, {"orders", Json::array()}});
    }
    // Pending events run first so that requests are under way, then the clock moves and due work
    // runs, then the events this caused are handled. With 0 the clock stands still, so a delayed
    // answer stays outstanding.
    void settle(qint64 ms = 0)
    {
        QCoreApplication::processEvents();
        clock.advance(ms);
        clock.runDue();
        QCoreApplication::processEvents();
    }
    // Rows a rebuild replaced go at the next loop turn; look only at what is current.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // The page's widgets of a class (these controls have no meta-object of their own), by name.
    template <typename T>
    static QList<T *> all(QWidget *root, const QString &name = {})
    {
        flush();
        QList<T *> out;
        for (QWidget *w : root->findChildren<QWidget *>()) {
            if (auto *t = dynamic_cast<T *>(w); t && (name.isEmpty() || w->objectName() == name))
                out << t;
        }
        return out;
    }
    // Returns the first match, or null when the page has no such widget. Tests use the null to
    // assert that something is not shown.
    template <typename T = QWidget>
    static T *one(QWidget *root, const QString &name)
    {
        const QList<T *> found = all<T>(root, name);
        return found.isEmpty() ? nullptr : found.first();
    }
    static QStringList texts(QWidget *root, const QString &name = {})
    {
        QStringList out;
        for (PlainLabel *l : all<PlainLabel>(root, name))
            out << l->fullText();
        return out;
    }
    // A null point stands for the centre. The ASSERT leaves this helper alone, so after a missing
    // widget the test goes on with its later checks.
    static void tap(QWidget *w, QPoint at = {})
    {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
        QCoreApplication::processEvents(); // what a tap changes may land on the next loop turn
    }
    Ticket ticket(const QString &id, const QString &subject, const QString &status = QStringLiteral("open"))
    {
        Ticket t;
        t.id = id;
        t.subject = subject;
        t.status = status;
        t.updatedAt = QStringLiteral("2026-05-01 10:00:00");
        return t;
    }
    static TicketMessage message(bool support, const QString &body)
    {
        TicketMessage m;
        m.fromSupport = support;
        m.body = body;
        m.at = QStringLiteral("2026-05-01 10:00:00");
        return m;
    }
};

// ---- contact ----

TEST_F(SupportPages, ContactCardsFollowTheRemoteConfiguration)
{
    // Each row gives a remote configuration and contact text, and then what the page must show. An
    // empty contact text means that its label must be absent or empty.
    struct Case {
        const char *what;
        Json config;
        QString contact;
        bool inquiry;
        QString email;
        QString url; // empty: no web address shown
    };
    // Hiding "tickets", directly or through the override for windows, removes the inquiry card and
    // its button; hiding other items does not. The last row's links are refused one by one: the
    // address lacks an at sign, and the web address is http and not https.
    const QList<Case> cases{
        {"defaults", Json::object(), "", true, "support@kestro.app", ""},
        {"tickets hidden", Json{{"hidden", {"tickets"}}}, "", false, "support@kestro.app", ""},
        {"tickets hidden by an override",
         Json{{"overrides", {Json{{"platform", "windows"}, {"hidden", {"tickets"}}}}}}, "", false, "support@kestro.app", ""},
        {"other items hidden", Json{{"hidden", {"help", "orders"}}}, "", true, "support@kestro.app", ""},
        {"remote links", Json{{"links", {{"support_email", "help@ex.com"}, {"support_url", "https://ex.com/s"}}}},
         "工作日 9:00-18:00", true, "help@ex.com", "https://ex.com/s"},
        {"invalid links fall back", Json{{"links", {{"support_email", "nobody"}, {"support_url", "http://ex.com"}}}},
         "", true, "support@kestro.app", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The configuration is replaced before model and page are built, so both start from this
        // row's values and not from those of the row before.
        Remote::replace(c.config);
        makeModel().contact = c.contact;
        auto &p = makePage<ContactPage>();
        EXPECT_EQ(one(&p, "contact-inquiry") != nullptr, c.inquiry);
        EXPECT_EQ(one(&p, "contact-open-tickets") != nullptr, c.inquiry);
        auto *email = one<PlainLabel>(&p, "contact-email");
        ASSERT_NE(email, nullptr);
        EXPECT_EQ(email->fullText(), c.email);
        auto *url = one<PlainLabel>(&p, "contact-url");
        // A missing label is read as an empty string, which lets one comparison cover both a shown
        // and a hidden text.
        EXPECT_EQ(url ? url->fullText() : QString(), c.url);
        auto *text = one<PlainLabel>(&p, "contact-text");
        EXPECT_EQ(text ? text->fullText() : QString(), c.contact);
        // The page refers to the model, so it goes first; the model is then disposed of and
        // released. The next row needs this, as it makes both anew.
        page.reset();
        model->dispose();
        model.reset();
    }
}

TEST_F(SupportPages, ContactOpensTheInquiriesWithAFreshLoad)
{
    AppModel &m = makeModel();
    m.goTo(Screen::contact, Screen::main);
    auto &p = makePage<ContactPage>();
    tap(one(&p, "contact-open-tickets"));
    settle();
    EXPECT_EQ(m.screen, Screen::tickets);
    // The tap must lead to exactly one request for the list, neither none nor a second one from
    // the page change.
    EXPECT_EQ(fake.callsTo(kTickets).size(), 1);
}

// ---- help and announcement ----

TEST_F(SupportPages, HelpInEnglishFallsBackToChinesePerField)
{
    // The three entries cover the fallback: the first has an empty English answer, the second no
    // English question, and the third no answer in either language. The third is left out of the
    // page altogether.
    Remote::replace(Json{{"faq",
                          {Json{{"q_zh", "怎么连接？"}, {"q_en", "How to connect?"}, {"a_zh", "点按钮。"}, {"a_en", ""}},
                           Json{{"q_zh", "退款？"}, {"a_zh", "写信给我们。"}, {"a_en", "Write to us."}},
                           Json{{"q_zh", "只有问题"}, {"a_en", ""}}}}});
    struct Case {
        const char *lang;
        QStringList questions;
        QStringList answers;
    };
    // The notice comes last in both languages, as an entry whose heading is translated while its
    // text stays as the service sent it.
    const QList<Case> cases{
        {"en", {"How to connect?", "退款？", "Notice"}, {"点按钮。", "Write to us.", "今晚维护。"}},
        {"zh", {"怎么连接？", "退款？", "公告"}, {"点按钮。", "写信给我们。", "今晚维护。"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        // Saved before the model and page are made, so that they are built in this language.
        saveSetting("lang", QString::fromLatin1(c.lang));
        makeModel().notice = QStringLiteral("今晚维护。");
        auto &p = makePage<HelpPage>();
        QStringList questions, answers;
        for (auto *l : all<PlainLabel>(&p, "help-question"))
            questions << l->fullText();
        for (auto *l : all<PlainLabel>(&p, "help-answer"))
            answers << l->fullText();
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(one(&p, "help-empty"), nullptr);
        page.reset();
        model->dispose();
        model.reset();
    }
}

TEST_F(SupportPages, HelpWithoutQuestionsOrNoticeShowsTheEmptyCard)
{
    makeModel();
    auto &p = makePage<HelpPage>();
    ASSERT_NE(one(&p, "help-empty"), nullptr);
    EXPECT_TRUE(texts(&p).contains("暂无内容。"));
    EXPECT_TRUE(all<PlainLabel>(&p, "help-question").isEmpty());
    // the back chevron always leads to the account centre
    model->goTo(Screen::help, Screen::main);
    // The top bar is one widget that handles its own taps, so the click goes to the centre of its
    // tap area and not to a child button. The screen was opened from main, yet the tap must lead
    // to the centre.
    tap(p.frame()->topBar(), p.frame()->topBar()->tapRect().center().toPoint());
    EXPECT_EQ(model->screen, Screen::center);
}

TEST_F(SupportPages, AnnouncementShowsTheNoticeOnceItLoads)
{
    // The answer is delayed by 200, so the page is first seen without a notice and changes only
    // when settle(200) lets the answer in.
    fake.answer(kNotice, Json{{"ok", true}, {"notice", "今晚 23:00 维护。"}, {"contact", ""}}, 200);
    AppModel &m = makeModel();
    auto &p = makePage<AnnouncePage>();
    EXPECT_NE(one(&p, "announce-empty"), nullptr);
    EXPECT_TRUE(texts(&p).contains("暂无公告。"));
    auto load = m.loadNotice();
    Q_UNUSED(load);
    settle(200);
    EXPECT_EQ(one(&p, "announce-empty"), nullptr);
    auto *text = one<PlainLabel>(&p, "announce-text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->fullText(), "今晚 23:00 维护。");

    // a failed load leaves the notice standing
    fake.offline(kNotice);
    auto again = m.loadNotice();
    Q_UNUSED(again);
    settle();
    // The label is looked up again because a refresh may have replaced the widget found earlier.
    text = one<PlainLabel>(&p, "announce-text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->fullText(), "今晚 23:00 维护。");
}

// ---- service texts are never interpreted ----

TEST_F(SupportPages, ServiceTextsShowAsPlainText)
{
    // The text carries bold, an image and a link, three things a label would act on if it took the
    // text as rich text.
    const QString markup = QStringLiteral("<b>粗</b><img src=\"x.png\"><a href=\"https://evil.example\">点这里</a>");
    Remote::replace(Json{{"faq", {Json{{"q_zh", markup.toStdString()}, {"a_zh", markup.toStdString()}}}}});
    AppModel &m = makeModel();
    m.notice = markup;
    m.contact = markup;
    // The same markup is put into each service text the pages below show: notice, contact,
    // subject, both sides of the conversation, a friend's name and the questions.
    Ticket t = ticket("T1", markup);
    t.messages = {message(true, markup), message(false, markup)};
    m.tickets = {t};
    m.ticketId = QStringLiteral("T1");
    InviteRecord r;
    r.friend_ = markup;
    m.invites = {r};

    // Looks at each label that shows the markup, in either of two forms. A plain one must have the
    // PlainText format; an escaped one must hold no real tag and no clickable links. Neither may
    // open links by itself.
    auto check = [&](QWidget &p, int atLeast, const char *what) {
        SCOPED_TRACE(what);
        int shown = 0;
        flush();
        for (QLabel *l : p.findChildren<QLabel *>()) {
            // Selectable texts with a line height are escaped rich text: the tags show as typed.
            const bool escaped = l->text().contains(QStringLiteral("&lt;b&gt;"));
            if (!l->text().contains(QStringLiteral("<b>")) && !escaped)
                continue;
            ++shown;
            if (escaped) {
                EXPECT_FALSE(l->text().contains(QStringLiteral("<b>")));
                EXPECT_FALSE(l->textInteractionFlags() & Qt::LinksAccessibleByMouse);
            } else {
                EXPECT_EQ(l->textFormat(), Qt::PlainText);
            }
            EXPECT_FALSE(l->openExternalLinks());
        }
        // Without a minimum the check would pass on a page that shows none of the texts. The help
        // page needs three: question, answer and notice.
        EXPECT_GE(shown, atLeast);
    };
    check(makePage<ContactPage>(), 1, "contact");
    check(makePage<AnnouncePage>(), 1, "announcement");
    check(makePage<HelpPage>(), 3, "help: question, answer and notice");
    check(makePage<TicketsPage>(), 1, "ticket list");
    // Kept in a variable because the title in the top bar is compared separately, after the labels
    // have been checked.
    auto &detail = makePage<TicketDetailPage>();
    check(detail, 2, "conversation");
    EXPECT_EQ(detail.frame()->topBar()->title(), markup) << "the subject is the title as sent";
    check(makePage<InvitesPage>(), 1, "invitations");
}

// ---- invitations ----

TEST_F(SupportPages, InvitationsSummaryEmptyCardAndPills)
{
    AppModel &m = makeModel();
    m.inviteDays = 0;
    auto &p = makePage<InvitesPage>();
    // A missing label gives "?", which matches none of the expected figures, so the comparison
    // fails without touching a null pointer.
    auto figure = [&](const char *name) {
        auto *l = one<PlainLabel>(&p, QString::fromLatin1(name));
        return l ? l->fullText() : QStringLiteral("?");
    };
    EXPECT_EQ(figure("invites-count-figure"), "0");
    EXPECT_EQ(figure("invites-days-figure"), "0");
    EXPECT_NE(one(&p, "invites-empty"), nullptr);

    // "vip" is a state that the other invitation data does not use; its record must still be
    // listed and counted.
    const QStringList states{"rewarded", "paid", "none", "vip"};
    QList<InviteRecord> list;
    for (const QString &s : states) {
        InviteRecord r;
        r.friend_ = s + QStringLiteral("@ex.com");
        r.state = s;
        r.days = s == QLatin1String("rewarded") ? 5 : 0;
        r.registeredAt = QStringLiteral("2026-05-01 10:00:00");
        list << r;
    }
    m.invites = list;
    m.inviteDays = 12;
    // Besides showing the error, setMessage makes the page refresh, so the records and days
    // assigned just above appear without a separate signal.
    m.setMessage(QStringLiteral("请重新登录。"), true);
    // The count takes in all four records, whatever their state. The days come from inviteDays, 12
    // here, and are not summed from the records, which would give 5.
    EXPECT_EQ(figure("invites-count-figure"), "4");
    EXPECT_EQ(figure("invites-days-figure"), "12");
    EXPECT_EQ(one(&p, "invites-empty"), nullptr);
    QStringList friends;
    for (auto *l : all<PlainLabel>(&p, "invite-friend"))
        friends << l->fullText();
    EXPECT_EQ(friends, (QStringList{"rewarded@ex.com", "paid@ex.com", "none@ex.com", "vip@ex.com"}));
    auto *status = one<QLabel>(&p, "statusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "请重新登录。");
}

// ---- the inquiry list ----

TEST_F(SupportPages, TicketListOpensAnInquiryOrTheForm)
{
    AppModel &m = makeModel();
    m.goTo(Screen::tickets);
    auto &p = makePage<TicketsPage>();
    EXPECT_NE(one(&p, "tickets-empty"), nullptr);

    Ticket a = ticket("T1", "付款没到账", "resolved");
    a.orderNo = QStringLiteral("KS-1");
    m.tickets = {a, ticket("T2", "连不上")};
    // An old message is planted so that the tap below can prove it is cleared; it also makes the
    // page show the two tickets.
    m.setMessage(QStringLiteral("旧消息"));
    EXPECT_EQ(one(&p, "tickets-empty"), nullptr);
    QStringList lines;
    for (auto *l : all<PlainLabel>(&p, "ticket-when"))
        lines << l->fullText();
    // The order part and its separator are added only for a ticket with an order number, so T2
    // shows the bare time.
    EXPECT_EQ(lines, (QStringList{"2026-05-01 10:00:00 · 订单号 KS-1", "2026-05-01 10:00:00"}));

    tap(one(&p, "ticket-T2"), QPoint(24, 12));
    EXPECT_EQ(m.ticketId, "T2");
    EXPECT_EQ(m.screen, Screen::ticketDetail);
    EXPECT_EQ(m.message, "");

    // Back to the list with another old message, because the button for a new inquiry must clear
    // it as well.
    m.goTo(Screen::tickets);
    m.setMessage(QStringLiteral("旧消息"));
    settle();
    tap(one(&p, "tickets-new"));
    EXPECT_EQ(m.screen, Screen::ticketNew);
    EXPECT_EQ(m.message, "");
}

// ---- a new inquiry ----

Json orderJson(int i, bool numbered)
{
    // An order that is not numbered gets an empty order_no, which the form cannot offer for
    // linking.
    return Json{{"id", std::to_string(i)}, {"plan_name", "月付"}, {"currency", "USD"}, {"status", "paid"},
                {"order_no", numbered ? "KS-" + std::to_string(i) : ""}, {"amount_minor", 999}};
}

TEST_F(SupportPages, NewInquiryLinksOneOfTheFirstFiveNumberedOrders)
{
    Json orders = Json::array();
    // Eight orders, of which the third has no number. That leaves seven to choose from, more than
    // the five the form offers.
    for (int i = 1; i <= 8; ++i)
        orders.push_back(orderJson(i, i != 3));
    fake.answer(kOrders, Json{{"ok", true}, {"orders", orders}}, 100);
    fake.answer(kNewTicket, Json{{"ok", true}}, 100);
    AppModel &m = makeModel();
    m.goTo(Screen::ticketNew);
    auto &p = makePage<TicketNewPage>();
    // The request goes out as soon as the page is built, but its answer is due after 100, so the
    // caption must still be absent.
    EXPECT_EQ(fake.callsTo(kOrders).size(), 1) << "no orders in the model: they are loaded";
    EXPECT_EQ(one(&p, "ticket-orders-caption"), nullptr);
    settle(100);
    // The model keeps all eight; leaving out and cutting short is done by the form.
    ASSERT_EQ(m.orders.size(), 8);

    QStringList rows;
    for (QWidget *w : all<QWidget>(&p)) {
        // The prefix has 13 characters, so mid(13) leaves the order number. The caption's name has
        // an s after "order" and does not match.
        if (w->objectName().startsWith(QStringLiteral("ticket-order-")))
            rows << w->objectName().mid(13);
    }
    // KS-3 is skipped without using up a place, so the fifth row is KS-6; KS-7 and KS-8 fall
    // beyond the limit.
    EXPECT_EQ(rows, (QStringList{"KS-1", "KS-2", "KS-4", "KS-5", "KS-6"}));
    EXPECT_NE(one(&p, "ticket-orders-caption"), nullptr);

    // Collects the order numbers of the marked rows through the parent of each radio mark.
    // Returning a list and not one name shows a second mark, should there be one.
    auto marked = [&] {
        QStringList on;
        for (RadioMark *r : all<RadioMark>(&p)) {
            if (r->selected())
                on << r->parentWidget()->objectName().mid(13);
        }
        return on;
    };
    // The rows are rebuilt by a tap: the tapped row must outlive the event it is handling.
    QPointer<QWidget> tapped = one(&p, "ticket-order-KS-4");
    ASSERT_NE(tapped, nullptr);
    // Clicked directly because tap() processes events afterwards, which could remove the row
    // before the pointer is checked.
    QTest::mouseClick(tapped, Qt::LeftButton, {}, tapped->rect().center());
    EXPECT_FALSE(tapped.isNull()) << "the tapped row was deleted inside its own tap";
    QCoreApplication::processEvents();
    EXPECT_EQ(p.chosenOrder(), "KS-4");
    EXPECT_EQ(marked(), QStringList{"KS-4"});
    // Choosing another order moves the mark, and tapping the chosen one again takes the choice
    // back, which is how a user leaves the inquiry without an order.
    tap(one(&p, "ticket-order-KS-2"));
    EXPECT_EQ(marked(), QStringList{"KS-2"});
    tap(one(&p, "ticket-order-KS-2"));
    EXPECT_EQ(p.chosenOrder(), "");
    EXPECT_TRUE(marked().isEmpty());
    tap(one(&p, "ticket-order-KS-6"));

    // the texts survive model notifications
    p.subjectField()->setText(QStringLiteral("付款没到账"));
    p.bodyArea()->setPlainText(QStringLiteral("已付款。"));
    // A refresh while the user is writing must not reset the fields or the chosen order.
    emit m.changed();
    EXPECT_EQ(p.subjectField()->text(), "付款没到账");
    EXPECT_EQ(p.chosenOrder(), "KS-6");

    tap(one(&p, "ticket-submit"));
    // No time passes here, so the answer due after 100 is still outstanding and the button must
    // show busy. The next settle lets it in.
    settle();
    EXPECT_TRUE(one<RyButton>(&p, "ticket-submit")->busy());
    settle(100);
    const auto sent = fake.callsTo(kNewTicket);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].field("subject"), "付款没到账");
    EXPECT_EQ(sent[0].field("body"), "已付款。");
    EXPECT_EQ(sent[0].field("order_no"), "KS-6");
    EXPECT_EQ(m.screen, Screen::tickets);
}

TEST_F(SupportPages, NewInquiryWithABlankFieldIsRefused)
{
    struct Case {
        QString subject, body;
        QString order;
    };
    // The rows leave the subject, the body or both blank. Spaces and line breaks count as blank,
    // so a body of blanks is refused like an empty one.
    for (const Case &c : QList<Case>{{"", "内容", ""}, {"标题", "   \n ", ""}, {"  ", "", "KS-1"}}) {
        SCOPED_TRACE(c.subject.toStdString() + "|" + c.body.toStdString());
        AppModel &m = makeModel();
        // enough orders that the form is taller than the page
        for (int i = 1; i <= 5; ++i) {
            Order o;
            o.orderNo = QStringLiteral("KS-%1").arg(i);
            o.planName = QStringLiteral("年付会员，一个很长的套餐名字，让这一行折成两行");
            m.orders << o;
        }
        m.goTo(Screen::ticketNew);
        auto &p = makePage<TicketNewPage>();
        p.subjectField()->setText(c.subject);
        p.bodyArea()->setPlainText(c.body);
        tap(one(&p, "ticket-submit"));
        settle();
        // The refusal is made locally: no request goes out, and the user stays on the form.
        EXPECT_TRUE(fake.callsTo(kNewTicket).isEmpty());
        EXPECT_EQ(m.screen, Screen::ticketNew);
        auto *status = one<QLabel>(&p, "statusLine");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), "标题和内容都要填写。");
        EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor::fromRgba(kError));
        // the message is scrolled into view
        settle();
        QWidget *viewport = p.frame()->scrollArea()->viewport();
        // This guards the next check. If the form fitted the page, the message would be visible
        // without scrolling and the test would prove nothing.
        EXPECT_GT(p.frame()->column()->height(), viewport->height());
        // mapTo gives the label's place in viewport coordinates, which move with the scrolling. A
        // label below the visible part would have a y beyond the viewport's height and fail the
        // check.
        const QRect shown(status->mapTo(viewport, QPoint(0, 0)), status->size());
        EXPECT_TRUE(viewport->rect().contains(shown)) << shown.y() << " of " << viewport->height();
        EXPECT_EQ(p.subjectField()->text(), c.subject) << "the form keeps what was typed";
        page.reset();
        model->dispose();
        model.reset();
    }
}

TEST_F(SupportPages, NewInquiryDoesNotReloadOrdersTheModelHolds)
{
    // The counterpart of the first form test: with one order already in the model, building the
    // form must send no request for orders.
    AppModel &m = makeModel();
    Order o;
    o.orderNo = QStringLiteral("KS-1");
    m.orders = {o};
    makePage<TicketNewPage>();
    settle();
    EXPECT_TRUE(fake.callsTo(kOrders).isEmpty());
}

// ---- the conversation ----

TEST_F(SupportPages, ConversationBubblesAndAnUnknownTicket)
{
    AppModel &m = makeModel();
    Ticket t = ticket("T1", "付款没到账");
    t.messages = {message(false, "已付款。"), message(true, "已为你开通。")};
    m.tickets = {t};
    m.ticketId = QStringLiteral("T1");
    auto &p = makePage<TicketDetailPage>();
    EXPECT_EQ(p.frame()->topBar()->title(), "付款没到账");
    QStringList order;
    // Bubbles and the labels inside them share a name prefix. Leaving out names that end in body
    // or meta keeps just the bubbles, whose names tell the side and whose order is that of the
    // messages.
    for (QWidget *w : all<QWidget>(&p)) {
        if (w->objectName().startsWith(QStringLiteral("ticket-message-")) && !w->objectName().endsWith("body")
            && !w->objectName().endsWith("meta"))
            order << w->objectName();
    }
    EXPECT_EQ(order, (QStringList{"ticket-message-mine", "ticket-message-support"}));
    QStringList meta;
    for (auto *l : all<PlainLabel>(&p, "ticket-message-meta"))
        meta << l->fullText();
    EXPECT_EQ(meta, (QStringList{"我 · 2026-05-01 10:00:00", "客服 · 2026-05-01 10:00:00"}));

    // the ticket is gone after a reload: the title falls back and the conversation empties, the reply
    // box stays with what was typed
    p.replyArea()->setPlainText(QStringLiteral("还在吗"));
    // T1 is replaced by another ticket while ticketId still says T1, as after a reload that no
    // longer returns it.
    m.tickets = {ticket("T2", "别的")};
    emit m.changed();
    EXPECT_EQ(p.frame()->topBar()->title(), "咨询");
    EXPECT_TRUE(all<PlainLabel>(&p, "ticket-message-body").isEmpty());
    ASSERT_NE(one(&p, "ticket-send"), nullptr);
    EXPECT_EQ(p.replyArea()->toPlainText(), "还在吗");
    EXPECT_TRUE(p.replyArea()->isVisibleTo(&p));
}

TEST_F(SupportPages, ReplyIsClearedOnlyWhenSent)
{
    // cleared is compared with whether the box is empty after the attempt, and requests with the
    // number of replies sent.
    struct Case {
        const char *what;
        bool accepted;
        QString typed;
        bool cleared;
        int requests;
    };
    // The service would accept the blank reply, so the zero requests in that row show that the
    // page or model holds it back. Its blanks stay in the box, which therefore does not count as
    // cleared.
    const QList<Case> cases{
        {"sent", true, "谢谢！", true, 1},
        {"refused", false, "谢谢！", false, 1},
        {"blank", true, "  \n", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fake lives through all the rows, so its record of calls is emptied to keep the count
        // to one row.
        fake.apiCalls.clear();
        if (c.accepted)
            fake.answer(kReply, Json{{"ok", true}}, 100);
        else
            fake.refuse(kReply, "工单已关闭。", 100);
        AppModel &m = makeModel();
        m.tickets = {ticket("T1", "付款没到账")};
        m.ticketId = QStringLiteral("T1");
        m.goTo(Screen::ticketDetail);
        auto &p = makePage<TicketDetailPage>();
        p.replyArea()->setPlainText(c.typed);
        tap(one(&p, "ticket-send"));
        // Exactly the delay of the answer, so an accepted or refused reply has been dealt with
        // before the box and the busy flag are read.
        settle(100);
        EXPECT_EQ(fake.callsTo(kReply).size(), c.requests);
        EXPECT_EQ(p.replyArea()->toPlainText().isEmpty(), c.cleared);
        EXPECT_FALSE(m.busy);
        page.reset();
        model->dispose();
        model.reset();
    }
}

TEST_F(SupportPages, ReplyAnsweredAfterThePageWentIsHarmless)
{
    // The long delay leaves room to leave the screen and destroy the page while the reply is still
    // under way.
    fake.answer(kReply, Json{{"ok", true}}, 300);
    AppModel &m = makeModel();
    m.tickets = {ticket("T1", "付款没到账")};
    m.ticketId = QStringLiteral("T1");
    m.goTo(Screen::ticketDetail);
    auto &p = makePage<TicketDetailPage>();
    p.replyArea()->setPlainText(QStringLiteral("还没到账"));
    tap(one(&p, "ticket-send"));
    settle();
    EXPECT_TRUE(one<RyButton>(&p, "ticket-send")->busy());
    m.goTo(Screen::tickets);
    page.reset(); // the root drops the page of a screen that is no longer current
    // The answer arrives with the page gone. Work that continues after the reply must not touch
    // the destroyed page, and the model must still end its busy state.
    settle(300);
    EXPECT_EQ(fake.callsTo(kReply).size(), 1);
    EXPECT_FALSE(m.busy);

    // a new visit starts with an empty reply box
    m.goTo(Screen::ticketDetail);
    auto &again = makePage<TicketDetailPage>();
    EXPECT_TRUE(again.replyArea()->toPlainText().isEmpty());
}

} // namespace
