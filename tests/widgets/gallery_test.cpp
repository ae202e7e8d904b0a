// Renders every shared control and painter in its states to build/artifacts/gallery/*.png, and
// compares the pictures without text against committed references (KS_RECORD_REFERENCE=1 rewrites
// them).
#include "support/fixtures.h"
#include "ui/announcement_bar.h"
#include "ui/confirm_card.h"
#include "ui/flags.h"
#include "ui/title_strip.h"
#include "ui/painters.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QTest>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

using namespace kestro;
using namespace kestro::test;

namespace {

// One picture: its file name, the maker of its widget, and whether it is compared. The test walks
// a list of these and owns what `make` returns.
struct Shot {
    QString name;
    // Runs when the loop reaches the shot, not when the list is built, so one shot's widgets are
    // gone before the next one's exist. The result must have no parent, since the loop deletes it
    // through a unique_ptr.
    std::function<QWidget *()> make;
    bool reference = false; // no text: stable enough to compare with a committed picture
};


// Puts `w` in the middle of a new box filled with `ground` and returns the box, which then owns
// `w`. The place is worked out once, from the size `w` has now, so callers resize it first: a 300
// x 48 button on a 340 x 100 ground goes to (20, 26).
QWidget *onGround(QWidget *w, QSize size, QColor ground = QColor::fromRgba(kSubPageGround))
{
    auto *box = new QWidget;
    box->resize(size);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, ground);
    box->setPalette(pal);
    box->setAutoFillBackground(true);
    w->setParent(box);
    w->move((size.width() - w->width()) / 2, (size.height() - w->height()) / 2);
    return box;
}

// Shows the ground and gives input the focus, so its cursor and focus shadow show.
QWidget *focused(QWidget *ground, QWidget *input)
{
    // Shown before the focus is set: a hidden widget would only remember the request, and no
    // cursor would be drawn. The loop's later show() then finds the window already visible.
    ground->show();
    ground->activateWindow();
    QApplication::setActiveWindow(ground);
    input->setFocus();
    return ground;
}

class GalleryTest : public UiTest {};

// Each shot is made, shown, rendered at a scale of 2, checked for not being blank and saved; only
// those marked `reference` go on to be compared or recorded.
TEST_F(GalleryTest, EveryControlRendersAndReferencesMatch)
{
    VirtualScheduler clock; // timed controls (the announcement bar) are moved on by hand
    ScopedScheduler useClock(clock);
    const QList<SegmentOption> modes = {{"smart", "智能"}, {"global", "全局"}};
    const QList<SegmentOption> many = {{"a", "自动选择"}, {"b", "线路一号"}, {"c", "线路二号"}, {"d", "线路三号"}, {"e", "线路四号"}};
    // The makers copy `modes` and `many` but hold `clock` by reference, so they must run while
    // `clock` lives, as they do in the loop below.
    QList<Shot> shots = {
        {"page_frame", [] {
             auto *f = new PageFrame("设置", [] {});
             f->setChildren({new Group({new NavRow("语言", {.value = "简体中文"}), new ToggleRow("开机自启", true, [](bool) {}),
                                        new NavRow("关于", {.value = "2.0.61", .chevron = false})}),
                             new Group({new PickRow("路由模式", "smart", {{"smart", "智能"}, {"global", "全局"}}, [](QString) {})}, 12)});
             f->show();
             return f;
         }},
        {"nav_row_long_value", [] {
             auto *r = new NavRow("设备名称", {.value = "一个非常非常长的设备名称，会在两行之后以省略号结束，绝不会挤到标题上面去", .valueColor = QColor(kAccent), .valueWeight = 600});
             r->resize(372, 50);
             return onGround(r, {400, 70}, Qt::white);
         }},
        {"pick_row_inline", [modes] { auto *r = new PickRow("路由模式", "global", modes, [](QString) {}); r->resize(372, 50); return onGround(r, {400, 70}, Qt::white); }},
        {"pick_row_stacked", [many] { auto *r = new PickRow("连接方式", "线路一号", many, [](QString) {}); r->resize(372, r->height()); return onGround(r, {400, 110}, Qt::white); }},
        {"segmented_none", [modes] { auto *s = new Segmented(modes, "x", [](QString) {}, false); s->resize(s->sizeHint()); return onGround(s, {200, 50}); }},
        {"switch_off", [] { return onGround(new RySwitch(false, [](bool) {}), {60, 40}); }, true},
        {"switch_on", [] { return onGround(new RySwitch(true, [](bool) {}), {60, 40}); }, true},
        {"button", [] { auto *b = new RyButton("登录", [] {}, 48); b->resize(300, 48); return onGround(b, {340, 100}); }},
        {"button_gradient_busy", [] { auto *b = new RyButton("连接中", [] {}, 48, true, true); b->resize(300, 48); return onGround(b, {340, 100}); }},
        {"shadows", [modes] {
             // Every control with a shadow, on the page ground: the shadows fall outside their boxes.
             auto *box = new QWidget;
             auto *l = new QVBoxLayout(box);
             l->setContentsMargins(30, 24, 30, 30);
             l->setSpacing(26);
             auto *plain = new RyButton("登录", [] {}, 48);
             auto *gradient = new RyButton("连接", [] {}, 48, false, true);
             auto *field = new RyField("邮箱", {.boxed = true, .icon = icons::InfoOutline, .hint = "请输入邮箱"});
             auto *tiles = new QWidget;
             auto *t = new QHBoxLayout(tiles);
             t->setContentsMargins(0, 0, 0, 0);
             t->setSpacing(18);
             t->addWidget(new TagTile(makeTag("v", "Video", "red", "video"), 44));
             t->addWidget(new TagTile(makeTag("g", "Game", "purple", "game"), 44));
             t->addWidget(new TagTile(makeTag("n", "netflix", "sky", ""), 44));
             t->addStretch(1);
             auto *seg = new Segmented(modes, "global", [](QString) {}, true);
             for (QWidget *w : {static_cast<QWidget *>(plain), static_cast<QWidget *>(gradient), static_cast<QWidget *>(field), tiles, static_cast<QWidget *>(seg)})
                 l->addWidget(w);
             auto *ground = onGround(box, {360, 420});
             // onGround() has centred the box at the size it had before any resize. Here it is
             // made to fill the ground, so that the layout's margins of 24 to 30 px leave the
             // shadows their room.
             box->resize(360, 420);
             box->move(0, 0);
             return focused(ground, field->input());
         }},
        {"field_cursor", [] {
             auto *f = new RyField("邮箱", {.hint = "请输入邮箱"});
             f->setText("user@example.com");
             f->resize(340, f->height());
             auto *ground = onGround(f, {380, 90});
             return focused(ground, f->input());
         }},
        {"area_cursor", [] {
             auto *a = new RyArea(90);
             a->setPlainText("问题描述\n第二行");
             a->resize(340, 90);
             auto *ground = onGround(a, {380, 120});
             // Puts the cursor after the last character, on the second line, instead of at the
             // start, where setPlainText() leaves it.
             a->moveCursor(QTextCursor::End);
             return focused(ground, a);
         }},
        {"field_boxed_password", [] {
             auto *f = new RyField("密码", {.password = true, .boxed = true, .icon = icons::InfoOutline, .hint = "请输入密码"});
             f->resize(340, f->height());
             return onGround(f, {380, 90});
         }},
        {"area", [] { auto *a = new RyArea(90); a->setPlainText("问题描述\n第二行"); a->resize(340, 90); return onGround(a, {380, 120}); }},
        {"icon_row", [] {
             auto *r = new IconRow(new Logo, "我的订单", {.value = "3", .chip = true});
             r->resize(372, 56);
             return onGround(r, {400, 70}, Qt::white);
         }},
        {"status_pills", [] {
             auto *box = new QWidget;
             auto *l = new QHBoxLayout(box);
             l->addWidget(new StatusPill("在线", QColor(0x30A46C)));
             l->addWidget(new StatusPill("已过期", QColor(kError)));
             box->resize(200, 40);
             return onGround(box, {220, 50});
         }},
        {"signal_bars", [] {
             auto *box = new QWidget;
             auto *l = new QHBoxLayout(box);
             // The second argument is true for level 2 alone, so both of its values are in the
             // picture.
             for (int level : {0, 2, 5})
                 l->addWidget(new SignalBars(level, level == 2));
             box->resize(120, 30);
             return onGround(box, {140, 40});
         }, true},
        {"node_badges", [] {
             auto *box = new QWidget;
             auto *l = new QHBoxLayout(box);
             // Codes in lower and upper case, and one of three letters, so the badge is seen with
             // each form.
             for (const char *c : {"jp", "us", "XK", "EUR"})
                 l->addWidget(new NodeBadge(c, 32));
             box->resize(200, 44);
             return onGround(box, {220, 50});
         }},
        {"node_badge_jp", [] { return onGround(new NodeBadge("jp", 40), {50, 50}); }, true},
        {"tag_tiles", [] {
             auto *box = new QWidget;
             auto *l = new QHBoxLayout(box);
             l->addWidget(new TagTile(makeTag("native_ip", "原生", "", ""), 40));
             l->addWidget(new TagTile(makeTag("v", "Video", "red", "video"), 40));
             l->addWidget(new TagTile(makeTag("g", "Game", "purple", "game"), 40));
             l->addWidget(new TagTile(makeTag("n", "netflix", "teal", ""), 40));
             l->addWidget(new TagTile(makeTag("b", "Bad", "", "data:image/png;base64,AAAA"), 40));
             box->resize(260, 56);
             return onGround(box, {280, 64});
         }},
        {"divider", [] { auto *d = new Divider1(QColor(kLine), 16); d->resize(300, 1); return onGround(d, {320, 20}, Qt::white); }},
        {"top_bar", [] { auto *t = new TopBar("订单详情", [] {}); t->resize(400, 36); return onGround(t, {400, 52}, QColor(kAccent)); }},
        {"wordmark", [] {
             auto *box = new QWidget;
             auto *l = new QVBoxLayout(box);
             l->addWidget(new Wordmark(25, true));
             l->addWidget(new Wordmark(40, true));
             box->resize(200, 100);
             return onGround(box, {220, 110}, Qt::white);
         }},
        {"wordmark_white", [] { return onGround(new Wordmark(40, false), {200, 60}, QColor(kAccent)); }},
        {"logo", [] { return onGround(new Logo, {60, 60}, Qt::white); }, true},
        {"power_glyph", [] { return onGround(new PowerGlyph(QColor(kAccent), QColor(kAccent)), {90, 90}, Qt::white); }, true},
        {"country_flags", [] {
             auto *box = new QWidget;
             auto *l = new QHBoxLayout(box);
             // Takes the list from the class itself, so a flag added there appears without a
             // change here.
             for (const QString &code : CountryFlag::codes())
                 l->addWidget(new CountryFlag(code));
             // The width depends on the number of flags, so the box takes its size from its
             // layout; the ground then adds 10 px on each side.
             box->adjustSize();
             return onGround(box, box->size() + QSize(20, 20));
         }},
        {"title_strip", [] { auto *t = new TitleStrip([](const QString &) {}); t->resize(400, TitleStrip::kHeight); return onGround(t, {400, 40}); }},
        {"announcement_bar", [&clock] {
             auto *a = new AnnouncementBar("系统维护通知：今晚 23:00 至 23:30 部分节点将短暂不可用。", false, 30);
             a->resize(372, AnnouncementBar::kHeight);
             auto *ground = onGround(a, {400, 40}, QColor::fromRgba(0xFF1D5BFF));
             ground->show();
             // Goes 50 ms past the first round and the fade together, so that the picture does not
             // fall in the middle of a transition.
             clock.advance(AnnouncementBar::kFirstRoundMs + AnnouncementBar::kFadeMs + 50);
             // Centred once it is shown: hidden, the bar has no height.
             a->move((ground->width() - a->width()) / 2, (ground->height() - a->height()) / 2);
             return ground;
         }},
        {"dot_map", [] { auto *m = new DotMap; m->resize(400, 240); return onGround(m, {400, 240}, QColor(kAccent)); }, true},
    };

    const QString out = QStringLiteral(KS_ARTIFACTS "/gallery");
    QDir().mkpath(out);
    // Any value counts, even 0 or an empty one: the variable only has to be set for the references
    // to be rewritten instead of compared.
    const bool record = qEnvironmentVariableIsSet("KS_RECORD_REFERENCE");
    for (const Shot &shot : shots) {
        // An ASSERT below ends the whole test and leaves the later shots undrawn, while a failed
        // EXPECT goes on to the next; the trace names the shot in either case.
        SCOPED_TRACE(shot.name.toStdString());
        std::unique_ptr<QWidget> w(shot.make());
        w->show();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const QImage img = render(w.get(), 2.0);
        ASSERT_FALSE(img.isNull());
        // Something was drawn: not a single flat colour.
        const QImage flat = img.convertToFormat(QImage::Format_ARGB32);
        // Looks at every second pixel in both directions and stops at the first that differs from
        // the top left one, so a ground on which the control painted nothing fails.
        bool varied = false;
        for (int j = 0; j < flat.height() && !varied; j += 2)
            for (int i = 0; i < flat.width() && !varied; i += 2)
                varied = flat.pixel(i, j) != flat.pixel(0, 0);
        EXPECT_TRUE(varied) << "nothing drawn";
        // Saved before the comparison, so the new picture is there to look at when it does not
        // match its reference.
        EXPECT_TRUE(img.save(out + QLatin1Char('/') + shot.name + QStringLiteral(".png")));
        if (!shot.reference)
            continue;
        const QString ref = QStringLiteral(KS_WIDGET_REFERENCE "/") + shot.name + QStringLiteral(".png");
        if (record) {
            QDir().mkpath(QStringLiteral(KS_WIDGET_REFERENCE));
            img.save(ref);
            continue;
        }
        // A file that is absent or unreadable gives a null image, which stops the test here rather
        // than being compared.
        const QImage expected(ref);
        ASSERT_FALSE(expected.isNull()) << "missing reference " << ref.toStdString();
        EXPECT_LT(meanDifference(img, expected), 1.5); // opaque pictures: alpha adds nothing
    }
}

// The confirm card at three moments of its entrance and when shown, side by side.
TEST_F(GalleryTest, ConfirmCardFrames)
{
    AnimationTicker::setInstant(false);
    VirtualScheduler clock;
    ScopedScheduler useClock(clock);
    // Declared after the clock and its scope, so it is destroyed before them and takes `page`
    // along while both still exist.
    QWidget window;
    window.resize(400, 688);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kSubPageGround));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto *page = new QWidget(&window);
    page->resize(400, 659);
    window.show();
    ConfirmCardSpec spec;
    spec.accent = QColor::fromRgba(kAccent);
    spec.confirmText = "确认添加";
    spec.icon = icons::InfoOutline;
    spec.title = "添加设备";
    spec.note = "费用将从余额中扣除";
    spec.noteBackground = QColor(0xFFFFF7ED);
    spec.noteColour = QColor(0xFFC2410C);
    spec.rows << ConfirmRow{"数量", {new QLabel("2 台")}} << ConfirmRow{"费用", {new QLabel("$4.00")}};
    std::optional<bool> answer;
    auto ask = [&]() -> QCoro::Task<> { answer = co_await showConfirmCard(page, spec); };
    auto task = ask();
    QCoreApplication::processEvents();

    // Four columns of 400 x 688 at two pixels per unit make 3200 x 1376 pixels. The ratio is set
    // before the painter starts, so that positions are given in units of 1600 x 688.
    QImage sheet(QSize(4 * 400, 688) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int column = 0;
    // Each value is added to the time already gone, so the columns show 32, 80, 160 and 560 ms, at
    // x 0, 400, 800 and 1200.
    for (int ms : {32, 48, 80, 400}) {
        clock.advance(ms);
        QCoreApplication::processEvents();
        painter.drawImage(QPointF(column++ * 400, 0), render(&window, 2.0));
    }
    painter.end();
    const QString out = QStringLiteral(KS_ARTIFACTS "/gallery");
    QDir().mkpath(out);
    // Only the saving is checked: the sheet is for the eye and is not compared with a reference.
    EXPECT_TRUE(sheet.save(out + QStringLiteral("/confirm_card.png")));
    // Answers the card so that the coroutine finishes while `answer`, which it writes through a
    // reference, still exists.
    QTest::mouseClick(window.findChild<QWidget *>("confirm-no"), Qt::LeftButton, {}, QPoint(20, 20));
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, false);
    // The answer comes without waiting for the exit; this moves the clock on through it while the
    // window is still there.
    clock.advance(400);
}

} // namespace
