/*
 * Renders flags into images and compares pixels, code lists and emoji strings with fixed
 * expectations. Most checks go through a helper that paints a single code onto a transparent
 * image, so anything the flag code leaves unpainted stays at alpha 0 and can be detected. The
 * tests move from the lookup by code to full coverage of the area, to exact colours at chosen
 * points, and last to the widget grabbed at its own size. One test also writes a picture of every
 * flag to the artifacts folder for a person to look at.
 */
#include "ui/flags.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

// Discards the result of paint, so a code without a flag simply yields a fully transparent image,
// which the "CA" check below depends on.
QImage render(const QString &code, int w = CountryFlag::kWidth, int h = CountryFlag::kHeight)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    CountryFlag::paint(painter, code, QRectF(0, 0, w, h));
    return image;
}

TEST(CountryFlags, LookupIgnoresCaseAndOthersFallBackToIndicatorsOrNothing)
{
    // List equality includes the order, so inserting or moving a flag in codes() needs the same
    // change here.
    EXPECT_EQ(CountryFlag::codes(), (QStringList{"JP", "CN", "DE", "FR", "IT", "NL", "RU", "SG", "HK", "TW", "US", "KR", "GB"}));
    for (const char *code : {"JP", "jp", "Jp", "gb", "KR"})
        EXPECT_TRUE(CountryFlag::has(QString::fromLatin1(code))) << code;
    // "UK" is refused although "GB" is accepted, so lookup knows no aliases.
    for (const char *code : {"CA", "", "J", "JPN", "UK", "J1"})
        EXPECT_FALSE(CountryFlag::has(QString::fromLatin1(code))) << code;

    // The emoji does not depend on a painted flag: "ca" gives one although has("CA") is false.
    // Exactly two ASCII letters are required. "ÇA" is two characters long and still gives an empty
    // string because Ç is outside A to Z.
    const std::pair<const char *, const char *> emoji[] = {
        {"ca", "🇨🇦"}, {"JP", "🇯🇵"}, {"uK", "🇺🇰"}, {"C", ""}, {"CAN", ""}, {"C1", ""}, {"", ""}, {"Ç1", ""}, {"ÇA", ""},
    };
    for (const auto &[code, expected] : emoji)
        EXPECT_EQ(CountryFlag::emoji(QString::fromUtf8(code)), QString::fromUtf8(expected)) << code;
}

TEST(CountryFlags, EveryFlagFillsItsWholeArea)
{
    // The 13 matches the number of codes. Each flag takes a cell four times the badge size, so
    // with a fourteenth code the last cell would fall outside the sheet until this number grows
    // too.
    QImage sheet(CountryFlag::kWidth * 13 * 4, CountryFlag::kHeight * 4, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter sheetPainter(&sheet);
    int column = 0;
    for (const QString &code : CountryFlag::codes()) {
        const QImage image = render(code);
        int holes = 0;
        // A pixel counts as a hole unless its alpha is exactly 255, so a half-covered, antialiased
        // seam between two stripes or along the border fails just as a bare gap does.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                holes += qAlpha(image.pixel(x, y)) != 255;
        EXPECT_EQ(holes, 0) << code.toStdString();
        // A larger rendering for looking at.
        CountryFlag::paint(sheetPainter, code, QRectF(column++ * CountryFlag::kWidth * 4, 0, CountryFlag::kWidth * 4, CountryFlag::kHeight * 4));
    }
    sheetPainter.end();
    // QImage::save does not create folders, hence mkpath first. Neither result is checked, so a
    // read-only artifacts folder does not fail the test.
    QDir().mkpath(QStringLiteral(KS_ARTIFACTS "/gallery"));
    sheet.save(QStringLiteral(KS_ARTIFACTS "/gallery/country_flags_large.png"));

    const QImage none = render(QStringLiteral("CA"));
    QPainter painter;
    QImage blank(4, 4, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    painter.begin(&blank);
    EXPECT_FALSE(CountryFlag::paint(painter, QStringLiteral("CA"), QRectF(0, 0, 4, 4)));
    // The painter is declared before the image, so the image would be destroyed first. Ending the
    // painter here detaches it while its device still exists.
    painter.end();
    EXPECT_EQ(qAlpha(none.pixel(17, 11)), 0);
}

TEST(CountryFlags, ShapesSitWhereTheyBelong)
{
    struct Sample {
        const char *code;
        double fx, fy; // fraction of width and height, on a 340 x 220 rendering
        QRgb color;
    };
    // Colours are compared exactly, so each point must lie well inside a shape. A point on an
    // antialiased edge would give a blend of two colours.
    const Sample samples[] = {
        {"JP", 0.5, 0.5, 0xFFBC002D},  {"JP", 0.05, 0.05, 0xFFFFFFFF}, {"jp", 0.5, 0.75, 0xFFBC002D},
        {"CN", 0.05, 0.9, 0xFFDE2910}, {"CN", 0.17, 0.27, 0xFFFFDE00}, {"CN", 0.4, 0.24, 0xFFFFDE00},
        {"DE", 0.5, 0.1, 0xFF000000},  {"DE", 0.5, 0.5, 0xFFDD0000},   {"DE", 0.5, 0.95, 0xFFFFCE00},
        {"FR", 0.1, 0.5, 0xFF0055A4},  {"FR", 0.5, 0.5, 0xFFFFFFFF},   {"FR", 0.9, 0.5, 0xFFEF4135},
        {"IT", 0.1, 0.5, 0xFF009246},  {"IT", 0.9, 0.5, 0xFFCE2B37},
        {"NL", 0.5, 0.1, 0xFFAE1C28},  {"NL", 0.5, 0.9, 0xFF21468B},
        {"RU", 0.5, 0.1, 0xFFFFFFFF},  {"RU", 0.5, 0.5, 0xFF0039A6},   {"RU", 0.5, 0.9, 0xFFD52B1E},
        {"SG", 0.9, 0.1, 0xFFEF3340},  {"SG", 0.5, 0.9, 0xFFFFFFFF},   {"SG", 0.1, 0.25, 0xFFFFFFFF},
        {"SG", 0.22, 0.25, 0xFFEF3340}, {"SG", 0.34, 0.25 - 0.105, 0xFFFFFFFF},
        {"HK", 0.5, 0.5, 0xFFDE2910},  {"HK", 0.5, 0.33, 0xFFFFFFFF},  {"HK", 0.05, 0.05, 0xFFDE2910},
        {"TW", 0.05, 0.05, 0xFF000095}, {"TW", 0.25, 0.25, 0xFFFFFFFF}, {"TW", 0.75, 0.75, 0xFFFE0000},
        {"US", 0.9, 0.05, 0xFFB22234}, {"US", 0.9, 1.5 / 9, 0xFFFFFFFF}, {"US", 0.9, 0.97, 0xFFB22234},
        {"US", 0.3, 0.5, 0xFF3C3B6E},  {"US", 0.065, 0.11, 0xFFFFFFFF},
        {"KR", 0.05, 0.5, 0xFFFFFFFF}, {"KR", 0.5, 0.5 - 0.2, 0xFFCD2E3A}, {"KR", 0.5, 0.5 + 0.2, 0xFF0047A0},
        {"KR", 0.5 - 0.27, 0.25, 0xFF111827}, {"KR", 0.5 + 0.27, 0.75, 0xFFFFFFFF}, // a broken bar's gap
        {"GB", 0.5, 0.5, 0xFFC8102E},  {"GB", 0.5, 0.05, 0xFFC8102E},  {"GB", 0.25, 0.1, 0xFF012169},
        {"GB", 0.42, 0.5 - 0.14, 0xFFFFFFFF}, {"GB", 0.02, 0.02, 0xFFC8102E},
    };
    for (const Sample &s : samples) {
        const QImage image = render(QString::fromLatin1(s.code), 340, 220);
        // The cast cuts fractions off: 1.5 / 9 of 220 is 36.67, which reads row 36. Fractions have
        // to stay below 1, since 1.0 would address column 340 or row 220, just outside the image.
        const QRgb got = image.pixel(int(s.fx * 340), int(s.fy * 220));
        EXPECT_EQ(got, s.color) << s.code << " at " << s.fx << "," << s.fy << " got " << std::hex << got;
    }
}

TEST(CountryFlags, ControlDrawsAtBadgeSize)
{
    CountryFlag flag(QStringLiteral("kr"), false);
    EXPECT_EQ(flag.code(), "KR");
    EXPECT_EQ(flag.size(), QSize(34, 22));
    // grab() renders the widget without showing it. The pixel read next is near the left edge at
    // half height, where the Korean flag is plain white.
    const QImage shot = flag.grab().toImage();
    EXPECT_EQ(shot.pixel(1, 11), 0xFFFFFFFFu);
}

} // namespace
