#include "support/fixtures.h"
#include "ui/confirm_card.h"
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
        delete window;
        UiTest::TearDown();
    }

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
        auto runner = [&]() -> QCoro::Task<> { answer = co_await showConfirmCard(page, s); };
        auto task = runner();
        QCoreApplication::processEvents();
        act();
        for (int i = 0; i < 5 && !answer; ++i)
            QCoreApplication::processEvents();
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto plain = [&]() -> QCoro::Task<> { unused = co_await showConfirmCard(page, spec("", 3)); };
    auto t2 = plain();
    QCoreApplication::processEvents();
    EXPECT_EQ(find("confirm-note"), nullptr);
    EXPECT_EQ(window->findChildren<QWidget *>("confirm-separator").size(), 2);
    QTest::mouseClick(find("confirm-yes"), Qt::LeftButton, {}, QPoint(20, 20));
}

} // namespace
