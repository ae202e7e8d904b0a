// What the eye sees of the shared controls: shadows that fall outside a control's box, the accent
// cursor of fields and areas, where a sub-page's first card sits, cards that clip their rows, and
// the area keeping room below its cursor.
#include "support/fixtures.h"
#include "ui/caret.h"
#include "ui/painters.h"
#include "ui/shadow.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// Checks looks by drawing into images and reading pixels back, or by asking a widget for its
// geometry. The shadow, cursor and scrolling tests hand a new control to placed(), which puts it
// on a plain ground and shows it; render() then gives the picture. Focus comes after that, through
// focusInput(), because the window must be shown before it can become active. Pixel positions are
// worked out from the control's geometry inside the box, so they hold for a picture at one pixel
// per unit. The dot map test needs no widget and walks the map's cells directly.
class LookTest : public UiTest {};

const QColor kGround = QColor::fromRgba(kSubPageGround);

// A ground of the given size with the widget at pos; shown and laid out.
std::unique_ptr<QWidget> placed(QWidget *w, QSize size, QPoint pos)
{
    // The box becomes the parent and so the owner of w: w must come from new, and it is gone once
    // the returned pointer is. Setting the parent before show() lets the child appear together
    // with the box.
    auto box = std::make_unique<QWidget>();
    box->resize(size);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, kGround);
    box->setPalette(pal);
    box->setAutoFillBackground(true);
    w->setParent(box.get());
    w->move(pos);
    box->show();
    QCoreApplication::processEvents();
    return box;
}

// How far a pixel is from the ground colour (sum over the channels).
int tint(const QImage &img, QPoint at)
{
    // The sum ignores direction, so lighter counts like darker: a pixel 3 lower in red, green and
    // blue gives 9. Alpha is not compared.
    const QColor c = img.pixelColor(at);
    return std::abs(c.red() - kGround.red()) + std::abs(c.green() - kGround.green()) + std::abs(c.blue() - kGround.blue());
}

void focusInput(QWidget *window, QWidget *input)
{
    // A widget has the focus only while its window is active, so the window is activated first.
    // The events are then run so that focus handlers have finished before a picture is taken.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    input->setFocus();
    QCoreApplication::processEvents();
}

TEST_F(LookTest, ShadowsFallOutsideTheControlsBox)
{
    struct Case {
        const char *name;
        std::function<QWidget *()> make;
        // Cases that leave out both flags are unfocused and must cast a shadow. The focus flag
        // matters for fields alone; the loop ignores it for other controls.
        bool focus = false;
        bool shadowed = true;
    };
    const QList<SegmentOption> modes = {{"smart", "智能"}, {"global", "全局"}};
    const Case cases[] = {
        {"button", [] { return new RyButton("登录", [] {}, 48); }},
        {"gradient button", [] { return new RyButton("连接", [] {}, 48, false, true); }},
        {"busy button", [] { return new RyButton("连接中", [] {}, 48, true); }, false, false},
        {"focused boxed field", [] { return new RyField("邮箱", {.boxed = true, .icon = icons::InfoOutline}); }, true},
        {"boxed field without focus", [] { return new RyField("邮箱", {.boxed = true}); }, false, false},
        {"tag tile", [] { return new TagTile(makeTag("v", "Video", "blue", "video"), 40); }},
        {"segmented", [modes] { return new Segmented(modes, "smart", [](QString) {}, true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *w = c.make();
        // The width is held between 40 and 240: a hint of 300 becomes 240, one of 20 becomes 40.
        w->resize(std::max(40, std::min(240, w->sizeHint().width())), w->height());
        // This leaves 40 free at the left and right, 30 above and 50 below, enough for the
        // farthest sample at 38 below the control.
        auto box = placed(w, {w->width() + 80, w->height() + 80}, {40, 30});
        if (auto *field = dynamic_cast<RyField *>(w)) {
            // A window that becomes active gives its first field the focus by itself.
            if (c.focus)
                focusInput(box.get(), field->input());
            else
                field->input()->clearFocus();
            QCoreApplication::processEvents();
        }
        const QImage img = render(box.get());
        const int x = w->geometry().left() + w->width() / 4; // under the selected segment too
        // QRect::bottom() is the last row inside. For a control 48 high at y 30 that is 77, so
        // this samples row 80 and the far check row 115 of 128.
        const int below = w->geometry().bottom() + 3; // outside the control's own box
        if (c.shadowed)
            EXPECT_GT(tint(img, {x, below}), 6) << "no shadow below the box";
        else
            EXPECT_LE(tint(img, {x, below}), 1);
        EXPECT_LE(tint(img, {x, w->geometry().bottom() + 38}), 1) << "the shadow reaches too far";
        EXPECT_LE(tint(img, {2, 2}), 1);
    }
}

TEST_F(LookTest, AFadingShadowIsBlurredOnceAndKeepsItsStrength)
{
    // A segment's shadow fades by its colour's alpha on every frame: one blur serves every frame,
    // and the alpha still sets how dark it falls.
    QImage img(120, 80, QImage::Format_ARGB32_Premultiplied);
    // The box ends at y 50, so row 52 lies just below it. The shadow is black on white, so the red
    // channel alone tells its strength: lower is darker.
    auto darkestBelow = [&](int alpha) {
        img.fill(Qt::white);
        QPainter p(&img);
        drawShadow(p, QRectF(20, 10, 80, 40), 12, ShadowSpec{QColor(0, 0, 0, alpha), 8, 4});
        p.end();
        int darkest = 255;
        for (int x = 20; x < 100; ++x)
            darkest = std::min(darkest, qRed(img.pixel(x, 52)));
        return darkest;
    };
    // Fills the cache for this shape before the entries are counted. The ten alphas that follow
    // may then add none; a cache keyed by alpha would grow here.
    darkestBelow(255);
    const int entries = shadowCacheSize();
    int previous = 255;
    for (int alpha = 20; alpha <= 200; alpha += 20) {
        const int darkest = darkestBelow(alpha);
        EXPECT_LT(darkest, previous) << "alpha " << alpha;
        previous = darkest;
    }
    EXPECT_EQ(shadowCacheSize(), entries);
}

TEST_F(LookTest, FieldsAndAreasDrawTheAccentCursorTwoWide)
{
    const QColor accent = QColor::fromRgba(kCaretColour);
    // Counts distinct columns, not pixels, so a cursor two wide gives 2 whatever its height. The
    // colour must match exactly: a cursor lying between pixels would be blended and not counted.
    auto accentColumns = [&](const QImage &img, const QRect &in) {
        QSet<int> columns;
        for (int y = in.top(); y <= in.bottom(); ++y)
            for (int x = in.left(); x <= in.right(); ++x)
                if (img.pixelColor(x, y) == accent)
                    columns.insert(x);
        return columns.size();
    };
    // Blink time moves only through clock.advance(), so slow drawing cannot flip the cursor. Both
    // objects are declared outside the blocks and thus outlive the widgets made in them.
    VirtualScheduler clock;
    ScopedScheduler useClock(clock);
    {
        auto *field = new RyField("邮箱", {});
        field->resize(300, field->height());
        auto box = placed(field, {340, field->height() + 20}, {20, 10});
        field->setText("ab");
        focusInput(box.get(), field->input());
        ASSERT_TRUE(field->input()->hasFocus());
        // The input's geometry is relative to its parent; adding the field's position turns it
        // into the box's coordinates, provided the input sits directly in the field.
        const QRect in = field->input()->geometry().translated(field->pos());
        EXPECT_EQ(accentColumns(render(box.get()), in), 2);
        clock.advance(Caret::kBlinkMs);
        EXPECT_EQ(accentColumns(render(box.get()), in), 0) << "blinks off";
        clock.advance(Caret::kBlinkMs);
        EXPECT_EQ(accentColumns(render(box.get()), in), 2) << "and on again";
        field->input()->clearFocus();
        QCoreApplication::processEvents();
        EXPECT_EQ(accentColumns(render(box.get()), in), 0) << "no cursor without focus";
    }
    {
        auto *area = new RyArea(90);
        area->resize(300, 90);
        auto box = placed(area, {340, 120}, {20, 10});
        area->setPlainText("第一行");
        focusInput(box.get(), area);
        ASSERT_TRUE(area->hasFocus());
        EXPECT_EQ(accentColumns(render(box.get()), area->geometry()), 2);
    }
}

TEST_F(LookTest, PasswordsShowBulletsAndHintsTheirOwnSize)
{
    RyField field("密码", {.password = true, .hint = "请输入密码"});
    // The hint is asked with the input passed along, so a style that decides by widget can answer
    // for it. 0x2022 is the code point of the bullet.
    EXPECT_EQ(field.input()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field.input()), 0x2022);
    // The toolkit would draw its placeholder in the text's size: the field paints its hint itself.
    EXPECT_EQ(field.hint(), "请输入密码");
    EXPECT_TRUE(field.input()->placeholderText().isEmpty());
}

TEST_F(LookTest, FirstCardSitsUnderTheHeaderAndCardsClipTheirRows)
{
    PageFrame frame("设置", [] {});
    // A row that paints its whole box.
    class Filled : public QWidget {
        void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::red); }
    };
    auto *filled = new Filled;
    filled->setFixedHeight(80);
    auto *group = new Group({filled});
    frame.setChildren({group});
    frame.show();
    // Nested layouts can post further layout requests while they are handled, so one round may not
    // settle the positions.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // mapTo() gives the group's origin in the frame; the card's own offset inside the group is
    // added to reach its visible corner.
    const QPointF cardTop = QPointF(group->mapTo(&frame, QPoint(0, 0))) + group->cardRect().topLeft();
    EXPECT_EQ(cardTop, QPointF(14, 52));

    const QImage img = render(&frame);
    const QPoint corner = cardTop.toPoint() + QPoint(1, 1);
    EXPECT_NE(img.pixelColor(corner), QColor(Qt::red)) << "the row spills over the rounded corner";
    // Well inside the row, at (74, 92), red must show. Without this the corner check would also
    // pass if the row were not drawn at all.
    EXPECT_EQ(img.pixelColor(cardTop.toPoint() + QPoint(60, 40)), QColor(Qt::red));
}

TEST_F(LookTest, AreaKeepsRoomBelowTheCursor)
{
    auto *area = new RyArea(90);
    area->resize(300, 90);
    auto box = placed(area, {340, 120}, {20, 10});
    focusInput(box.get(), area);
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QStringLiteral("第 %1 行").arg(i);
    // Six lines, then twelve, in an area 90 high; the second text replaces the first in the same
    // widget, so scrolling starts from a used state.
    for (int i : {5, 11}) {
        SCOPED_TRACE(i);
        area->setPlainText(lines.mid(0, i + 1).join('\n'));
        // setPlainText() leaves the cursor at the start, so it has to be moved to the end for the
        // area to scroll.
        area->moveCursor(QTextCursor::End);
        for (int k = 0; k < 3; ++k)
            QCoreApplication::processEvents();
        const QRect caret = area->cursorRect();
        // cursorRect() is in viewport coordinates: in a viewport 90 high, a cursor at y 46 and 20
        // high leaves exactly 24. A cursor scrolled off the top would pass too, hence the next
        // check.
        EXPECT_GE(area->viewport()->height() - (caret.y() + caret.height()), 24);
        EXPECT_GE(caret.y(), 0) << "the cursor is in view";
    }
}

TEST_F(LookTest, DotMapContinentsStandApart)
{
    // Cells joined through any of their eight neighbours belong to one land mass.
    QMap<QPair<int, int>, int> mass;
    int masses = 0;
    for (int i = 0; i < DotMap::kRows; ++i)
        for (int j = 0; j < DotMap::kCols; ++j) {
            // Cells already numbered are skipped, so a new number starts only at a mass not yet
            // walked.
            if (!DotMap::hasDot(i, j) || mass.contains({i, j}))
                continue;
            ++masses;
            QList<QPair<int, int>> todo{{i, j}};
            while (!todo.isEmpty()) {
                const auto [r, c] = todo.takeLast();
                // A cell can be queued several times, and queues itself too; the check on taking
                // it out makes it count once and ends the walk. Neighbours of edge cells have
                // indices such as -1, so hasDot() must answer false outside the grid.
                if (!DotMap::hasDot(r, c) || mass.contains({r, c}))
                    continue;
                mass[{r, c}] = masses;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        todo.append({r + dr, c + dc});
            }
        }
    // One cell picked by hand in each continent. All must hold a dot: mass[] would give 0 for a
    // missing one, and two missing cells would look like one joined mass.
    const QPair<int, int> europe{6, 35}, asia{4, 55}, africa{17, 38}, australia{19, 57}, americas{5, 12};
    for (const auto &cell : {europe, asia, africa, australia, americas})
        ASSERT_TRUE(mass.contains(cell)) << cell.first << "," << cell.second;
    const QList<int> ids = {mass[europe], mass[asia], mass[africa], mass[australia], mass[americas]};
    // Compares only these five numbers, so further masses such as islands are allowed.
    EXPECT_EQ(QSet<int>(ids.begin(), ids.end()).size(), ids.size()) << "two continents run into one";
    EXPECT_EQ(DotMap::dotCount(), 753);
}

} // namespace
