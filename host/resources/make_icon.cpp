// Draws the product's logo tile (a light-blue rounded square holding the blue first letter) and
// writes it as "kestro.ico" with the six sizes the host program needs, 32-bit colour.
//
//   kestro_make_icon OUT.ico          write the icon
//   kestro_make_icon --check IN.ico   exit 1 unless IN.ico is exactly what this program draws
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};

struct Rgba {
    double r, g, b, a;   // premultiplied, 0..1
};

constexpr std::uint32_t kTile = 0xFFEFF6FF;
constexpr std::uint32_t kLetter = 0xFF2071FF;

Rgba colour(std::uint32_t argb, double coverage)
{
    const double a = ((argb >> 24) & 0xFF) / 255.0 * coverage;
    return {((argb >> 16) & 0xFF) / 255.0 * a, ((argb >> 8) & 0xFF) / 255.0 * a, (argb & 0xFF) / 255.0 * a, a};
}

Rgba over(const Rgba &top, const Rgba &bottom)
{
    const double k = 1.0 - top.a;
    return {top.r + bottom.r * k, top.g + bottom.g * k, top.b + bottom.b * k, top.a + bottom.a * k};
}

// Tile geometry on a 40 x 40 design square; the letter on a 29 x 29 square placed in the tile's
// centred 27.2 x 27.2 box.
constexpr double kTileSize = 40.0;
constexpr double kTileRadius = 11.2;
constexpr double kLetterBox = 27.2;
constexpr double kLetterDesign = 29.0;

struct Segment {
    double x0, y0, x1, y1, width;
};

// The first letter as stroked lines with round ends: the stem, and the two arms meeting at it.
constexpr Segment kLetterStrokes[] = {
    {8.2, 5.0, 8.2, 24.0, 3.15},
    {21.0, 5.0, 11.0, 14.5, 3.25},
    {11.0, 14.5, 21.5, 24.0, 3.25},
};

double segmentDistance(double px, double py, const Segment &s)
{
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    double t = ((px - s.x0) * dx + (py - s.y0) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    const double qx = s.x0 + t * dx - px, qy = s.y0 + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

bool insideTile(double x, double y)
{
    // Rounded square from 0 to kTileSize.
    const double cx = std::clamp(x, kTileRadius, kTileSize - kTileRadius);
    const double cy = std::clamp(y, kTileRadius, kTileSize - kTileRadius);
    const double dx = x - cx, dy = y - cy;
    return x >= 0 && y >= 0 && x <= kTileSize && y <= kTileSize && dx * dx + dy * dy <= kTileRadius * kTileRadius;
}

bool insideLetter(double x, double y)
{
    // Tile coordinates to the letter's design square.
    const double offset = (kTileSize - kLetterBox) / 2.0;
    const double lx = (x - offset) * kLetterDesign / kLetterBox;
    const double ly = (y - offset) * kLetterDesign / kLetterBox;
    for (const auto &s : kLetterStrokes)
        if (segmentDistance(lx, ly, s) <= s.width / 2.0)
            return true;
    return false;
}

// size x size pixels, BGRA, top row first; 8 x 8 samples per pixel.
Bytes draw(int size)
{
    constexpr int kSamples = 8;
    Bytes pixels(static_cast<size_t>(size) * size * 4);
    const double scale = kTileSize / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int tile = 0, letter = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) * scale;
                    const double y = (py + (sy + 0.5) / kSamples) * scale;
                    if (insideTile(x, y)) {
                        ++tile;
                        if (insideLetter(x, y))
                            ++letter;
                    }
                }
            }
            const double n = kSamples * kSamples;
            const Rgba c = over(colour(kLetter, letter / n), colour(kTile, (tile - letter) / n));
            auto *p = &pixels[(static_cast<size_t>(py) * size + px) * 4];
            // Straight (not premultiplied) alpha, as icons store it.
            const double a = c.a;
            auto channel = [a](double v) { return static_cast<std::uint8_t>(std::lround(a > 0 ? std::min(1.0, v / a) * 255.0 : 0.0)); };
            p[0] = channel(c.b);
            p[1] = channel(c.g);
            p[2] = channel(c.r);
            p[3] = static_cast<std::uint8_t>(std::lround(a * 255.0));
        }
    }
    return pixels;
}

void put16(Bytes &out, unsigned v)
{
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void put32(Bytes &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

// One icon image: BITMAPINFOHEADER (height doubled for the mask), BGRA rows bottom-up, then
// the 1-bit AND mask (all zero: the alpha channel decides).
Bytes dibImage(int size)
{
    const Bytes pixels = draw(size);
    Bytes out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);   // BI_RGB
    const std::uint32_t maskRow = ((size + 31) / 32) * 4;
    put32(out, static_cast<std::uint32_t>(size * size * 4 + maskRow * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = size - 1; y >= 0; --y)
        out.insert(out.end(), pixels.begin() + static_cast<long>(y) * size * 4,
                   pixels.begin() + static_cast<long>(y + 1) * size * 4);
    out.insert(out.end(), static_cast<size_t>(maskRow) * size, 0);
    return out;
}

Bytes icon()
{
    std::vector<Bytes> images;
    for (int s : kSizes)
        images.push_back(dibImage(s));
    Bytes out;
    put16(out, 0);
    put16(out, 1);   // icon
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int s = kSizes[i];
        out.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));
        out.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));
        out.push_back(0);   // no palette
        out.push_back(0);
        put16(out, 1);      // planes
        put16(out, 32);     // bits per pixel
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto &img : images)
        out.insert(out.end(), img.begin(), img.end());
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!(argc == 2 || check)) {
        std::fprintf(stderr, "usage: %s OUT.ico | --check IN.ico\n", argv[0]);
        return 2;
    }
    const Bytes made = icon();
    const std::string path = argv[argc - 1];
    if (check) {
        std::ifstream in(path, std::ios::binary);
        const Bytes have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (have != made) {
            std::fprintf(stderr, "%s is not the icon this program draws; regenerate it\n", path.c_str());
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(made.data()), static_cast<std::streamsize>(made.size()));
    return out ? 0 : 1;
}
