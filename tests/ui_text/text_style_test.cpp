/*
 * Checks the text style values and the small widget helpers built around them. A style is computed
 * on each call from the size, the options given, the stored language and the process-wide flag for
 * the Chinese font, so tests change those and ask again. The widget tests cover the status line,
 * tap handling and placement, using real widgets and simulated mouse events. Widgets are created
 * under a parent on the stack, which deletes those still alive when the test ends.
 */
#include "core/storage/settings.h"
#include "support/fixtures.h"
#include "ui/text_style.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <limits>

using namespace kestro;
using namespace kestro::test;

namespace {

class TextStyleTest : public DataDirTest {
protected:
    void TearDown() override
    {
        // The flag belongs to the process, not to the fixture, and would change the fallbacks seen
        // by later tests.
        setCjkFontLoaded(false);
        DataDirTest::TearDown();
    }
};

TEST_F(TextStyleTest, FamilyAndSpacingFollowTheSize)
{
    struct Case {
        double size;
        const char *family;
        double spacing;
    };
    // The change of family and spacing happens at 18 exactly. NaN compares false with every
    // number, and it has to end up with the small-text values.
    const Case cases[] = {
        {12.5, "Barlow", 0.1},
        {17.5, "Barlow", 0.1},
        {18, "BarlowSemiCondensed", -0.2},
        {40, "BarlowSemiCondensed", -0.2},
        {std::numeric_limits<double>::quiet_NaN(), "Barlow", 0.1},
    };
    for (const Case &c : cases) {
        const TextStyle style = textStyle(Qt::black, c.size);
        EXPECT_EQ(style.family, c.family) << c.size;
        EXPECT_DOUBLE_EQ(style.letterSpacing, c.spacing) << c.size;
        EXPECT_FALSE(style.weight.has_value());
        EXPECT_FALSE(style.height.has_value());
    }

    // At size 20 the defaults would be the condensed family and -0.2. Every option given must win
    // over what the size implies, and a height of 1.4 is a factor: 1.4 * 20 = 28.
    const TextStyle given = textStyle(QColor(0xFF2563EB), 20,
                                      {.family = QStringLiteral("Barlow"), .height = 1.4, .letterSpacing = 0.5, .weight = 600});
    EXPECT_EQ(given.family, "Barlow");
    EXPECT_DOUBLE_EQ(given.letterSpacing, 0.5);
    EXPECT_EQ(given.weight, 600);
    EXPECT_DOUBLE_EQ(given.lineHeight(), 28.0);
    EXPECT_EQ(given.color.rgba(), 0xFF2563EBu);

    const QFont font = given.font();
    EXPECT_EQ(font.families().first(), "Barlow");
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), 0.5);
    // Absolute spacing means 0.5 is a distance in pixels. As percentage spacing the same number
    // would squeeze the letters together.
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_FALSE(font.underline());
}

TEST_F(TextStyleTest, FallbackFamiliesByLanguageAndChineseFont)
{
    // Order matters, since Qt tries families from front to back. The Traditional list goes on with
    // Simplified fonts, so characters missing from the first ones can still be drawn.
    const QStringList simplified{"PingFang SC", "Microsoft YaHei UI", "Noto Sans CJK SC", "Noto Sans SC"};
    const QStringList traditional{"PingFang TC", "Microsoft JhengHei UI", "Noto Sans CJK TC", "Noto Sans TC",
                                  "PingFang SC", "Microsoft YaHei UI", "Noto Sans CJK SC"};

    EXPECT_EQ(textStyle(Qt::black, 14).fallbacks, simplified);
    setCjkFontLoaded(true);
    EXPECT_EQ(textStyle(Qt::black, 14).fallbacks, QStringList{"MiSans"} + simplified);

    saveSetting("lang", "zht");
    EXPECT_EQ(textStyle(Qt::black, 14).fallbacks, QStringList{"MiSans"} + traditional);
    setCjkFontLoaded(false);
    EXPECT_EQ(textStyle(Qt::black, 14).fallbacks, traditional);

    for (const char *lang : {"en", "fr"}) {
        saveSetting("lang", lang);
        EXPECT_EQ(textStyle(Qt::black, 14).fallbacks, simplified) << lang;
    }
    // The main family comes before the fallbacks, so Latin text keeps its face and the Chinese
    // fonts only fill in.
    EXPECT_EQ(textStyle(Qt::black, 20).families(), QStringList{"BarlowSemiCondensed"} + simplified);
    EXPECT_EQ(textStyle(Qt::black, 20).font().families().first(), "BarlowSemiCondensed");
}

TEST_F(TextStyleTest, StatusLineTakesNoRoomWhenEmptyAndColoursErrors)
{
    QWidget host;
    QWidget *empty = statusLine(QString(), true, {}, &host);
    // A plain QWidget without a layout reports an invalid hint of (-1, -1). Raising it to at least
    // zero lets either form of "no size" pass.
    EXPECT_EQ(empty->sizeHint().expandedTo(QSize(0, 0)), QSize(0, 0));
    EXPECT_EQ(empty->maximumSize(), QSize(0, 0));
    EXPECT_EQ(empty->contentsMargins(), QMargins());

    auto *grey = qobject_cast<QLabel *>(statusLine(QStringLiteral("<b>已断开连接</b>"), false, {}, &host));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->text(), "<b>已断开连接</b>");
    // The text contains tags on purpose: they must appear literally and not be read as markup.
    EXPECT_EQ(grey->textFormat(), Qt::PlainText);
    EXPECT_TRUE(grey->wordWrap());
    EXPECT_EQ(grey->palette().color(QPalette::WindowText).rgba(), kTextSecondary);
    EXPECT_EQ(grey->contentsMargins(), QMargins(22, 0, 22, 0));
    // Converts points back to pixels: at 96 dpi, 9.375 pt * 96 / 72 = 12.5 px. Using the label's
    // own dpi keeps the check valid on other screens, and the tolerance absorbs rounding of the
    // point size.
    EXPECT_NEAR(grey->font().pointSizeF() * grey->logicalDpiY() / 72.0, 12.5, 0.01);

    auto *red = qobject_cast<QLabel *>(statusLine(QStringLiteral("失败"), true, {.padding = QMarginsF(4, 6, 8, 10), .size = 14}, &host));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->palette().color(QPalette::WindowText).rgba(), kError);
    EXPECT_EQ(red->contentsMargins(), QMargins(4, 6, 8, 10));
    EXPECT_NEAR(red->font().pointSizeF() * red->logicalDpiY() / 72.0, 14, 0.01);
}

TEST_F(TextStyleTest, TappableTakesTapsOnTheWholeBoxOnlyWithAnAction)
{
    QWidget stack;
    stack.resize(200, 200);
    auto *box = new QWidget(&stack);
    auto *inner = new QLabel(QStringLiteral("x"), box);
    int taps = 0;
    // The same widget is returned, so the call can wrap a widget in an expression.
    EXPECT_EQ(tappable([&] { ++taps; }, box), box);
    place(box, 10, 20, {.w = 100, .h = 50});
    inner->setGeometry(0, 0, 20, 20);
    stack.show();
    // Mouse events are sent only once the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));

    EXPECT_EQ(box->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(80, 40)); // an empty part of the box
    EXPECT_EQ(taps, 1);
    QTest::mouseClick(inner, Qt::LeftButton, {}, QPoint(5, 5)); // through a child that ignores mice
    EXPECT_EQ(taps, 2);
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(taps, 2);
    // Pressed inside, released outside: no tap.
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 5));
    // The box is 100 wide, so x = 150 lies outside it although the press began inside.
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_EQ(taps, 2);

    auto *plain = new QWidget(&stack);
    plain->setCursor(Qt::IBeamCursor);
    // An empty action leaves the widget as it was, with its own cursor and no sign that it can be
    // tapped.
    EXPECT_EQ(tappable({}, plain), plain);
    EXPECT_EQ(plain->cursor().shape(), Qt::IBeamCursor);

    // The action may delete the tapped widget (a page rebuilt by the tap).
    auto *gone = new QWidget(&stack);
    place(gone, 0, 100, {.w = 50, .h = 50});
    // The rest of the lambda runs after its widget has been deleted. So the callable must stay
    // alive for the whole call, and nothing may touch the widget afterwards.
    tappable([&] { delete gone; gone = nullptr; ++taps; }, gone);
    QTest::mouseClick(gone, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(taps, 3);
}

TEST_F(TextStyleTest, PlaceSizesWhereGivenAndToTheHintOtherwise)
{
    QWidget stack;
    auto *label = new QLabel(QStringLiteral("Kestro"), &stack);
    const QSize hint = label->sizeHint();
    // Positions are rounded to the nearest pixel, not cut off: 12.4 becomes 12 and 7.6 becomes 8.
    place(label, 12.4, 7.6);
    EXPECT_EQ(label->geometry(), QRect(QPoint(12, 8), hint));
    // Width and height are independent: the one left out comes from the size hint.
    place(label, 0, 0, {.w = 120});
    EXPECT_EQ(label->geometry(), QRect(0, 0, 120, hint.height()));
    place(label, 5, 5, {.h = 30});
    EXPECT_EQ(label->geometry(), QRect(5, 5, hint.width(), 30));

    auto *hidden = new QWidget(&stack);
    hidden->hide();
    stack.show();
    place(hidden, 1, 2, {.w = 3, .h = 4});
    EXPECT_TRUE(hidden->isHidden()) << "a widget hidden on purpose stays hidden";
    // A child created after its parent was shown stays invisible until someone shows it, so place
    // has to do that. An explicit hide(), as on the widget above, must be respected.
    auto *late = new QWidget(&stack);
    place(late, 1, 2, {.w = 3, .h = 4});
    EXPECT_TRUE(late->isVisible());
}

} // namespace
