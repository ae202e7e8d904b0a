// Pages under the model's frequent notifications (every second while connecting, every few seconds
// from the payment poll): a tap whose press and release straddle one still acts, a selected text
// stays selected, the scroll position stays, and a new message is brought into sight.
#include "shop/shop_fixture.h"

#include "core/service/remote.h"
#include "pages/settings/apps_page.h"
#include "pages/shop/member_page.h"
#include "pages/shop/orders_page.h"
#include "pages/shop/pay_page.h"
#include "pages/support/info_pages.h"
#include "pages/support/invites_page.h"
#include "pages/support/ticket_pages.h"
#include "ui/kit.h"
#include "ui/widgets.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

using namespace kestro;
using namespace kestro::test;

namespace {

// An order with a method already selected, so the payment page opens with both an address to
// select and the button to change the method. The expiry is far off, so advancing the clock by
// seconds can't end the payment.
const Json kOffer = Json::parse(R"({"plan": "年度会员", "currency": "USD", "list_price": "79.90",
    "order_status": "pending", "order_no": "KS20260001",
    "methods": [{"id": "usdt", "token": "USDT", "network": "TRON", "price": "79.90"},
                {"id": "usdc", "token": "USDC", "network": "Base", "price": "75.91"}],
    "cn_methods": [{"id": "alipay", "label": "支付宝", "price": "580"}],
    "selected": {"method": "usdt", "token": "USDT", "network": "TRON", "address": "TXYZ123",
                 "amount": "79.900000", "expires_at": "2099-01-01T00:00:00Z"}})");

// Each open helper fills the current model and creates a page on it. The list helpers append to
// the model's lists, so they rely on a fresh model, which the tests make between cases.
class PageUpdates : public ShopPageTest {
protected:
    void SetUp() override
    {
        ShopPageTest::SetUp();
        // The answers are in place before the first model exists. They belong to the fake
        // services, which outlive the models, so they also serve those made later in a test.
        fake.answerStartRequests();
        fake.answer("GET /api/v1/tickets", Json{{"ok", true}, {"tickets", Json::array()}});
        fake.answer("GET /api/v1/orders", Json{{"ok", true}, {"orders", Json::array()}});
        fake.answer("POST /api/v1/membership/order/resume", Json{{"ok", true}, {"token", "t9"}});
        makeModel();
    }
    void TearDown() override
    {
        // Remote's content is shared by the whole process; left filled, the help questions would
        // show up in later tests.
        Remote::replace(Json::object());
        ShopPageTest::TearDown();
    }
    // A notification as the model sends while connecting: a second has passed, nothing shown changed.
    void notify()
    {
        // The time passes first, so timers due within that second have run before the page is told
        // to refresh.
        clock.advance(1000);
        emit model->changed();
        flush();
    }
    Order order(int i, bool resumable)
    {
        Order o;
        // The id ends up in the row's object name: order 0 is tapped as "order-o0", and likewise
        // ticket 0 as "ticket-T0".
        o.id = QStringLiteral("o%1").arg(i);
        o.planName = QStringLiteral("年度会员");
        o.status = QStringLiteral("pending");
        o.resumable = resumable;
        o.orderNo = QStringLiteral("KS2026%1").arg(i);
        o.amountMinor = 7990;
        o.createdAt = model->wallNow().addSecs(-600);
        // Fifteen minutes are left to pay, far more than the few seconds the tests let pass, so
        // the order does not expire half-way.
        o.payExpiresAt = model->wallNow().addSecs(900);
        return o;
    }
    Ticket ticket(int i)
    {
        Ticket t;
        t.id = QStringLiteral("T%1").arg(i);
        t.subject = QStringLiteral("付款没到账 %1").arg(i);
        t.status = QStringLiteral("open");
        t.updatedAt = QStringLiteral("2026-05-01 10:00:00");
        return t;
    }
    static QString lines(int n)
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("第 %1 行：工作日 9:00-18:00 在线。").arg(i);
        return out.join(QLatin1Char('\n'));
    }
    void openPlans(int others)
    {
        Json plans = Json::array();
        plans.push_back(plan("y1", "年度会员", 365, 7990, true, 4000));
        for (int i = 0; i < others; ++i)
            plans.push_back(plan(("m" + std::to_string(i)).c_str(), "月度会员", 30, 999 + i, false));
        // The page is created before the membership is loaded, so the plans arrive on a page that
        // is already open.
        makePage<MemberPage>();
        loadMembership(membership(plans));
    }
    void openPayment()
    {
        // The model is filled before the page is created, so the page finds the whole offer when
        // it is built.
        model->screen = Screen::pay;
        model->payPlanId = "y1";
        model->payToken = "tok";
        model->payInfo = kOffer;
        makePage<PayPage>();
    }
    void openOrders(int n)
    {
        model->screen = Screen::orders;
        for (int i = 0; i < n; ++i)
            model->orders << order(i, true);
        makePage<OrdersPage>();
    }
    void openTickets(int n)
    {
        model->goTo(Screen::tickets, Screen::main);
        for (int i = 0; i < n; ++i)
            model->tickets << ticket(i);
        makePage<TicketsPage>();
    }
    // The page's outer scroll area (the one the column scrolls in).
    QScrollArea *outerScroll() const
    {
        for (QScrollArea *area : page->findChildren<QScrollArea *>()) {
            // The programs list is a scroll area inside its page and must not be taken for the
            // page's own. A null result means no visible area was found, so callers check for it.
            if (area->objectName() != QLatin1String("programs") && !area->isHidden())
                return area;
        }
        return nullptr;
    }
};

// Whether a text widget holds a selection: a label's, or a text box's (the copy rows' values).
bool selected(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->hasSelectedText();
    if (auto *box = qobject_cast<QTextEdit *>(w))
        return box->textCursor().hasSelection();
    return false;
}

// Selects the first four characters, so the text must have at least that many.
void select(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        label->setSelection(0, 4);
    } else if (auto *box = qobject_cast<QTextEdit *>(w)) {
        QTextCursor cursor = box->textCursor();
        cursor.setPosition(0);
        // KeepAnchor leaves the anchor at 0 while the position moves to 4, which makes the
        // selection; a plain move would carry both along and select nothing. textCursor() returns
        // a copy, so the cursor has to be set back on the box.
        cursor.setPosition(4, QTextCursor::KeepAnchor);
        box->setTextCursor(cursor);
    }
}

// For each page this runs up to three checks around a notification: a press and its release, a
// selection, and the scroll position. An empty name skips the check that needs it.
TEST_F(PageUpdates, ATapASelectionAndTheScrollSurviveANotification)
{
    struct Case {
        const char *page;
        std::function<void()> open;
        QString tapped;                 // empty: the page has nothing to tap
        std::function<bool()> acted;    // the tap's effect
        QString selectable;             // empty: nothing to select
    };
    const QList<Case> cases{
        {"plans", [this] { openPlans(6); },
         "plan-m0", [this] { return calls("POST /api/v1/membership/pay/methods") > 0; }, {}},
        {"payment", [this] { openPayment(); },
         "pay-change", [this] { return calls("POST /api/v1/membership/pay/methods") > 0; }, "copy-address"},
        {"orders", [this] { openOrders(8); },
         "order-o0", [this] { return calls("POST /api/v1/membership/order/resume") > 0; }, {}},
        {"contact",
         [this] {
             model->goTo(Screen::contact, Screen::main);
             model->contact = lines(60);
             makePage<ContactPage>();
         },
         "contact-open-tickets", [this] { return model->screen == Screen::tickets; }, "contact-text"},
        {"announcement",
         [this] {
             model->notice = lines(60);
             makePage<AnnouncePage>();
         },
         {}, {}, "announce-text"},
        {"help",
         [this] {
             Json faq = Json::array();
             for (int i = 0; i < 12; ++i)
                 faq.push_back(Json{{"q_zh", "怎么连接？"}, {"a_zh", lines(3).toStdString()}});
             // Replaced before the page is created, so that its questions are there from the
             // start. Twelve answers of three lines make the page long enough to scroll.
             Remote::replace(Json{{"faq", faq}});
             makePage<HelpPage>();
         },
         {}, {}, "help-question"},
        {"invitations",
         [this] {
             for (int i = 0; i < 12; ++i) {
                 InviteRecord r;
                 r.friend_ = QStringLiteral("friend%1@example.com").arg(i);
                 r.state = QStringLiteral("registered");
                 r.registeredAt = QStringLiteral("2026-04-20");
                 model->invites << r;
             }
             makePage<InvitesPage>();
         },
         {}, {}, {}},
        {"ticket list", [this] { openTickets(10); },
         "ticket-T0", [this] { return model->screen == Screen::ticketDetail; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        c.open();
        flush();

        if (!c.tapped.isEmpty()) {
            // A QPointer turns null when its widget is deleted, which is how a page that rebuilds
            // its content instead of refreshing it is noticed.
            QPointer<QWidget> target = find(c.tapped);
            ASSERT_NE(target, nullptr);
            // Opening the page may already have sent the request that acted() looks for; clearing
            // the record makes it count only what the tap caused.
            fake.apiCalls.clear();
            QTest::mousePress(target, Qt::LeftButton, {}, QPoint(20, target->height() / 2));
            notify();
            // Stops the test here, since the release below needs the same widget that took the
            // press.
            ASSERT_FALSE(target.isNull()) << "the pressed widget was replaced";
            EXPECT_FALSE(target->isHidden());
            QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(20, target->height() / 2));
            // The tap may start work on the scheduler. Running what is due at the present moment
            // lets the request go out without letting time pass.
            clock.runDue();
            flush();
            EXPECT_TRUE(c.acted()) << "the tap was lost";
            // the page may have gone with the tap; the other checks start on a fresh one
            page.reset();
            // The page holds a reference to the model, so it goes first; then the model is
            // disposed of and replaced.
            model->dispose();
            makeModel();
            c.open();
            flush();
        }

        if (!c.selectable.isEmpty()) {
            QWidget *holder = find(c.selectable);
            ASSERT_NE(holder, nullptr);
            // The name may belong to the label itself or to a copy row that holds its value in a
            // text box.
            QPointer<QWidget> text = qobject_cast<QLabel *>(holder) ? holder : holder->findChild<QTextEdit *>();
            ASSERT_NE(text, nullptr);
            select(text);
            ASSERT_TRUE(selected(text));
            notify();
            ASSERT_FALSE(text.isNull()) << "the selected text was replaced";
            EXPECT_TRUE(selected(text)) << "the selection was dropped";
        }

        QScrollArea *scroll = outerScroll();
        ASSERT_NE(scroll, nullptr);
        // Qt posts layout changes as events. They are delivered here so that the scroll range is
        // final before it is read, and again after the notification, so that a late jump can't be
        // missed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        flush();
        QScrollBar *bar = scroll->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 40) << "the page must be long enough to scroll";
        // The middle leaves room both ways, so a jump to the top or to the end would show. With a
        // maximum above 40 the position is at least 20.
        bar->setValue(bar->maximum() / 2);
        const int at = bar->value();
        notify();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        flush();
        EXPECT_EQ(bar->value(), at) << "the scroll position moved";

        page.reset();
        model->dispose();
        makeModel();
        // The help case fills Remote; it is emptied so that the cases after it start without the
        // questions.
        Remote::replace(Json::object());
    }
}

// Opens pages with enough content to push the status line out of sight, sets a message, and checks
// that the line showing it lies wholly within the visible part of the page.
TEST_F(PageUpdates, ANewMessageIsBroughtIntoSight)
{
    struct Case {
        const char *page;
        std::function<void()> open;
        QString message;
    };
    const QList<Case> cases{
        {"plans", [this] { openPlans(3); },
         QStringLiteral("正在加载付款方式…")},
        {"payment", [this] { openPayment(); },
         QStringLiteral("已复制：收款地址")},
        {"orders", [this] { openOrders(6); },
         QStringLiteral("已复制：订单号")},
        {"ticket list", [this] { openTickets(10); },
         QStringLiteral("加载失败")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        c.open();
        flush();
        model->setMessage(c.message);
        QCoreApplication::processEvents();
        flush();
        QScrollArea *scroll = outerScroll();
        ASSERT_NE(scroll, nullptr);
        QWidget *line = nullptr;
        // The message may be shown by a QLabel, which may add text around it, or by a PlainLabel,
        // whose full text must match. Hidden status lines are passed over, as they prove nothing
        // about what the user sees.
        for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("statusLine"))) {
            if (auto *l = qobject_cast<QLabel *>(w); l && !w->isHidden() && l->text().contains(c.message))
                line = w;
            else if (auto *p = dynamic_cast<PlainLabel *>(w); p && !w->isHidden() && p->fullText() == c.message)
                line = w;
        }
        ASSERT_NE(line, nullptr);
        const QRect inView(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << "the message at " << inView.y() << ".." << inView.bottom() << " of " << scroll->viewport()->height();

        page.reset();
        model->dispose();
        makeModel();
    }
}

TEST_F(PageUpdates, TheProgramsListKeepsItsPlaceWhenAProgramIsTapped)
{
    QList<InstalledApp> apps;
    for (int i = 0; i < 30; ++i)
        apps << InstalledApp{QStringLiteral("App %1").arg(i), QStringLiteral("app%1.exe").arg(i)};
    model->screen = Screen::apps;
    // Built by hand because makePage() passes the model alone, while this page also takes the
    // function that lists the programs. The refresh on each notification must therefore be
    // connected here too.
    auto *p = new AppsPage(*model, [apps]() -> QCoro::Task<QList<InstalledApp>> { co_return apps; });
    page.reset(p);
    QObject::connect(model.get(), &AppModel::changed, p, [p] { p->refresh(); });
    p->show();
    // Lets the coroutine's result reach the page, so the rows exist before they are looked up.
    clock.runDue();
    flush();
    QPointer<QScrollArea> programs = find<QScrollArea>(QStringLiteral("programs"));
    ASSERT_NE(programs, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar *bar = programs->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(bar->maximum() / 2);
    const int at = bar->value();
    QWidget *row = nullptr;
    // The rows share one object name, so the tooltip with the program's file name tells them
    // apart.
    for (QWidget *w : programs->widget()->findChildren<QWidget *>(QStringLiteral("program"))) {
        if (w->toolTip() == QLatin1String("app15.exe"))
            row = w;
    }
    ASSERT_NE(row, nullptr);
    tap(row);
    notify();
    EXPECT_TRUE(p->rules().holds(QStringLiteral("app15.exe")));
    ASSERT_FALSE(programs.isNull()) << "the list was rebuilt";
    // The tap changes the rules and the notification refreshes the page; neither may move the
    // list. The second tap below checks the same for removing the mark.
    EXPECT_EQ(programs->verticalScrollBar()->value(), at) << "the list jumped";
    // and once more to unmark it
    tap(row);
    EXPECT_FALSE(p->rules().holds(QStringLiteral("app15.exe")));
    EXPECT_EQ(programs->verticalScrollBar()->value(), at);
}

} // namespace
