/*
 * Drives page frames, rows, switches, buttons, fields and badges with made-up clicks and keys, and
 * checks their sizes, colours, matching rules and callbacks. The fixture makes animations instant,
 * so an end state can be read right after the call that causes it. Callbacks write into local
 * variables, and several tests then check that the control itself has not moved: it reports what
 * the user asked for, and its owner sets the new state. Page tests must let posted events run
 * before they read a height, which settle() does.
 */
#include "i18n/i18n.h"
#include "support/fixtures.h"
#include "ui_fixture.h"

#include <QBuffer>
#include <QTest>
#include <QVBoxLayout>

using namespace kestro;
using namespace kestro::test;

namespace {

class ControlsTest : public UiTest {};

QList<QWidget *> navRows(int n)
{
    QList<QWidget *> rows;
    for (int i = 0; i < n; ++i)
        rows << new NavRow(QStringLiteral("行 %1").arg(i), {.value = "v"});
    return rows;
}

// Events run first so that showing and layout are finished when runRowFit() measures, and again
// afterwards so that the new height reaches the rows. Several rounds are made because handling one
// event can post another.
void settle(PageFrame &frame)
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    frame.runRowFit();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST_F(ControlsTest, RowHeightGrowsOnceForShortPagesAndShrinksForGood)
{
    // Short page: more than 90 free, so rows grow to 56 once.
    PageFrame shortPage("设置", [] {});
    auto *group = new Group(navRows(3));
    shortPage.setChildren({group});
    shortPage.show();
    settle(shortPage);
    EXPECT_EQ(shortPage.rowHeight(), 56);
    EXPECT_TRUE(shortPage.grown());
    // The height must have reached the row widget itself, not just the number the page keeps.
    EXPECT_EQ(group->layout()->itemAt(0)->widget()->height(), 56);

    // A page that overflows shrinks to 44 and stays there when rows go away.
    PageFrame longPage("设置", [] {});
    // Fourteen rows at 50 already need 700, before margins.
    longPage.setChildren({new Group(navRows(14))});
    longPage.show();
    settle(longPage);
    EXPECT_EQ(longPage.rowHeight(), 44);
    // Two rows would fit at a larger height, so a height still at 44 shows that the shrink is
    // remembered across setChildren().
    longPage.setChildren({new Group(navRows(2))});
    settle(longPage);
    EXPECT_EQ(longPage.rowHeight(), 44);
    EXPECT_FALSE(longPage.grown());

    // Rows that overflow by a single pixel at 50 shrink too.
    PageFrame edge("设置", [] {});
    const int visible = edge.scrollArea()->height();
    auto *filler = new QWidget;
    // The filler is visible - 59 high; with a row of 50 and margins of 10 the content is visible +
    // 1. With 600 visible that is 541 + 50 + 10 = 601.
    filler->setFixedHeight(visible - 50 + 1 - 10 /*group margins*/);
    edge.setChildren({filler, new Group({new NavRow("x", {})})});
    edge.show();
    settle(edge);
    EXPECT_EQ(edge.rowHeight(), 44);
}

TEST_F(ControlsTest, PickRowInlineRule)
{
    struct Case {
        QStringList labels;
        bool inlined;
    } cases[] = {
        {{"自动", "手动", "智能", "全局"}, true},              // 8 code points, 4 options
        {{"a", "b", "c", "d", "e"}, false},                    // five options
        {{"abcdefgh", "ijklmnop", "q"}, false},                // 17 code points
        {{"abcdefgh", "ijklmnop"}, true},                      // exactly 16
    };
    // The rule is checked twice, as the static function and through a real row, so the two cannot
    // drift apart. A row that is not inline must also let its segments expand across the width.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.labels.join(",").toStdString());
        EXPECT_EQ(PickRow::inlineLayout(c.labels), c.inlined);
        QList<SegmentOption> options;
        for (const QString &l : c.labels)
            options << SegmentOption{l, l};
        PickRow row("方式", c.labels.first(), options, [](QString) {});
        EXPECT_EQ(row.isInline(), c.inlined);
        EXPECT_EQ(row.segmented()->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding, !c.inlined);
    }
}

TEST_F(ControlsTest, SegmentedMatchingAndTaps)
{
    const QList<SegmentOption> options = {{"smart", "智能"}, {"global", "全局"}};
    // An option is found by its value ("global" gives 1) or by its label ("智能" gives 0); -1 means
    // that neither matched.
    EXPECT_EQ(Segmented::matchIndex(options, "global"), 1);
    EXPECT_EQ(Segmented::matchIndex(options, "智能"), 0);
    EXPECT_EQ(Segmented::matchIndex(options, "nothing"), -1);

    QStringList taps;
    // The current value matches no option, so no segment is selected and both must react to a
    // click.
    Segmented none(options, "nothing", [&](QString v) { taps << v; }, true);
    none.resize(300, 32);
    EXPECT_EQ(none.selectedIndex(), -1);
    QTest::mouseClick(&none, Qt::LeftButton, {}, none.segmentRect(0).center().toPoint());
    QTest::mouseClick(&none, Qt::LeftButton, {}, none.segmentRect(1).center().toPoint());
    EXPECT_EQ(taps, (QStringList{"smart", "global"}));
    EXPECT_EQ(none.selectedIndex(), -1) << "the control never changes by itself";

    taps.clear();
    Segmented chosen(options, "smart", [&](QString v) { taps << v; }, true);
    chosen.resize(300, 32);
    QTest::mouseClick(&chosen, Qt::LeftButton, {}, chosen.segmentRect(0).center().toPoint());
    EXPECT_TRUE(taps.isEmpty()) << "the selected segment does not react";
}

TEST_F(ControlsTest, BusyButtonIgnoresTapsAndShowsNoHand)
{
    int taps = 0;
    // The button starts out busy, through the last argument.
    RyButton button("登录", [&] { ++taps; }, 48, true);
    button.resize(200, 48);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(100, 24));
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    button.setBusy(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(100, 24));
    // A count of exactly 1 also shows that the click made while busy was dropped and not kept for
    // later.
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ControlsTest, SwitchAsksAndNeverChangesItself)
{
    std::vector<bool> asked;
    ToggleRow row("开机自启", false, [&](bool v) { asked.push_back(v); });
    row.resize(360, 50);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(40, 25)); // the title does not react
    EXPECT_TRUE(asked.empty());
    QTest::mouseClick(row.toggle(), Qt::LeftButton, {}, QPoint(20, 12));
    // The callback gets the value asked for, the opposite of the current false, while the switch
    // still reads false until its owner calls setValue().
    EXPECT_EQ(asked, (std::vector<bool>{true}));
    EXPECT_FALSE(row.toggle()->value());
    row.toggle()->setValue(true);
    EXPECT_DOUBLE_EQ(row.toggle()->knobPosition(), 1.0);
}

TEST_F(ControlsTest, SignalBarsColours)
{
    const QColor green = QColor::fromRgba(0xFF30A46C), orange = QColor::fromRgba(0xFFF76B15), grey = QColor::fromRgba(kLine);
    for (int i = 0; i < 5; ++i) {
        // A count above the five bars lights them all, and a negative one counts as none. With 2
        // and the flag set, bars 0 and 1 are orange and bars 2 to 4 grey.
        EXPECT_EQ(SignalBars::barColor(7, false, i), green);
        EXPECT_EQ(SignalBars::barColor(0, false, i), grey);
        EXPECT_EQ(SignalBars::barColor(-2, true, i), grey);
        EXPECT_EQ(SignalBars::barColor(2, true, i), i < 2 ? orange : grey);
    }
}

TEST_F(ControlsTest, NodeBadgeFallbacks)
{
    EXPECT_EQ(NodeBadge::kindFor("jp"), NodeBadge::Kind::Flag);
    EXPECT_EQ(NodeBadge::kindFor("XK"), NodeBadge::Kind::Emoji);
    // The two code points are the regional indicators for X and K, which together form the flag
    // emoji. Lower-case input gives the same result.
    EXPECT_EQ(NodeBadge::fallbackText("xk"), QString::fromUtf8("\U0001F1FD\U0001F1F0"));
    EXPECT_EQ(NodeBadge::kindFor("EUR"), NodeBadge::Kind::Text);
    EXPECT_EQ(NodeBadge::fallbackText("eur"), "EUR");
}


TEST_F(ControlsTest, TagTileColoursLettersAndPictures)
{
    EXPECT_EQ(TagTile::tileColor(makeTag("x", "X", "jade")), QColor::fromRgb(0x30A46C));
    // Unknown colour name: picked by the id's hash, the same every time.
    const QColor a = TagTile::tileColor(makeTag("streaming", "S", "teal"));
    // Name and colour differ from the tile above and the id is the same, so the id alone decides.
    EXPECT_EQ(a, TagTile::tileColor(makeTag("streaming", "Other", "none")));
    // The expected hash is worked out here independently of the tile. "streaming" ends at 6341,
    // and 6341 % 8 = 5 picks 0x0090FF. The remainder taken at each step keeps h below 9973, so h *
    // 31 cannot overflow.
    int h = 0;
    for (QChar c : QStringLiteral("streaming"))
        h = (h * 31 + c.unicode()) % 9973;
    const QRgb order[8] = {0x10A37F, 0xE5484D, 0x3E63DD, 0xF76B15, 0x8E4EC6, 0x0090FF, 0x30A46C, 0xD6409F};
    EXPECT_EQ(a, QColor::fromRgb(order[h % 8]));

    EXPECT_EQ(TagTile::letters("netflix 4k"), "NE");
    // The leading digit is skipped when there is a letter to show; Chinese text gives one
    // character where Latin text gives two.
    EXPECT_EQ(TagTile::letters("4k"), "K");
    EXPECT_EQ(TagTile::letters("流媒体"), "流");
    EXPECT_EQ(TagTile::letters(""), "");

    TagTile glyph(makeTag("v", "Video", "", "video"), 40);
    EXPECT_EQ(glyph.kind(), TagTile::Kind::Glyph);
    // Valid base64 that holds no picture, then text that is not base64 at all: both must fall back
    // to letters.
    TagTile broken(makeTag("b1", "Bad Pic", "", "data:image/png;base64,AAAA"), 40);
    EXPECT_EQ(broken.kind(), TagTile::Kind::Letters);
    TagTile garbage(makeTag("b2", "Bad", "", "data:image/png;base64,!!notbase64"), 40);
    EXPECT_EQ(garbage.kind(), TagTile::Kind::Letters);
    EXPECT_TRUE(TagTile::pictureBytes(makeTag("b2", "Bad", "", "data:image/png;base64,!!notbase64")).isEmpty());

    QImage png(4, 4, QImage::Format_ARGB32);
    png.fill(Qt::red);
    QByteArray bytes;
    QBuffer buf(&bytes);
    // The buffer has to be open for writing before save() can put the PNG into bytes.
    buf.open(QIODevice::WriteOnly);
    png.save(&buf, "PNG");
    TagTile picture(makeTag("p", "Pic", "", "data:image/png;base64," + QString::fromLatin1(bytes.toBase64())), 40);
    EXPECT_EQ(picture.kind(), TagTile::Kind::Picture);
    // The centre of the 40-pixel tile, well away from its edges.
    EXPECT_EQ(render(&picture).pixelColor(20, 20), QColor(Qt::red));
}

TEST_F(ControlsTest, FieldRevealsPasswordAndSubmits)
{
    int submitted = 0;
    RyField field("密码", {.password = true, .onSubmitted = [&] { ++submitted; }, .hint = "请输入密码"});
    field.resize(340, field.height());
    field.show();
    EXPECT_EQ(field.input()->echoMode(), QLineEdit::Password);
    // Compared through L(), so the check follows the language in use.
    EXPECT_EQ(field.revealButton()->toolTip(), L("显示密码"));
    QTest::mouseClick(field.revealButton(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(field.revealed());
    EXPECT_EQ(field.input()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field.revealButton()->toolTip(), L("隐藏密码"));
    QTest::keyClick(field.input(), Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
}

} // namespace
