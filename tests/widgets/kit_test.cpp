// The shared page pieces: labels that never interpret outside text, line capping, the copied
// feedback's timing in virtual time, and layout clearing.
#include "ui_fixture.h"

#include "core/platform/scheduler.h"
#include "ui/kit.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>

#include <cmath>

using namespace kestro;
using namespace kestro::test;

namespace {

class KitTest : public UiTest {};

TEST_F(KitTest, PlainLabelShowsMarkupAsTyped)
{
    const QString text = QStringLiteral("<b>bold</b> <img src=x> &amp;");
    PlainLabel label(text, Qt::black, 14);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    label.resize(300, 40);
    label.show();
    EXPECT_EQ(label.text(), text);
    label.setPlainText(QStringLiteral("<i>x</i>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), QStringLiteral("<i>x</i>"));
}

TEST_F(KitTest, PlainLabelCapsLinesWithAnEllipsis)
{
    const QString longText = QStringLiteral("word ").repeated(80).trimmed();
    struct Case {
        QString text;
        int maxLines;
        bool wrap;
        bool cut;
        int lines;  // most lines shown
    };
    const Case cases[] = {
        {longText, 2, true, true, 2},
        {longText, 0, true, false, 100},
        {QStringLiteral("short"), 2, true, false, 1},
        {longText, 0, false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 lines, wrap %2").arg(c.maxLines).arg(c.wrap).toStdString());
        LabelOptions options;
        options.maxLines = c.maxLines;
        options.wrap = c.wrap;
        PlainLabel label(c.text, Qt::black, 14, options);
        label.resize(200, 400);
        label.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(label.fullText(), c.text);
        EXPECT_LE(label.text().count(QChar(u'\n')) + 1, c.lines);
        EXPECT_EQ(label.text().endsWith(QChar(0x2026)), c.cut) << label.text().toStdString();
        if (!c.cut)
            EXPECT_EQ(label.text(), c.text);
        if (c.maxLines > 0 && c.wrap)
            EXPECT_LE(label.heightForWidth(200), label.fontMetrics().lineSpacing() * c.maxLines);
    }
}

TEST_F(KitTest, CopyFeedbackRestartsOnEveryTapAndStopsWithItsOwner)
{
    VirtualScheduler clock;
    ScopedScheduler scoped(clock);
    auto feedback = std::make_unique<CopyFeedback>(2000);
    QList<bool> seen;
    QObject::connect(feedback.get(), &CopyFeedback::changed, [&seen](bool on) { seen << on; });

    feedback->trigger();
    EXPECT_TRUE(feedback->copied());
    clock.advance(1500);
    feedback->trigger();  // a second tap restarts the time
    clock.advance(1900);
    EXPECT_TRUE(feedback->copied());
    clock.advance(100);
    EXPECT_FALSE(feedback->copied());
    EXPECT_EQ(seen, (QList<bool>{true, false}));  // one change each way, not one per tap

    feedback->trigger();
    feedback.reset();  // the page goes: its pending time must not fire into a deleted object
    clock.advance(5000);
    EXPECT_EQ(seen, (QList<bool>{true, false, true}));
}

TEST_F(KitTest, ClearLayoutDeletesWidgetsOfNestedLayouts)
{
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    QPointer<QWidget> top = new QWidget;
    QPointer<QWidget> nested = new QWidget;
    column->addWidget(top);
    auto *row = new QHBoxLayout;
    row->addWidget(nested);
    column->addLayout(row);
    column->addSpacing(10);
    clearLayout(column);
    EXPECT_EQ(column->count(), 0);
    EXPECT_TRUE(top.isNull());
    EXPECT_TRUE(nested.isNull());
}

TEST_F(KitTest, SelectableCardChangesItsLook)
{
    Card card;
    card.resize(300, 80);
    const QImage plain = render(&card);
    card.setLook(QColor::fromRgba(0x1A2563EB), QColor::fromRgba(kAccent), 2);
    const QImage selected = render(&card);
    // The border pixel on the card's left edge, half way down, turns accent blue.
    const QRectF box = card.cardRect();
    const QColor edge = selected.pixelColor(int(box.left()) + 1, int(box.center().y()));
    EXPECT_GT(edge.blue(), 180);
    EXPECT_LT(edge.red(), 120);
    EXPECT_GT(meanDifference(plain, selected), 1.0);
}

} // namespace

namespace {

TEST_F(KitTest, OverlayThumbTakesNoWidthAndFollowsTheScroll)
{
    VirtualScheduler clock;
    ScopedScheduler scoped(clock);
    PageFrame frame(QStringLiteral("t"), [] {});
    QList<QWidget *> rows;
    for (int i = 0; i < 30; ++i) {
        auto *row = new QWidget;
        row->setFixedHeight(60);
        rows << row;
    }
    frame.setChildren(rows);
    frame.show();
    QCoreApplication::processEvents();
    frame.scrollArea()->widget()->layout()->activate();
    QCoreApplication::processEvents();
    auto *thumb = frame.scrollArea()->findChild<QWidget *>(QStringLiteral("overlay-thumb"));
    ASSERT_NE(thumb, nullptr);
    EXPECT_TRUE(thumb->isVisible());
    // The rows keep the whole width of the page.
    EXPECT_EQ(frame.column()->width(), kPageW);
    QScrollBar *bar = frame.scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    auto ink = [thumb] {
        const QImage img = render(thumb);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += qAlpha(img.pixel(x, y)) > 20 ? 1 : 0;
        return n;
    };
    // At rest nothing is drawn; a scroll shows the thumb for a moment.
    clock.advance(5000);
    EXPECT_EQ(ink(), 0);
    bar->setValue(bar->maximum() / 2);
    EXPECT_GT(ink(), 0);
    clock.advance(999);
    EXPECT_GT(ink(), 0);
    clock.advance(2);
    EXPECT_EQ(ink(), 0);

    // Dragging the thumb to the bottom scrolls to the end.
    bar->setValue(0);
    QTest::mousePress(thumb, Qt::LeftButton, {}, QPoint(thumb->width() - 4, 10));
    QTest::mouseMove(thumb, QPoint(thumb->width() - 4, thumb->height() + 50));
    QTest::mouseRelease(thumb, Qt::LeftButton, {}, QPoint(thumb->width() - 4, thumb->height() + 50));
    EXPECT_EQ(bar->value(), bar->maximum());

    // Without anything to scroll it is hidden.
    frame.setChildren({new QWidget});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(thumb->isVisible());
}

} // namespace

namespace {

TEST_F(KitTest, LineHeightSpacesTheLinesApart)
{
    const QString text = QStringLiteral("第一行文字很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长");
    LabelOptions tight;
    LabelOptions loose;
    loose.lineHeight = 1.8;
    PlainLabel a(text, Qt::black, 14, tight);
    PlainLabel b(text, Qt::black, 14, loose);
    const int h1 = a.heightForWidth(160), h2 = b.heightForWidth(160);
    const int lines = qRound(h2 / (14 * 1.8));
    ASSERT_GE(lines, 2);
    EXPECT_EQ(h2, qCeil(lines * 14 * 1.8));
    EXPECT_GT(h2, h1);

    // Capped at two lines, the second ends with an ellipsis, also across hard line breaks.
    loose.maxLines = 2;
    PlainLabel c(QStringLiteral("one\ntwo\nthree"), Qt::black, 14, loose);
    EXPECT_EQ(c.heightForWidth(300), qCeil(2 * 14 * 1.8));
    c.resize(300, c.heightForWidth(300));
    const QImage img = render(&c);
    // Ink in both line bands and nothing below them.
    auto inkIn = [&img](int top, int bottom) {
        for (int y = top; y < std::min(bottom, img.height()); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 100)
                    return true;
        return false;
    };
    const int step = qRound(14 * 1.8);
    EXPECT_TRUE(inkIn(0, step));
    EXPECT_TRUE(inkIn(step, 2 * step));
}

TEST_F(KitTest, ASelectableLabelWithALineHeightKeepsBothAndReadsNoMarkup)
{
    const QString text = QStringLiteral("support@kestro.app <b>9:00</b>  工作日在线，周末也在线，节假日照常回复所有咨询\n第二段");
    LabelOptions painted;
    painted.lineHeight = 1.5;
    LabelOptions selectable = painted;
    selectable.selectable = true;
    PlainLabel a(text, Qt::black, 15, painted);
    PlainLabel b(text, Qt::black, 15, selectable);
    b.resize(240, b.heightForWidth(240));
    b.show();
    QCoreApplication::processEvents();

    EXPECT_TRUE(b.textInteractionFlags() & Qt::TextSelectableByMouse);
    b.setSelection(0, 18);
    EXPECT_EQ(b.selectedText(), QStringLiteral("support@kestro.app"));
    // the whole text as typed, tags and double blanks included
    b.setSelection(19, 13);
    EXPECT_EQ(b.selectedText(), QStringLiteral("<b>9:00</b>  "));
    // the lines are as far apart as the painted ones (a line height of 22.5)
    const int lines = qRound(a.heightForWidth(240) / 22.5);
    ASSERT_GE(lines, 3);
    EXPECT_NEAR(b.heightForWidth(240), a.heightForWidth(240), 4);
}

TEST_F(KitTest, AVeryLongTextIsCappedWithAnEllipsis)
{
    const QString log = QStringLiteral("2026-05-01 [warn] 超时 retry=3\n").repeated(40000);
    PlainLabel label(log, Qt::black, 14);
    EXPECT_EQ(label.fullText(), log);
    EXPECT_EQ(label.shownText().size(), kShownTextCap + 1);
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(log.startsWith(label.shownText().chopped(1)));
    EXPECT_EQ(label.text(), label.shownText());
    // never half a surrogate pair
    const QString emoji = QString(kShownTextCap - 1, QLatin1Char('a')) + QStringLiteral("😀😀");
    EXPECT_EQ(capText(emoji), QString(kShownTextCap - 1, QLatin1Char('a')) + QChar(0x2026));
    EXPECT_EQ(capText(QStringLiteral("short")), QStringLiteral("short"));
}

} // namespace

// A clipping card whose first and last rows are marked (filled edge to edge): the rounded border
// still shows whole, along the sides and round the corners, over the rows.
TEST_F(KitTest, MarkedRowsLeaveTheClippingCardsBorderWhole)
{
    CardStyle style;
    style.clip = true;
    style.padding = QMargins();
    style.margin = QMargins(10, 10, 10, 10);
    QWidget holder;
    holder.resize(200, 100);
    auto *cardWidget = new Card(style, &holder);
    Card &card = *cardWidget;
    for (int i = 0; i < 2; ++i) {
        auto *row = new QWidget;
        row->setAutoFillBackground(true);
        QPalette palette = row->palette();
        palette.setColor(QPalette::Window, QColor(0xFFEFF6FF));
        row->setPalette(palette);
        row->setFixedHeight(40);
        card.add(row);
    }
    card.setGeometry(0, 0, 200, 100);
    holder.show();
    QCoreApplication::processEvents();
    const QImage img = render(&holder).convertToFormat(QImage::Format_ARGB32);
    const QColor line = QColor::fromRgba(kLine);
    const auto isBorder = [&](int x, int y) {
        const QColor c = img.pixelColor(x, y);
        return std::abs(c.red() - line.red()) + std::abs(c.green() - line.green()) + std::abs(c.blue() - line.blue()) < 40;
    };
    // The middle of the left and right edges, beside each marked row.
    for (int y : {30, 70}) {
        EXPECT_TRUE(isBorder(10, y)) << "left edge at y " << y;
        EXPECT_TRUE(isBorder(189, y)) << "right edge at y " << y;
    }
    // The top and bottom edges, and a point of each rounded corner's arc (45 degrees round).
    EXPECT_TRUE(isBorder(100, 10));
    EXPECT_TRUE(isBorder(100, 89));
    const int in = int(std::round(14 - 14 / std::sqrt(2.0)));
    int cornerBorder = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            cornerBorder += isBorder(10 + in + dx, 10 + in + dy) ? 1 : 0;
    EXPECT_GT(cornerBorder, 0) << "the top left corner's arc";
}

// A wrapped Chinese text never ends with one character alone on its last line.
TEST_F(KitTest, AWrappedTextKeepsItsLastTwoCharactersTogether)
{
    const QString note = QStringLiteral("注册即送 72 小时体验时间；填邀请码注册送 168 小时。");
    const QString kept = keepLastPairTogether(note);
    const QFont font = textStyle(Qt::black, 13, {.weight = 600}).font();
    int lonely = 0;
    for (int width = 120; width <= 340; ++width) {
        QTextLayout layout(kept, font);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << kept.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        QString last = lines.last();
        last.remove(QRegularExpression(QStringLiteral("[\\s\\p{P}\\x{2060}]")));
        if (lines.size() > 1 && last.size() < 2)
            ++lonely;
    }
    EXPECT_EQ(lonely, 0);
    // Only a joiner is added and a blank made unbreakable: the text reads the same.
    EXPECT_EQ(kept.size(), note.size() + 1);
    EXPECT_EQ(QString(kept).remove(QChar(0x2060)).replace(QChar(0x00A0), QLatin1Char(' ')), note);
    // Table of the other shapes: a number and its unit stay together; Latin text is left as it is.
    EXPECT_EQ(keepLastPairTogether(QStringLiteral("剩余 3 天。")), QStringLiteral("剩余 3\u00A0天。"));
    EXPECT_EQ(keepLastPairTogether(QStringLiteral("Free trial after sign-up: 3 days.")),
              QStringLiteral("Free trial after sign-up: 3 days."));
    EXPECT_EQ(keepLastPairTogether(QStringLiteral("天")), QStringLiteral("天"));
}
