/*
 * Runs the confirm card in a real widget tree and checks its answers, layout and animation. Each
 * test starts showConfirmCard() on `page` inside a small coroutine, turns the event loop by hand
 * until the card is up, then acts on widgets found by object name under `window`. The result lands
 * in a std::optional<bool>, so a card still open (nullopt) differs from both true and false. That
 * local must outlive the coroutine's write to it, so a test brings its card to an answer before it
 * returns.
 */
#include "support/fixtures.h"
#include "ui/confirm_card.h"
#include "ui/kit.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

class ConfirmCardTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = new QWidget;
        window->resize(400, 688);
        page = new QWidget(window);
        page->resize(400, 659);
        window->show();
    }
    void TearDown() override
    {
        // Takes `page` along while it is still a child; a test that deleted `page` itself has
        // already removed it from the window.
        delete window;
        UiTest::TearDown();
    }

    // Makes new QLabels on each call, so build a fresh spec for each card. An empty note means a
    // card without a note box, and 0 rows leaves the list for the test to fill.
    ConfirmCardSpec spec(QString note, int rows)
    {
        ConfirmCardSpec s;
        s.accent = QColor::fromRgba(kAccent);
        s.confirmText = "确认";
        s.title = "添加设备";
        s.note = note;
        s.noteBackground = QColor(0xFFF7ED);
        s.noteColour = QColor(0xC2410C);
        for (int i = 0; i < rows; ++i)
            s.rows << ConfirmRow{QStringLiteral("行%1").arg(i), {new QLabel("值")}};
        return s;
    }

    QWidget *find(const char *name) const { return window->findChild<QWidget *>(QString::fromLatin1(name)); }

    // Starts the card, lets the test act on it, and gives the answer (or nullopt if still open).
    std::optional<bool> ask(ConfirmCardSpec s, const std::function<void()> &act)
    {
        std::optional<bool> answer;
        // Held in a named variable: the coroutine reaches its captures through this lambda object
        // even after a suspension, so a temporary lambda would leave them dangling.
        auto runner = [&]() -> QCoro::Task<> { answer = co_await showConfirmCard(page, s); };
        auto task = runner();
        QCoreApplication::processEvents();
        act();
        // The answer may need more event loop turns after the act. Five turns bound the wait, so a
        // card that stays open gives nullopt instead of hanging.
        for (int i = 0; i < 5 && !answer; ++i)
            QCoreApplication::processEvents();
        // processEvents() does not run deleteLater() requests made at this same loop level, so
        // they are delivered here by type; otherwise the card could still be found below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(find("confirm-card"), nullptr) << "the card is gone after an answer";
        return answer;
    }

    QWidget *window = nullptr;
    QWidget *page = nullptr;
};

TEST_F(ConfirmCardTest, Answers)
{
    EXPECT_EQ(ask(spec("", 1), [&] { QTest::mouseClick(find("confirm-yes"), Qt::LeftButton, {}, QPoint(20, 20)); }), true);
    EXPECT_EQ(ask(spec("", 1), [&] { QTest::mouseClick(find("confirm-no"), Qt::LeftButton, {}, QPoint(20, 20)); }), false);
    EXPECT_EQ(ask(spec("", 1), [&] { QTest::keyClick(find("confirm-card")->parentWidget(), Qt::Key_Escape); }), false);
}

TEST_F(ConfirmCardTest, BarrierTapLeavesItOpenAndPageGoingAwayGivesFalse)
{
    std::optional<bool> answer;
    auto runner = [&]() -> QCoro::Task<> { answer = co_await showConfirmCard(page, spec("", 2)); };
    auto task = runner();
    QCoreApplication::processEvents();
    QWidget *barrier = find("confirm-card")->parentWidget();
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer.has_value());
    EXPECT_NE(find("confirm-card"), nullptr);
    // Removes the widget the card was asked for while the coroutine still waits. The wait must
    // then end with false, not stay at nullopt.
    delete page;
    page = nullptr;
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, false);
}

TEST_F(ConfirmCardTest, NoteBoxAndSeparators)
{
    std::optional<bool> unused;
    auto withNote = [&]() -> QCoro::Task<> { unused = co_await showConfirmCard(page, spec("费用将从余额扣除", 1)); };
    auto t1 = withNote();
    QCoreApplication::processEvents();
    EXPECT_NE(find("confirm-note"), nullptr);
    EXPECT_TRUE(window->findChildren<QWidget *>("confirm-separator").isEmpty()) << "one row: no line";
    QTest::mouseClick(find("confirm-no"), Qt::LeftButton, {}, QPoint(20, 20));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The first card must really be deleted here, or its note box would still be found when the
    // second card is checked for having none.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto plain = [&]() -> QCoro::Task<> { unused = co_await showConfirmCard(page, spec("", 3)); };
    // Still holds false from the first card; left in place, it would end the waiting loop below
    // before the second answer came.
    unused.reset();
    auto t2 = plain();
    QCoreApplication::processEvents();
    EXPECT_EQ(find("confirm-note"), nullptr);
    // Lines stand only between rows: 3 rows give 2, and the single row above gave 0.
    EXPECT_EQ(window->findChildren<QWidget *>("confirm-separator").size(), 2);
    QTest::mouseClick(find("confirm-yes"), Qt::LeftButton, {}, QPoint(20, 20));
    // The answer lands on a later turn, while the value it is written to still exists.
    for (int i = 0; i < 5 && !unused; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(unused, true);
}

// A value that wraps gets the room beside its label, and its row is as high as its lines: nothing of
// it is cut at the top or the bottom (the clear-cache card's values).
TEST_F(ConfirmCardTest, AWrappingValueIsShownWhole)
{
    std::optional<bool> unused;
    ConfirmCardSpec s = spec("", 0);
    const QString kept = QStringLiteral("Local logs and temporary cache");
    auto *value = new PlainLabel(kept, QColor::fromRgba(kTextPrimary), 13.5,
                                 {.weight = 600, .alignment = Qt::AlignRight | Qt::AlignVCenter});
    value->setObjectName(QStringLiteral("long-value"));
    s.rows << ConfirmRow{QStringLiteral("What is cleared"), {value}}
           << ConfirmRow{QStringLiteral("What is kept"),
                         {new PlainLabel(QStringLiteral("Sign-in state, account and routing rules"),
                                         QColor::fromRgba(kTextPrimary), 13.5,
                                         {.weight = 600, .alignment = Qt::AlignRight | Qt::AlignVCenter})}};
    auto runner = [&]() -> QCoro::Task<> { unused = co_await showConfirmCard(page, s); };
    auto task = runner();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QWidget *card = find("confirm-card");
    ASSERT_NE(card, nullptr);
    EXPECT_GE(value->height(), value->heightForWidth(value->width())) << "as high as its lines";
    // Inside its row and inside the card.
    const QRect inRow(value->pos(), value->size());
    EXPECT_TRUE(value->parentWidget()->rect().contains(inRow));
    // pos() is relative to the value's parent, so the corner is mapped into the card's coordinates
    // before the second check.
    const QRect inCard(value->mapTo(card, QPoint(0, 0)), value->size());
    EXPECT_TRUE(card->rect().contains(inCard));
    QTest::mouseClick(find("confirm-no"), Qt::LeftButton, {}, QPoint(20, 20));
    for (int i = 0; i < 5 && !unused; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(unused, false);
}

TEST_F(ConfirmCardTest, CardFadesAndGrowsInAndShrinksOut)
{
    AnimationTicker::setInstant(false);
    VirtualScheduler clock;
    ScopedScheduler useClock(clock);
    std::optional<bool> answer;
    auto runner = [&]() -> QCoro::Task<> { answer = co_await showConfirmCard(page, spec("费用将从余额扣除", 2)); };
    auto task = runner();
    QCoreApplication::processEvents();
    QWidget *card = find("confirm-card");
    ASSERT_NE(card, nullptr);
    const QRect box = card->geometry(); // the barrier covers the window from its corner
    // edge: inside the card's box, but outside the card while it is scaled down; away: beyond its shadow.
    const QPoint centre(box.center().x(), box.top() + 12), edge(box.left() + 2, box.center().y()), away(box.center().x(), 10);
    ASSERT_GT(box.top(), 80);
    auto frameAt = [&](int ms) {
        // Advances add up: the entrance is looked at after 0, 48 and 448 ms, and the exit 48, 160
        // and 360 ms after the click.
        clock.advance(ms);
        QCoreApplication::processEvents();
        return render(window);
    };
    auto brightness = [](const QImage &img, QPoint at) { return qGray(img.pixel(at)); };

    const QImage start = frameAt(0);
    EXPECT_EQ(start.pixel(centre), start.pixel(away)) << "nothing of the card before the first frame";
    const QImage early = frameAt(48);
    EXPECT_GT(brightness(early, centre), brightness(early, away) + 20) << "the card shows";
    EXPECT_LT(brightness(early, centre), 245) << "but only in part";
    // At the starting scale of 0.94 each side draws in by 3% of the width, 9 px for a card 300
    // wide, so a point 2 px inside the box shows the darker barrier.
    EXPECT_LT(brightness(early, edge), brightness(early, centre) - 20) << "and smaller than its box";
    const QImage shown = frameAt(400);
    EXPECT_EQ(shown.pixelColor(centre), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(edge), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(cardScale(0), 0.94);
    EXPECT_DOUBLE_EQ(cardScale(1), 1.0);

    QTest::mouseClick(find("confirm-yes"), Qt::LeftButton, {}, QPoint(20, 20));
    QCoreApplication::processEvents();
    // The answer is there before the clock moves again, so the caller does not wait for the card
    // to leave.
    EXPECT_EQ(answer, true);
    // Ease-in: the card leaves slowly at first, then fades and shrinks away.
    const QImage leaving = frameAt(48);
    EXPECT_GT(brightness(leaving, centre), 245);
    const QImage late = frameAt(112);
    EXPECT_LT(brightness(late, centre), 245);
    EXPECT_LT(brightness(late, edge), brightness(late, centre) - 20);
    frameAt(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find("confirm-card"), nullptr);
    const QImage after = render(window);
    EXPECT_EQ(after.pixel(centre), after.pixel(away)) << "nothing left behind";
}

} // namespace
