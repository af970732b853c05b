// Shape fill kernels (ops 0x1800-0x1807) against a scalar reference written from the formulas:
// vertices rounded to 16.16 pixels, each edge rasterised as a per-row crossing with its shortcuts,
// the exclusive or of a triangle's three edges, strips as unions, the current colour written over
// covered pixels. Then command-list fixtures whose results are stated by hand, the boundary rules
// on vertices exactly on pixel centres, an exact integer point-in-triangle oracle on random strips,
// tiles rendered alone, the background word of ops 0x1804-0x1807 against the same background
// filled first, and command ranges that lie about their lengths (each list lives in an
// allocation of exactly its words, so a read past it is an AddressSanitizer report).
#include "pattern/shape_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph_builder/shape_list_writer.h"
#include "image/image.h"
#include "image/simd.h"
#include "runtime/node_buffers.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using tools::ShapeListWriter;
using tools::ShapeVertex;

const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
const KernelFn kEntries[] = {fillShapesL16, fillShapesL32f, fillShapesRgba8, fillShapesRgba32f};
const KernelFn kOnColourEntries[] = {fillShapesOnColourL16, fillShapesOnColourL32f, fillShapesOnColourRgba8,
                                     fillShapesOnColourRgba32f};

uint32_t variantOf(PixelFormat f) { return (uint32_t(f) & 2) + (uint32_t(f) >> 2); }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- Reference -----------------------------------------------------------------------------------

using RowMask = std::array<uint16_t, 16>;

int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t sub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t mul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// The rows of tile (tx, ty) right of the edge (x0, y0)-(x1, y1), in 16.16 pixels.
RowMask referenceEdge(int32_t tx, int32_t ty, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    RowMask m{};
    const int32_t firstRow = add32(std::min(y0, y1), 32768) >> 16;
    const int32_t lastRow = add32(std::max(y0, y1), -32768) >> 16;
    if (firstRow > lastRow) return m;
    if ((firstRow >> 4) > ty || (lastRow >> 4) < ty) return m;
    if ((add32(std::min(x0, x1), 32768) >> 20) > tx) return m;
    const int32_t rowStart = std::clamp(firstRow - 16 * ty, 0, 15);
    const int32_t rowEnd = std::clamp(lastRow - 16 * ty, 0, 15);
    auto fullRows = [&] {
        for (int32_t r = rowStart; r <= rowEnd; ++r) m[r] = 0xFFFF;
        return m;
    };
    if ((add32(std::max(x0, x1), -32768) >> 20) < tx) return fullRows();
    const float d = float(sub32(x0, x1)) / float(sub32(y0, y1));
    const int32_t slope = test::truncI32(d * 65536.0f + 0.5f);
    const int32_t xTop = y0 < y1 ? x0 : x1;
    const int32_t yTop = y0 < y1 ? y0 : y1;
    const int32_t toRowZero = add32(sub32(ty * 16 * 65536, yTop), 32768);
    int32_t xBase = add32(add32(xTop, 32768), test::truncI32(float(toRowZero) * d));
    // A travel to row 0 that does not fit 32 bits: the crossing at the first row in the tile, and
    // the rows stepped from there.
    if (test::truncI32(float(toRowZero) * d) == INT32_MIN) {
        const int32_t start = add32(add32(xTop, 32768), test::truncI32(float(add32(toRowZero, rowStart * 65536)) * d));
        xBase = sub32(start, mul32(rowStart, slope));
    }
    auto crossing = [&](int32_t r) { return add32(xBase, mul32(r, slope)); };
    const int32_t cs = crossing(rowStart) >> 20, ce = crossing(rowEnd) >> 20;
    if (std::min(cs, ce) > tx) return m;
    if (std::max(cs, ce) < tx) return fullRows();
    for (int32_t r = rowStart; r <= rowEnd; ++r) {
        const int32_t c = std::clamp(std::clamp(sub32(crossing(r), tx * 1048576) >> 16, -32768, 32767), 0, 16);
        if (c < 16) m[r] = uint16_t(0xFFFFu << c);
    }
    return m;
}

struct RefVertex {
    float x, y;
    int32_t X, Y;
    bool finite;
};

struct RefTile {
    int32_t tx, ty;
    float xScale, yScale, left, top, right, bottom;
};

RefTile refTile(uint32_t log2w, uint32_t log2h, int32_t tx, int32_t ty) {
    const float w = float(1u << log2w), h = float(1u << log2h);
    RefTile t{tx, ty, 65536.0f * w, 65536.0f * h, float(16 * tx) / w, float(16 * ty) / h, 0, 0};
    t.right = t.left + 16.0f / w;
    t.bottom = t.top + 16.0f / h;
    return t;
}

RefVertex refVertex(const uint32_t* words, const RefTile& t) {
    RefVertex v;
    v.x = std::bit_cast<float>(words[0]);
    v.y = std::bit_cast<float>(words[1]);
    v.X = test::truncI32(v.x * t.xScale + 0.5f);
    v.Y = test::truncI32(v.y * t.yScale + 0.5f);
    v.finite = std::isfinite(v.x) && std::isfinite(v.y);
    return v;
}

// The polygon of n vertices at `vertices` in the tile: the union of its strip's triangles.
RowMask referencePolygon(const uint32_t* vertices, uint64_t n, const RefTile& t) {
    RowMask mask{};
    for (uint64_t i = 0; i + 2 < n; ++i) {
        const RefVertex p[3] = {refVertex(vertices + 2 * i, t), refVertex(vertices + 2 * i + 2, t),
                                refVertex(vertices + 2 * i + 4, t)};
        if (!p[0].finite || !p[1].finite || !p[2].finite) continue;
        auto some = [&](auto test) { return test(p[0]) || test(p[1]) || test(p[2]); };
        if (!some([&](const RefVertex& v) { return v.x < t.right; }) ||
            !some([&](const RefVertex& v) { return v.x >= t.left; }) ||
            !some([&](const RefVertex& v) { return v.y < t.bottom; }) ||
            !some([&](const RefVertex& v) { return v.y >= t.top; })) {
            continue;
        }
        const RowMask a = referenceEdge(t.tx, t.ty, p[0].X, p[0].Y, p[1].X, p[1].Y);
        const RowMask b = referenceEdge(t.tx, t.ty, p[0].X, p[0].Y, p[2].X, p[2].Y);
        const RowMask c = referenceEdge(t.tx, t.ty, p[1].X, p[1].Y, p[2].X, p[2].Y);
        for (int r = 0; r < 16; ++r) mask[r] |= uint16_t(a[r] ^ b[r] ^ c[r]);
    }
    return mask;
}

// The samples of a pixel of the format's colour for a ShapeSetColour word, as bit patterns.
std::vector<uint32_t> colourSamples(PixelFormat format, uint32_t word) {
    const uint32_t b0 = (word >> 8) & 0xFF, b1 = (word >> 16) & 0xFF, b2 = word >> 24;
    switch (format) {
        case PixelFormat::L16:
            return {(b0 << 7) | (b0 >> 1)};
        case PixelFormat::L32f:
            return {std::bit_cast<uint32_t>(float(257 * b0) * (1.0f / 65535.0f))};
        case PixelFormat::Rgba8:
            return {b0, b1, b2, 255};
        default:
            return {std::bit_cast<uint32_t>(float(b0) * (1.0f / 255.0f)),
                    std::bit_cast<uint32_t>(float(b1) * (1.0f / 255.0f)),
                    std::bit_cast<uint32_t>(float(b2) * (1.0f / 255.0f)), std::bit_cast<uint32_t>(1.0f)};
    }
}

std::vector<uint32_t> pixelSamples(const RowImage& image, uint32_t x, uint32_t y) {
    std::vector<uint32_t> samples;
    const uint64_t first = (uint64_t(y) * image.width() + x) * image.channels();
    for (uint32_t c = 0; c < image.channels(); ++c) samples.push_back(image.sampleBits(first + c));
    return samples;
}

void setPixel(RowImage& image, uint32_t x, uint32_t y, const std::vector<uint32_t>& samples) {
    const uint64_t first = (uint64_t(y) * image.width() + x) * image.channels();
    for (uint32_t c = 0; c < image.channels(); ++c) image.setSampleBits(first + c, samples[c]);
}

// The command words [begin, end) that one tile walks.
struct CommandSpan {
    const uint32_t* begin;
    uint64_t words;
};

// The length of the command at `at`, 0 for a word that ends the walk or a command that does not fit.
uint64_t referenceCommandWords(const uint32_t* at, uint64_t left) {
    const uint32_t opcode = at[0] & 0xFF;
    uint64_t words = 0;
    if (opcode == 3) {
        words = 1;
    } else if (opcode == 5) {
        words = 4;
    } else if (opcode == 1 || opcode == 2 || opcode == 4) {
        if (left < 2) return 0;
        const uint64_t n = at[1];
        words = opcode == 4 ? (8 + 2 * (3 * n + (n & 1))) / 4 : 2 + 2 * n;
    }
    return words <= left ? words : 0;
}

RowImage reference(const RowImage& background, CommandSpan list) {
    RowImage out = background;
    const ImageShape& shape = background.shape();
    for (uint32_t ty = 0; ty < background.height() / 16; ++ty) {
        for (uint32_t tx = 0; tx < background.width() / 16; ++tx) {
            const RefTile t = refTile(shape.log2Width, shape.log2Height, int32_t(tx), int32_t(ty));
            std::vector<uint32_t> colour = colourSamples(shape.format, 0);
            colour.assign(colour.size(), 0);
            uint64_t at = 0;
            while (at < list.words) {
                const uint64_t words = referenceCommandWords(list.begin + at, list.words - at);
                if (words == 0) break;
                const uint32_t opcode = list.begin[at] & 0xFF;
                if (opcode == 3) colour = colourSamples(shape.format, list.begin[at]);
                if (opcode == 1) {
                    const RowMask mask = referencePolygon(list.begin + at + 2, list.begin[at + 1], t);
                    for (uint32_t r = 0; r < 16; ++r) {
                        for (uint32_t x = 0; x < 16; ++x) {
                            if ((mask[r] >> x) & 1) setPixel(out, 16 * tx + x, 16 * ty + r, colour);
                        }
                    }
                }
                at += words;
            }
        }
    }
    return out;
}

// ---- Running the kernels -------------------------------------------------------------------------

// A list in a buffer of exactly its words (shifted by `offset` bytes inside a buffer of one more
// word when offset is not 0, so that its words are unaligned), with the range the kernel walks.
class PlacedList {
public:
    PlacedList(const std::vector<uint32_t>& words, size_t endWord, uint32_t offset = 0)
        : storage_(words.size() + (offset != 0 ? 1 : 0)), endWord_(endWord), offset_(offset) {
        if (!words.empty()) std::memcpy(begin(), words.data(), 4 * words.size());
    }

    uint8_t* begin() { return reinterpret_cast<uint8_t*>(storage_.data()) + offset_; }
    const uint8_t* begin() const { return reinterpret_cast<const uint8_t*>(storage_.data()) + offset_; }
    ShapeFillParams params() const { return {begin(), begin() + 4 * endWord_}; }
    // The words as the reference reads them (aligned copies).
    CommandSpan span() {
        aligned_.resize(endWord_);
        if (endWord_ != 0) std::memcpy(aligned_.data(), begin(), 4 * endWord_);
        return {aligned_.data(), endWord_};
    }

private:
    std::vector<uint32_t> storage_;
    std::vector<uint32_t> aligned_;
    size_t endWord_;
    uint32_t offset_;
};

test::KernelRequest fillRequest(const RowImage& background, const ShapeFillParams& params) {
    const uint32_t v = variantOf(background.format());
    return {.opCode = kOpFillShapes + v,
            .kernel = kEntries[v],
            .output = background.shape(),
            .params = test::paramBytes(params),
            .initialOutput = background};
}

// The kernel's result on every path, checked against the reference; returned for further checks.
RowImage fillAndCompare(KernelBench& bench, const RowImage& background, const ShapeListWriter& list,
                        uint32_t offset = 0) {
    PlacedList placed(list.words(), list.endWord(), offset);
    const RowImage want = reference(background, placed.span());
    bench.expectSameOnAllPaths(fillRequest(background, placed.params()), want);
    return want;
}

// A background of the format whose every pixel differs from every colour the fixtures draw.
RowImage fixtureBackground(PixelFormat format, uint32_t log2w, uint32_t log2h) {
    RowImage image(ImageShape{format, log2w, log2h});
    const std::vector<uint32_t> marker = colourSamples(format, 0x00102003);  // b0 16, b1 32, b2 0
    for (uint32_t y = 0; y < image.height(); ++y) {
        for (uint32_t x = 0; x < image.width(); ++x) setPixel(image, x, y, marker);
    }
    return image;
}

// Vertices given in pixels of an image of 2^log2w x 2^log2h pixels, as image units.
std::vector<ShapeVertex> pixelVertices(std::initializer_list<std::array<float, 2>> pixels, uint32_t log2w = 5,
                                       uint32_t log2h = 5) {
    std::vector<ShapeVertex> out;
    for (const auto& p : pixels) out.push_back({tools::pixelUnit(p[0], log2w), tools::pixelUnit(p[1], log2h)});
    return out;
}

// Whether the point p lies strictly inside the triangle (a, b, c), all in 16.16 pixels: the signs
// of three exact 64-bit cross products.
using Fixed2 = std::array<int64_t, 2>;
bool insideTriangle(Fixed2 p, Fixed2 a, Fixed2 b, Fixed2 c) {
    auto side = [&](Fixed2 u, Fixed2 v) { return (v[0] - u[0]) * (p[1] - u[1]) - (v[1] - u[1]) * (p[0] - u[0]); };
    const int64_t s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}

// ---- The reference itself ------------------------------------------------------------------------

// Worked by hand: a vertical edge at x = 5 from y = 0 to 16 covers columns 5-15 of every row of
// tile (0, 0); one at x = 5.5 (the centre of column 5) only columns 6-15; in tile 1 the same edge
// lies left of every centre. A horizontal edge covers nothing, and an edge from y = 3.5 to 8.5 only
// rows 4-8.
TEST(ShapeEdgeMask, HandWorkedEdges) {
    struct Case {
        const char* name;
        int32_t tx, ty;
        std::array<int32_t, 2> p0, p1;
        uint16_t word;              // of the rows it covers
        int32_t firstRow, lastRow;  // rows with that word; the others 0
    };
    const int32_t px = 65536;
    const Case cases[] = {
        {"vertical at x = 5", 0, 0, {5 * px, 0}, {5 * px, 16 * px}, 0xFFE0, 0, 15},
        {"vertical at x = 5, reversed", 0, 0, {5 * px, 16 * px}, {5 * px, 0}, 0xFFE0, 0, 15},
        {"vertical through the centres of column 5",
         0,
         0,
         {5 * px + px / 2, 0},
         {5 * px + px / 2, 16 * px},
         0xFFC0,
         0,
         15},
        {"vertical left of tile 1", 1, 0, {5 * px, 0}, {5 * px, 16 * px}, 0xFFFF, 0, 15},
        {"vertical right of tile 0", 0, 0, {17 * px, 0}, {17 * px, 16 * px}, 0, 0, 15},
        {"horizontal", 0, 0, {0, 4 * px}, {16 * px, 4 * px}, 0, 0, 15},
        {"horizontal on a row of centres", 0, 0, {0, 4 * px + px / 2}, {16 * px, 4 * px + px / 2}, 0, 0, 15},
        {"from a centre row to a centre row", 0, 0, {0, 3 * px + px / 2}, {0, 8 * px + px / 2}, 0xFFFF, 4, 8},
        {"rows of another tile", 0, 1, {5 * px, 0}, {5 * px, 16 * px}, 0, 0, 15},
        // dx / dy of about 3417 from y = 10.4: row 10 is crossed at x = 331.7, column 11.7 of tile 20,
        // although the travel from the top vertex to the tile's row 0 does not fit 32 bits.
        {"a flat edge that starts inside the tile", 20, 0, {-655360, 681574}, {26214400, 689438}, 0xF000, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileCoverageMask got;
        edgeCoverageMask(got, c.tx, c.ty, c.p0.data(), c.p1.data());
        const RowMask want = referenceEdge(c.tx, c.ty, c.p0[0], c.p0[1], c.p1[0], c.p1[1]);
        for (int32_t r = 0; r < 16; ++r) {
            const uint16_t stated = r >= c.firstRow && r <= c.lastRow ? c.word : 0;
            EXPECT_EQ(got.rows[r], stated) << "row " << r;
            EXPECT_EQ(want[r], stated) << "reference row " << r;
        }
    }
}

// Random edges, with 16.16 values that wrap in the formulas and slopes too steep for 16.16, against
// the reference in every tile of a 256 x 256 grid.
TEST(ShapeEdgeMask, MatchesReferenceOnRandomEdges) {
    std::mt19937 rng(24);
    const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 32767, 32768, INT32_MAX - 32767, INT32_MAX};
    for (int i = 0; i < 4000; ++i) {
        int32_t v[4];
        for (int32_t& value : v) {
            switch (rng() % 4) {
                case 0:
                    value = extremes[rng() % std::size(extremes)];
                    break;
                case 1:
                    value = int32_t(rng() % (300 * 65536)) - 20 * 65536;
                    break;
                default:  // a near-vertical or near-horizontal pair is likely
                    value = int32_t(rng() % (40 * 65536)) + (int32_t(rng() % 16) << 20);
                    break;
            }
        }
        const int32_t p0[2] = {v[0], v[1]}, p1[2] = {v[2], v[3]};
        for (int32_t ty = -1; ty < 17; ty += 3) {
            for (int32_t tx = -1; tx < 17; tx += 2) {
                TileCoverageMask got;
                edgeCoverageMask(got, tx, ty, p0, p1);
                const RowMask want = referenceEdge(tx, ty, p0[0], p0[1], p1[0], p1[1]);
                for (int r = 0; r < 16; ++r) {
                    ASSERT_EQ(got.rows[r], want[r]) << "edge (" << p0[0] << ", " << p0[1] << ")-(" << p1[0] << ", "
                                                    << p1[1] << "), tile " << tx << ", " << ty << ", row " << r;
                }
            }
        }
    }
}

// ---- Command-list fixtures -----------------------------------------------------------------------

struct Fixture {
    const char* name;
    std::function<void(ShapeListWriter&)> build;
    // Checks the 32 x 32 result against the background; colour(word) is the format's pixel.
    std::function<void(const RowImage& out, const RowImage& background,
                       const std::function<std::vector<uint32_t>(uint32_t)>& colour)>
        check;
};

// The square (4, 4)-(28, 28) of a 32 x 32 image.
const std::array<float, 2> kTopLeft = {4, 4}, kTopRight = {28, 4}, kBottomRight = {28, 28}, kBottomLeft = {4, 28};
constexpr uint32_t kRed = 0xFF000003 | 200 << 8 | 30 << 16;   // (200, 30, 255)
constexpr uint32_t kBlue = 0x10000003 | 40 << 8 | 250 << 16;  // (40, 250, 16)

std::vector<Fixture> fixtures() {
    auto same = [](const RowImage& out, uint32_t x, uint32_t y, const std::vector<uint32_t>& want) {
        return pixelSamples(out, x, y) == want;
    };
    return {
        {"square in ring order: two triangles, the left one stays background",
         [](ShapeListWriter& l) {
             l.word(kRed).polygon(pixelVertices({kTopLeft, kTopRight, kBottomRight, kBottomLeft})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             for (uint32_t y = 0; y < 32; ++y) {
                 for (uint32_t x = 0; x < 32; ++x) {
                     const double cx = x + 0.5, cy = y + 0.5;
                     // Left of both diagonals: the triangle (top-left, bottom-left, centre).
                     const bool leftTriangle = cx > 4 && cy > cx && cy < 32 - cx;
                     const bool inSquare = cx > 4 && cx < 28 && cy > 4 && cy < 28;
                     if (leftTriangle) {
                         EXPECT_TRUE(same(out, x, y, pixelSamples(bg, x, y))) << x << ", " << y;
                     }
                     if (inSquare && !leftTriangle && std::abs(cy - cx) > 0.5 && std::abs(cy + cx - 32) > 0.5) {
                         EXPECT_TRUE(same(out, x, y, colour(kRed))) << x << ", " << y;
                     }
                     if (!inSquare) {
                         EXPECT_TRUE(same(out, x, y, pixelSamples(bg, x, y))) << x << ", " << y;
                     }
                 }
             }
         }},
        {"square in strip order: filled completely",
         [](ShapeListWriter& l) {
             l.word(kRed).polygon(pixelVertices({kTopLeft, kTopRight, kBottomLeft, kBottomRight})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             for (uint32_t y = 0; y < 32; ++y) {
                 for (uint32_t x = 0; x < 32; ++x) {
                     const bool inSquare = x >= 4 && x < 28 && y >= 4 && y < 28;
                     EXPECT_TRUE(same(out, x, y, inSquare ? colour(kRed) : pixelSamples(bg, x, y))) << x << ", " << y;
                 }
             }
         }},
        {"polygons of 0, 1 and 2 vertices draw nothing and are stepped over",
         [](ShapeListWriter& l) {
             // Vertex words that read as commands if the walk stepped wrongly: a colour of 0 and an end.
             l.word(kRed).polygonWords(0, {}).polygonWords(1, {3, 0}).polygonWords(2, {3, 3, 0, 0});
             l.polygon(pixelVertices({kTopLeft, kTopRight, kBottomLeft, kBottomRight})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             EXPECT_TRUE(same(out, 10, 10, colour(kRed)));
             EXPECT_TRUE(same(out, 2, 2, pixelSamples(bg, 2, 2)));
         }},
        {"a polygon before any colour writes zero",
         [](ShapeListWriter& l) {
             l.polygon(pixelVertices({kTopLeft, kTopRight, kBottomLeft, kBottomRight})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             const std::vector<uint32_t> zero(colour(kRed).size(), 0);
             EXPECT_TRUE(same(out, 10, 10, zero));
             EXPECT_TRUE(same(out, 27, 27, zero));
             EXPECT_TRUE(same(out, 28, 28, pixelSamples(bg, 28, 28)));
         }},
        {"where polygons overlap the later one wins",
         [](ShapeListWriter& l) {
             l.word(kRed).polygon(pixelVertices({{2, 2}, {20, 2}, {2, 20}, {20, 20}}));
             l.word(kBlue).polygon(pixelVertices({{12, 12}, {30, 12}, {12, 30}, {30, 30}})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             EXPECT_TRUE(same(out, 5, 5, colour(kRed)));
             EXPECT_TRUE(same(out, 15, 15, colour(kBlue)));
             EXPECT_TRUE(same(out, 25, 25, colour(kBlue)));
             EXPECT_TRUE(same(out, 25, 5, pixelSamples(bg, 25, 5)));
         }},
        {"records 2, 4 and 5 change no pixel and no colour",
         [](ShapeListWriter& l) {
             const auto everything = pixelVertices({{-8, -8}, {40, -8}, {-8, 40}, {40, 40}});
             l.word(kRed).record2(everything);
             // Payloads that read as a colour and a polygon if they were walked.
             l.record4({3, 0xFF00, 1, 4, 5, 6}).record4({3, 0x2000, 0});
             l.record5(kBlue, 1, 3);
             l.polygon(pixelVertices({{8, 8}, {16, 8}, {8, 16}, {16, 16}})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             EXPECT_TRUE(same(out, 10, 10, colour(kRed)));
             EXPECT_TRUE(same(out, 20, 20, pixelSamples(bg, 20, 20)));
             EXPECT_TRUE(same(out, 0, 0, pixelSamples(bg, 0, 0)));
         }},
        {"a gray colour takes bits 8-15 only; 255 is full scale",
         [](ShapeListWriter& l) {
             l.word(0xFFEE8003).polygon(pixelVertices({{0, 0}, {16, 0}, {0, 32}, {16, 32}}));
             l.setColour(255, 0, 0).polygon(pixelVertices({{16, 0}, {32, 0}, {16, 32}, {32, 32}})).end();
         },
         [same](const RowImage& out, const RowImage&, const auto& colour) {
             EXPECT_TRUE(same(out, 3, 3, colour(0xFFEE8003)));
             EXPECT_TRUE(same(out, 20, 3, colour(0x000000FF << 8 | 3)));
             switch (out.format()) {
                 case PixelFormat::L16:
                     EXPECT_EQ(out.u16(3, 3), 16448);
                     EXPECT_EQ(out.u16(20, 3), 32767);
                     break;
                 case PixelFormat::L32f:
                     EXPECT_EQ(out.f32(3, 3), float(128 * 257) * (1.0f / 65535.0f));
                     EXPECT_EQ(out.f32(20, 3), 1.0f);
                     break;
                 case PixelFormat::Rgba8:
                     EXPECT_EQ(pixelSamples(out, 3, 3), (std::vector<uint32_t>{0x80, 0xEE, 0xFF, 0xFF}));
                     break;
                 default:
                     EXPECT_EQ(out.f32(3, 3, 2), 1.0f);
                     EXPECT_EQ(out.f32(20, 3, 0), 1.0f);
                     EXPECT_EQ(out.f32(20, 3, 1), 0.0f);
                     EXPECT_EQ(out.f32(20, 3, 3), 1.0f);
                     break;
             }
         }},
        {"an opcode above 5 ends the list",
         [](ShapeListWriter& l) {
             l.word(kRed).polygon(pixelVertices({{0, 0}, {16, 0}, {0, 16}, {16, 16}})).word(6);
             l.word(kBlue).polygon(pixelVertices({{0, 0}, {32, 0}, {0, 32}, {32, 32}})).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             EXPECT_TRUE(same(out, 5, 5, colour(kRed)));
             EXPECT_TRUE(same(out, 25, 25, pixelSamples(bg, 25, 25)));
         }},
        {"a strip vertex that is not finite skips its triangles only",
         [](ShapeListWriter& l) {
             // Triangles 0 and 1 hold the NaN; triangle 2 (the lower right half) is drawn.
             auto v = pixelVertices({{0, 0}, {0, 0}, {32, 0}, {0, 32}, {32, 32}});
             v[1] = {kNaN, 0.5f};
             l.word(kRed).polygon(v);
             l.word(kBlue).polygon({{-kInf, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}).end();
         },
         [same](const RowImage& out, const RowImage& bg, const auto& colour) {
             EXPECT_TRUE(same(out, 30, 30, colour(kRed)));
             EXPECT_TRUE(same(out, 1, 1, pixelSamples(bg, 1, 1)));
             EXPECT_TRUE(same(out, 30, 1, pixelSamples(bg, 30, 1)));
         }},
    };
}

TEST(ShapeFill, CommandListFixturesInEveryVariant) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Fixture& f : fixtures()) {
        for (PixelFormat format : kFormats) {
            SCOPED_TRACE(testing::Message() << f.name << ", format " << uint32_t(format));
            ShapeListWriter list;
            f.build(list);
            const RowImage background = fixtureBackground(format, 5, 5);
            const RowImage out = fillAndCompare(bench, background, list);
            f.check(out, background, [format](uint32_t word) { return colourSamples(format, word); });
        }
    }
}

// ---- Boundary rules ------------------------------------------------------------------------------

// Vertices exactly on pixel centres of a 32 x 32 image, white over black: which centres count.
TEST(ShapeFill, BoundaryRulesOnExactVertices) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    constexpr float kUnit = 1.0f / 65536.0f;  // one step of 16.16
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> vertices;  // pixels
        std::function<bool(int32_t x, int32_t y)> covered;
    };
    const Case cases[] = {
        // Left boundary x = 4.5 and right boundary x = 10.5 through the centres of columns 4 and 10;
        // the diagonal the two triangles share runs through centres too.
        {"vertical left and right boundaries",
         {{4.5f, 1}, {10.5f, 1}, {4.5f, 12}, {10.5f, 12}},
         [](int32_t x, int32_t y) { return x >= 5 && x <= 10 && y >= 1 && y <= 11; }},
        // Top edge y = 3.5 on the centres of row 3, bottom edge y = 9.5 on those of row 9.
        {"horizontal top and bottom edges on rows of centres",
         {{2, 3.5f}, {13, 3.5f}, {2, 9.5f}, {13, 9.5f}},
         [](int32_t x, int32_t y) { return x >= 2 && x <= 12 && y >= 4 && y <= 9; }},
        // The same rectangles 1/65536 pixel up and to the left: the rows and columns of centres
        // they touched move in or out.
        {"boundaries just left of columns of centres",
         {{4.5f - kUnit, 1}, {10.5f - kUnit, 1}, {4.5f - kUnit, 12}, {10.5f - kUnit, 12}},
         [](int32_t x, int32_t y) { return x >= 4 && x <= 9 && y >= 1 && y <= 11; }},
        {"edges just above rows of centres",
         {{2, 3.5f - kUnit}, {13, 3.5f - kUnit}, {2, 9.5f - kUnit}, {13, 9.5f - kUnit}},
         [](int32_t x, int32_t y) { return x >= 2 && x <= 12 && y >= 3 && y <= 8; }},
        // The diagonal x = y as a left boundary: the centres on it stay out.
        {"diagonal left boundary",
         {{2.5f, 2.5f}, {10.5f, 2.5f}, {10.5f, 10.5f}},
         [](int32_t x, int32_t y) { return y >= 3 && y <= 10 && x >= y + 1 && x <= 10; }},
        // The same diagonal as a right boundary: the centres on it are covered.
        {"diagonal right boundary",
         {{2.5f, 2.5f}, {2.5f, 10.5f}, {10.5f, 10.5f}},
         [](int32_t x, int32_t y) { return y >= 3 && y <= 10 && x >= 3 && x <= y; }},
        // Between y = 3.6 and 4.4 lies no centre.
        {"no row centre inside", {{1, 3.6f}, {14, 3.6f}, {8, 4.4f}}, [](int32_t, int32_t) { return false; }},
        {"a strip of thin slivers leaves no gap",
         {{4, 2}, {28, 2}, {4, 2.75f}, {28, 3}, {4, 30}, {28, 30}},
         [](int32_t x, int32_t y) { return x >= 4 && x < 28 && y >= 2 && y < 30; }},
        {"vertices far outside the image cover all of it",
         {{-64, -64}, {160, -64}, {-64, 160}},
         [](int32_t, int32_t) { return true; }},
        {"vertices outside the image cover only its pixels",
         {{-16, 8}, {16, 8}, {-16, 24}, {16, 24}},
         [](int32_t x, int32_t y) { return x < 16 && y >= 8 && y < 24; }},
    };
    for (const Case& c : cases) {
        for (PixelFormat format : {PixelFormat::L16, PixelFormat::Rgba32f}) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << uint32_t(format));
            std::vector<ShapeVertex> vertices;
            for (const auto& p : c.vertices) vertices.push_back({p[0] / 32.0f, p[1] / 32.0f});
            ShapeListWriter list;
            list.setColour(255, 255, 255).polygon(vertices).end();
            const RowImage out = fillAndCompare(bench, RowImage(ImageShape{format, 5, 5}), list);
            for (int32_t y = 0; y < 32; ++y) {
                for (int32_t x = 0; x < 32; ++x) {
                    const bool drawn = out.sampleBits((uint64_t(y) * 32 + uint64_t(x)) * out.channels()) != 0;
                    EXPECT_EQ(drawn, c.covered(x, y)) << "pixel " << x << ", " << y;
                }
            }
        }
    }
}

// ---- Independent oracle --------------------------------------------------------------------------

// Random strips with vertices on a 1/64-pixel grid (so that no edge is too flat for 16.16, though
// many are as flat as the grid allows), each polygon in a colour of its own. Wherever a pixel
// centre lies more than 1/256 pixel from every edge of every triangle, the pixel shows the last
// polygon whose strip contains the centre, by an exact test of the centre against the 16.16
// vertices.
TEST(ShapeFill, AgreesWithAnExactPointInTriangleOracle) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(2024);
    const test::Log2Size sizes[] = {{6, 6}, {7, 5}, {4, 7}};
    uint32_t compared = 0;
    for (uint32_t round = 0; round < 24; ++round) {
        const test::Log2Size& size = sizes[round % std::size(sizes)];
        const double w = double(1u << size.log2Width), h = double(1u << size.log2Height);
        ShapeListWriter list;
        struct Polygon {
            std::vector<Fixed2> points;  // the vertices as the kernel rounds them to 16.16
            uint32_t colour;
        };
        std::vector<Polygon> polygons;
        for (uint32_t p = 0; p < 4; ++p) {
            const uint32_t n = 3 + rng() % 8;
            Polygon polygon;
            polygon.colour = 3u | (40 + 50 * p) << 8 | (p * 60) << 16 | 7u << 24;
            std::vector<ShapeVertex> vertices;
            bool flatNext = false;
            for (uint32_t i = 0; i < n; ++i) {
                const double x = (double(rng() % uint32_t((w + 16) * 64)) - 8 * 64) / 64.0;
                double y = (double(rng() % uint32_t((h + 16) * 64)) - 8 * 64) / 64.0;
                // Some edges as flat as the grid allows, across a row of centres: from 1/64 above a
                // centre to the centre.
                if (flatNext) {
                    y = double(vertices.back()[1]) * h + 1.0 / 64.0;
                    flatNext = false;
                } else if (i + 1 < n && rng() % 3 == 0) {
                    y = std::floor(y) + 31.0 / 64.0;
                    flatNext = true;
                }
                vertices.push_back({float(x / w), float(y / h)});
                // X = trunc(x * 65536 + 0.5), towards zero also for negative values.
                polygon.points.push_back(
                    {int64_t(std::trunc(x * 65536.0 + 0.5)), int64_t(std::trunc(y * 65536.0 + 0.5))});
            }
            list.word(polygon.colour).polygon(vertices);
            polygons.push_back(polygon);
        }
        list.end();
        const RowImage background = test::randomImage({PixelFormat::Rgba8, size.log2Width, size.log2Height}, round);
        const RowImage out = fillAndCompare(bench, background, list);

        for (uint32_t y = 0; y < out.height(); ++y) {
            for (uint32_t x = 0; x < out.width(); ++x) {
                const Fixed2 centre = {int64_t(x) * 65536 + 32768, int64_t(y) * 65536 + 32768};
                bool nearEdge = false;
                const Polygon* last = nullptr;
                for (const Polygon& polygon : polygons) {
                    for (size_t i = 0; i + 2 < polygon.points.size(); ++i) {
                        const auto& a = polygon.points[i];
                        const auto& b = polygon.points[i + 1];
                        const auto& c = polygon.points[i + 2];
                        // The distance from the centre to each edge, in pixels.
                        for (const auto& [p, q] : {std::pair{a, b}, std::pair{a, c}, std::pair{b, c}}) {
                            const double dx = double(q[0] - p[0]) / 65536, dy = double(q[1] - p[1]) / 65536;
                            const double px = double(centre[0] - p[0]) / 65536, py = double(centre[1] - p[1]) / 65536;
                            const double len2 = dx * dx + dy * dy;
                            const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
                            const double ex = t * dx - px, ey = t * dy - py;
                            if (ex * ex + ey * ey <= (1.0 / 256) * (1.0 / 256)) nearEdge = true;
                        }
                        if (insideTriangle(centre, a, b, c)) last = &polygon;
                    }
                }
                if (nearEdge) continue;
                const std::vector<uint32_t> want =
                    last != nullptr ? colourSamples(PixelFormat::Rgba8, last->colour) : pixelSamples(background, x, y);
                ASSERT_EQ(pixelSamples(out, x, y), want) << "round " << round << ", pixel " << x << ", " << y;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 50000u) << "the oracle must decide most pixels";
}

// ---- Random lists --------------------------------------------------------------------------------

// The trace of one random case: its format, its image size and its round.
std::string caseName(PixelFormat format, test::Log2Size size, uint32_t round) {
    return "format " + std::to_string(uint32_t(format)) + ", " + std::to_string(1u << size.log2Width) + " x " +
           std::to_string(1u << size.log2Height) + ", round " + std::to_string(round);
}

// A coordinate: mostly inside [-0.3, 1.3], some exact pixel centres and corners, some values the
// conversion cannot hold (NaN, infinities, huge, tiny).
float randomCoordinate(std::mt19937& rng, uint32_t log2Size) {
    const float specials[] = {kNaN, kInf, -kInf, 1.0e30f, -1.0e30f, 4.0e4f, 1.0e-40f, -0.0f, 0.0f, 1.0f, 0.5f};
    const uint32_t pick = rng() % 16;
    if (pick == 0) return specials[rng() % std::size(specials)];
    if (pick < 4)
        return float(int32_t(rng() % (2u << log2Size)) - int32_t(1u << (log2Size - 1))) * 0.5f / float(1u << log2Size);
    return std::uniform_real_distribution<float>(-0.3f, 1.3f)(rng);
}

ShapeListWriter randomList(std::mt19937& rng, uint32_t log2w, uint32_t log2h) {
    ShapeListWriter list;
    const uint32_t commands = 1 + rng() % 10;
    for (uint32_t i = 0; i < commands; ++i) {
        switch (rng() % 7) {
            case 0:
            case 1:
                list.word(3u | (rng() & 0xFFFFFF00u));
                break;
            case 2:
            case 3:
            case 4: {
                std::vector<ShapeVertex> vertices(rng() % 9);
                for (ShapeVertex& v : vertices) v = {randomCoordinate(rng, log2w), randomCoordinate(rng, log2h)};
                list.polygon(vertices);
                break;
            }
            case 5: {
                std::vector<uint16_t> values(3 * (rng() % 4));
                for (uint16_t& v : values) v = uint16_t(rng());
                list.record4(values);
                break;
            }
            default:
                if (rng() % 2 == 0) {
                    list.record5(rng(), rng(), rng());
                } else {
                    list.record2({{0.0f, 0.0f}, {2.0f, 0.0f}, {0.0f, 2.0f}});
                }
                break;
        }
    }
    return list.end();
}

TEST(ShapeFill, MatchesReferenceOnRandomListsOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const test::Log2Size sizes[] = {{4, 4}, {6, 5}, {5, 7}};
    std::mt19937 rng(7);
    uint32_t seed = 1;
    for (PixelFormat format : kFormats) {
        for (const test::Log2Size& size : sizes) {
            for (uint32_t round = 0; round < 6; ++round) {
                SCOPED_TRACE(caseName(format, size, round));
                const ShapeListWriter list = randomList(rng, size.log2Width, size.log2Height);
                // Every other list starts at an odd address.
                fillAndCompare(bench, test::randomImage({format, size.log2Width, size.log2Height}, seed++), list,
                               round % 2);
            }
        }
    }
}

// Strips are culled in blocks of triangles: strips of lengths about those blocks (codes made four
// vertices and sixteen vertices at a time, sixteen triangles to a test, 256 triangles to a block of
// codes) as random walks that leave the image and come
// back, with vertices on tile borders and pixel centres, repeated vertices (degenerate edges) and
// values the conversion cannot hold. A strip that meets the image only in the triangles about a
// block's end shows a triangle lost or gained at the seam.
TEST(ShapeFill, StripsAboutTheCullBlocksMatchReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const uint32_t lengths[] = {3,   4,   5,   6,   7,   15,  16,  17,  18,
                                19,  20,  21,  33,                             // about the groups of codes
                                255, 256, 257, 258, 259, 260, 273, 514, 530};  // about the blocks
    std::mt19937 rng(23);
    const auto unit = [](float pixels) { return tools::pixelUnit(pixels, 6); };
    for (uint32_t length : lengths) {
        for (uint32_t round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << length << " vertices, round " << round);
            std::vector<ShapeVertex> strip(length);
            float x = float(rng() % 64), y = float(rng() % 64);
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t pick = rng() % 32;
                if (round == 2) {
                    // Far off the image but for the vertices about 256, the end of the first block.
                    const bool near = i + 3 >= 256 && i <= 258;
                    strip[i] = near ? ShapeVertex{unit(float(rng() % 64)), unit(float(rng() % 64))}
                                    : ShapeVertex{unit(-40.0f - float(rng() % 8)), unit(float(rng() % 64))};
                    continue;
                }
                x = std::clamp(x + float(int32_t(rng() % 25) - 12), -16.0f, 80.0f);
                y = std::clamp(y + float(int32_t(rng() % 25) - 12), -16.0f, 80.0f);
                if (pick == 0 && i > 0) {
                    strip[i] = strip[i - 1];  // a degenerate edge
                } else if (pick == 1) {
                    strip[i] = {randomCoordinate(rng, 6), randomCoordinate(rng, 6)};
                } else if (pick < 6) {
                    strip[i] = {unit(16.0f * std::round(x / 16.0f)), unit(y + 0.5f)};  // on a tile border
                } else if (pick < 9) {
                    strip[i] = {unit(std::floor(x) + 0.5f), unit(16.0f * std::round(y / 16.0f))};
                } else {
                    strip[i] = {unit(x + float(rng() % 100) / 100.0f), unit(y + float(rng() % 100) / 100.0f)};
                }
            }
            ShapeListWriter list;
            list.setColour(uint8_t(40 * round), 200, uint8_t(length)).polygon(strip);
            list.end();
            fillAndCompare(bench, test::randomImage({PixelFormat::Rgba8, 6, 6}, length + round), list, round % 2);
        }
    }
}

// Any set of tiles drawn alone, through one-tile jobs of its own, equals those tiles of the whole
// image; the tiles it leaves out keep the background.
TEST(ShapeFill, TilesDrawnAloneEqualTheWholeImage) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(11);
    for (PixelFormat format : kFormats) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(format));
        const RowImage background = test::randomImage({format, 6, 6}, 5);
        const ShapeListWriter list = randomList(rng, 6, 6);
        PlacedList placed(list.words(), list.endWord());
        const RowImage whole = bench.run(fillRequest(background, placed.params()));
        for (uint32_t round = 0; round < 4; ++round) {
            test::TestImage image(bench.handle(), background);
            KernelTask* task = test::newTestTask(bench.handle(), kOpFillShapes + variantOf(format),
                                                 kEntries[variantOf(format)], image.get());
            *taskParams<ShapeFillParams>(task) = placed.params();
            std::vector<bool> drawn(16);
            for (uint32_t t = 0; t < 16; ++t) {
                drawn[t] = rng() % 3 == 0;
                if (!drawn[t]) continue;
                KernelJob job{};
                job.task = task;
                job.phase = PhaseTile;
                job.tileX = t % 4;
                job.tileY = t / 4;
                job.outputTile = test::imageTile(image.get(), job.tileX, job.tileY);
                kEntries[variantOf(format)](&job);
            }
            releaseKernelTask(bench.handle(), task);
            const RowImage got = image.rows();
            for (uint32_t y = 0; y < 64; ++y) {
                for (uint32_t x = 0; x < 64; ++x) {
                    const RowImage& want = drawn[(y / 16) * 4 + x / 16] ? whole : background;
                    ASSERT_EQ(pixelSamples(got, x, y), pixelSamples(want, x, y)) << x << ", " << y;
                }
            }
        }
    }
}

// ---- The cull table ------------------------------------------------------------------------------

const ShapeCullTable& cullTableOf(const KernelTask* task) {
    return *reinterpret_cast<const ShapeCullTable*>(task->parameters + kShapeCullTableOffset);
}

// Every tile job of the task, one call each, as the workers run a task that is not alone in its
// batch.
void runTileJobs(KernelTask* task, KernelFn kernel, ImageBuffer* image) {
    for (uint32_t ty = 0; ty < std::max(1u, imageHeight(image) / 16); ++ty) {
        for (uint32_t tx = 0; tx < std::max(1u, imageWidth(image) / 16); ++tx) {
            KernelJob job{};
            job.task = task;
            job.phase = PhaseTile;
            job.tileX = tx;
            job.tileY = ty;
            job.outputTile = test::imageTile(image, tx, ty);
            kernel(&job);
        }
    }
}

// Every tile of the image through one-tile jobs of a task of its own, after the set-up phase (which
// builds the cull table) or without it (no table: every tile walks the whole list). `table` gets
// a copy of the table.
RowImage drawEveryTile(KernelBench& bench, const RowImage& background, const ShapeFillParams& params, bool setUp,
                       ShapeCullTable* table = nullptr) {
    const uint32_t v = variantOf(background.format());
    test::TestImage image(bench.handle(), background);
    KernelTask* task = test::newTestTask(bench.handle(), kOpFillShapes + v, kEntries[v], image.get());
    *taskParams<ShapeFillParams>(task) = params;
    if (setUp) {
        KernelJob setup{};
        setup.task = task;
        setup.phase = PhaseSetup;
        kEntries[v](&setup);
    }
    if (table != nullptr) *table = cullTableOf(task);
    runTileJobs(task, kEntries[v], image.get());
    releaseKernelTask(bench.handle(), task);
    return image.rows();
}

// The image after the set-up and rectangle jobs that cover it in random bands and pieces of bands,
// as a task alone in its batch is drawn.
RowImage drawByRectangles(KernelBench& bench, const RowImage& background, const ShapeFillParams& params,
                          std::mt19937& rng) {
    const uint32_t v = variantOf(background.format());
    test::TestImage image(bench.handle(), background);
    KernelTask* task = test::newTestTask(bench.handle(), kOpFillShapes + v, kEntries[v], image.get());
    *taskParams<ShapeFillParams>(task) = params;
    KernelJob setup{};
    setup.task = task;
    setup.phase = PhaseSetup;
    kEntries[v](&setup);
    const uint32_t tilesX = std::max(1u, background.width() / 16), tilesY = std::max(1u, background.height() / 16);
    for (uint32_t y0 = 0; y0 < tilesY;) {
        const uint32_t y1 = std::min(tilesY, y0 + 1 + uint32_t(rng() % 3));
        for (uint32_t x0 = 0; x0 < tilesX;) {
            const uint32_t x1 = std::min(tilesX, x0 + 1 + uint32_t(rng() % tilesX));
            KernelJob job{};
            job.task = task;
            job.phase = PhaseRectangle;
            job.x0 = x0;
            job.y0 = y0;
            job.x1 = x1;
            job.y1 = y1;
            kEntries[v](&job);
            x0 = x1;
        }
        y0 = y1;
    }
    releaseKernelTask(bench.handle(), task);
    return image.rows();
}

// A coordinate for the table's edges: on a tile border, one float either side of it, far outside
// the image, not finite, or anywhere about the image.
float tableCoordinate(std::mt19937& rng, uint32_t log2Size) {
    const float specials[] = {kNaN, kInf, -kInf, 1.0e6f, -1.0e6f, 1.0e30f, -1.0e30f, 4.0e4f, -0.0f, 1.0f};
    const uint32_t pick = rng() % 24;
    if (pick == 0) return specials[rng() % std::size(specials)];
    if (pick < 6) {
        const float border = tools::pixelUnit(float(16 * (rng() % ((1u << log2Size) / 16 + 1))), log2Size);
        const uint32_t side = rng() % 3;
        return side == 0 ? border : std::nextafter(border, side == 1 ? -kInf : kInf);
    }
    return std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
}

// Lists for the table: colour changes (some in runs, some right before a polygon no tile draws),
// small polygons anywhere, long strips that wander over many tiles, polygons of fewer than 3
// vertices, skipped records, and now and then more polygons than the table holds.
ShapeListWriter tableList(std::mt19937& rng, uint32_t log2w, uint32_t log2h) {
    ShapeListWriter list;
    if (rng() % 5 == 0) {
        // The table filled, or all but filled, by small polygons about one point: the tiles away
        // from it meet no box and start past them, in the colour in force there.
        if (rng() % 4 != 0) list.word(3u | (rng() & 0xFFFFFF00u));
        const float cx = tableCoordinate(rng, log2w), cy = tableCoordinate(rng, log2h);
        const float dx = tools::pixelUnit(3, log2w), dy = tools::pixelUnit(3, log2h);
        for (uint32_t i = rng() % 2; i < kShapeTileBoxes; ++i) list.polygon({{cx, cy}, {cx + dx, cy}, {cx, cy + dy}});
    }
    const uint32_t commands = rng() % 8 == 0 ? 150 + rng() % 60 : 1 + rng() % 24;
    for (uint32_t i = 0; i < commands; ++i) {
        const uint32_t kind = rng() % 10;
        if (kind < 2) {
            list.word(3u | (rng() & 0xFFFFFF00u));
            if (rng() % 4 == 0) list.word(3u | (rng() & 0xFFFFFF00u));
            if (rng() % 4 == 0) list.polygon({{-4.0f, 0.5f}, {-3.0f, 0.5f}, {-4.0f, 0.6f}});
        } else if (kind < 7) {
            // A small polygon about a random point, now and then with a special vertex.
            const float cx = tableCoordinate(rng, log2w), cy = tableCoordinate(rng, log2h);
            std::vector<ShapeVertex> vertices(rng() % 7);
            for (ShapeVertex& v : vertices) {
                v = {cx + tools::pixelUnit(float(int32_t(rng() % 13) - 6), log2w),
                     cy + tools::pixelUnit(float(int32_t(rng() % 13) - 6), log2h)};
                if (rng() % 10 == 0) v = {tableCoordinate(rng, log2w), tableCoordinate(rng, log2h)};
            }
            list.polygon(vertices);
        } else if (kind < 9) {
            // A strip wandering over the image in steps of up to 12 pixels, its chunks in different tiles.
            std::vector<ShapeVertex> strip(3 + rng() % 900);
            float x = float(rng() % (1u << log2w)), y = float(rng() % (1u << log2h));
            const float w = float(1u << log2w), h = float(1u << log2h);
            for (ShapeVertex& v : strip) {
                x = std::clamp(x + float(int32_t(rng() % 25) - 12), -24.0f, w + 24.0f);
                y = std::clamp(y + float(int32_t(rng() % 25) - 12), -24.0f, h + 24.0f);
                v = {tools::pixelUnit(x, log2w), tools::pixelUnit(y, log2h)};
                if (rng() % 64 == 0) v = {tableCoordinate(rng, log2w), tableCoordinate(rng, log2h)};
            }
            list.polygon(strip);
        } else if (rng() % 2 == 0) {
            list.record5(rng(), rng(), rng());
        } else {
            list.record2({{0.0f, 0.0f}, {2.0f, 0.0f}, {0.0f, 2.0f}});
        }
    }
    return list.end();
}

// The polygon commands of words[0, endWord) from byte `offset` on.
uint32_t polygonsFrom(const std::vector<uint32_t>& words, size_t endWord, uint32_t offset) {
    const auto* begin = reinterpret_cast<const uint8_t*>(words.data());
    uint32_t polygons = 0;
    for (uint64_t at = offset / 4; at < endWord;) {
        const uint64_t length = shapeCommandWords(begin + 4 * at, endWord - at);
        if (length == 0) break;
        polygons += begin[4 * at] == ShapePolygon ? 1 : 0;
        at += length;
    }
    return polygons;
}

// The walk that passes over the polygons and chunks whose boxes miss the tile draws exactly what
// the walk of the whole list draws, in every format and on square and oblong images, and also when
// the list is cut off at any word (the buffer then holds only the words before the cut); so do
// rectangle jobs, whose rows of tiles share one look at the boxes.
TEST(ShapeFill, CullTableWalkEqualsTheWholeListWalk) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const test::Log2Size sizes[] = {{4, 4}, {6, 6}, {7, 5}, {5, 8}, {8, 6}};
    std::mt19937 rng(31);
    uint32_t seed = 100, tabled = 0, overflowed = 0;
    for (PixelFormat format : kFormats) {
        for (const test::Log2Size& size : sizes) {
            for (uint32_t round = 0; round < 8; ++round) {
                SCOPED_TRACE(caseName(format, size, round));
                const ShapeListWriter list = tableList(rng, size.log2Width, size.log2Height);
                std::vector<uint32_t> words = list.words();
                size_t endWord = list.endWord();
                if (round % 3 == 2) {
                    endWord = rng() % (endWord + 1);  // a cut anywhere, most often inside a command
                    words.resize(endWord);
                }
                PlacedList placed(words, endWord, round % 2);
                const RowImage background = test::randomImage({format, size.log2Width, size.log2Height}, seed++);
                ShapeCullTable table{};
                const RowImage culled = drawEveryTile(bench, background, placed.params(), true, &table);
                const RowImage whole = drawEveryTile(bench, background, placed.params(), false);
                ASSERT_TRUE(test::sameSamples(culled, whole));
                ASSERT_TRUE(test::sameSamples(drawByRectangles(bench, background, placed.params(), rng), whole));
                tabled += table.count != 0 ? 1 : 0;
                overflowed += table.count != 0 && polygonsFrom(words, endWord, table.resume) != 0 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(tabled, 100u) << "most lists must get a table";
    EXPECT_GT(overflowed, 10u) << "some lists must go on past the table";
}

// The boxes themselves, on a 64 x 64 image (4 x 4 tiles, tile borders at 0.25, 0.5, 0.75): a box
// holds exactly the tiles the triangle test can pass, a vertex on a tile's left border meets that
// tile and not the one before, vertices that are not finite are left out, and the table stops
// before the first polygon whose boxes do not fit.
TEST(ShapeFill, CullTableBoxesAreTheTilesATriangleCanMeet) {
    const auto px = [](float p) { return tools::pixelUnit(p, 6); };
    struct Case {
        const char* name;
        std::function<void(ShapeListWriter&)> build;
        uint32_t count;
        ShapeTileBox first;  // boxes[0]
    };
    const Case cases[] = {
        {"a triangle inside tile (1, 2)",
         [&](ShapeListWriter& l) {
             l.polygon({{px(18), px(34)}, {px(30), px(35)}, {px(20), px(46)}});
         },
         1,
         {1, 1, 2, 2}},
        {"a vertex on the left border of tile 1",
         [&](ShapeListWriter& l) {
             l.polygon({{px(16), px(1)}, {px(20), px(2)}, {px(18), px(5)}});
         },
         1,
         {1, 1, 0, 0}},
        {"a vertex one float left of that border",
         [&](ShapeListWriter& l) {
             l.polygon({{std::nextafter(px(16), 0.0f), px(1)}, {px(20), px(2)}, {px(18), px(5)}});
         },
         1,
         {0, 1, 0, 0}},
        {"a right edge on the left border of tile 2",
         [&](ShapeListWriter& l) {
             l.polygon({{px(17), px(1)}, {px(32), px(2)}, {px(18), px(5)}});
         },
         1,
         {1, 2, 0, 0}},
        {"vertices far outside on both sides",
         [&](ShapeListWriter& l) {
             l.polygon({{-1.0e30f, px(1)}, {1.0e6f, px(2)}, {px(18), px(5)}});
         },
         1,
         {0, 3, 0, 0}},
        {"a vertex far outside on one side",
         [&](ShapeListWriter& l) {
             l.polygon({{1.0e30f, px(1)}, {px(40), -1.0e6f}, {px(40), px(5)}});
         },
         1,
         {2, 3, 0, 0}},
        {"NaN and infinite vertices left out",
         [&](ShapeListWriter& l) {
             l.polygon({{kNaN, px(1)}, {px(40), kInf}, {px(50), px(50)}, {px(60), px(52)}, {-kInf, px(1)}});
         },
         1,
         {3, 3, 3, 3}},
        {"no finite vertex",
         [&](ShapeListWriter& l) {
             l.polygon({{kNaN, 0}, {0, kInf}, {kNaN, kNaN}});
         },
         1,
         {1, 0, 1, 0}},
        {"two vertices",
         [&](ShapeListWriter& l) {
             l.polygon({{px(1), px(1)}, {px(60), px(60)}});
         },
         1,
         {1, 0, 1, 0}},
        {"entirely left of the image",
         [&](ShapeListWriter& l) {
             l.polygon({{px(-9), px(1)}, {px(-1), px(2)}, {px(-5), px(9)}});
         },
         1,
         {1, 0, 0, 0}},
        {"a strip of 600 vertices: its box and three chunks'",
         [&](ShapeListWriter& l) {
             std::vector<ShapeVertex> strip(600);
             for (uint32_t i = 0; i < 600; ++i) strip[i] = {px(float(i % 2) + 8.0f * float(i / 258)), px(float(i % 3))};
             l.polygon(strip);
         },
         4,
         {0, 1, 0, 0}},
        {"more polygons than boxes",
         [&](ShapeListWriter& l) {
             for (uint32_t i = 0; i < kShapeTileBoxes + 5; ++i)
                 l.setColour(1).polygon({{0, 0}, {px(1), 0}, {0, px(1)}});
         },
         kShapeTileBoxes,
         {0, 0, 0, 0}},
        {"a strip that does not fit ends the table",
         [&](ShapeListWriter& l) {
             l.polygon({{0, 0}, {px(1), 0}, {0, px(1)}})
                 .polygon(std::vector<ShapeVertex>(256 * kShapeTileBoxes, {0, 0}));
             l.polygon({{0, 0}, {px(1), 0}, {0, px(1)}});
         },
         1,
         {0, 0, 0, 0}},
        {"a polygon cut off by the end",
         [&](ShapeListWriter& l) {
             l.polygon({{0, 0}, {px(1), 0}, {0, px(1)}}).polygonWords(9, {0, 0});
         },
         1,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeListWriter list;
        c.build(list);
        const std::vector<uint32_t>& words = list.words();
        ShapeCullTable table;
        const auto* begin = reinterpret_cast<const uint8_t*>(words.data());
        buildShapeCullTable(table, {begin, begin + 4 * words.size()}, 6, 6);
        ASSERT_EQ(table.count, c.count);
        const ShapeTileBox& b = table.boxes[0];
        EXPECT_EQ((std::array<uint16_t, 4>{b.x0, b.x1, b.y0, b.y1}),
                  (std::array<uint16_t, 4>{c.first.x0, c.first.x1, c.first.y0, c.first.y1}));
    }
}

// A tile that no box meets starts just past the last boxed polygon, in the colour in force there:
// the table records that offset and that colour word (0 before any), so that a colour change
// between the last boxed polygon and the first one without a box is still walked.
TEST(ShapeFill, CullTableResumesPastTheLastBoxedPolygon) {
    const std::vector<ShapeVertex> triangle = {{0, 0}, {0.01f, 0}, {0, 0.01f}};  // 8 words
    constexpr uint32_t kC1 = 0x11223303, kC2 = 0x44556603, kC3 = 0x77889903;
    struct Case {
        const char* name;
        std::function<void(ShapeListWriter&)> build;
        uint32_t count, resume, resumeColour;
    };
    const Case cases[] = {
        {"no colour before the polygons", [&](ShapeListWriter& l) { l.polygon(triangle).word(kC1); }, 1, 32, 0},
        {"colours and a record between polygons",
         [&](ShapeListWriter& l) { l.polygon(triangle).word(kC1).word(kC2).record5(1, 2, 3).polygon(triangle); }, 2, 88,
         kC2},
        {"a full table, then a colour and a polygon",
         [&](ShapeListWriter& l) {
             l.word(kC1);
             for (uint32_t i = 0; i < kShapeTileBoxes; ++i) l.polygon(triangle);
             l.word(kC3).polygon(triangle);
         },
         kShapeTileBoxes, 4 + 32 * kShapeTileBoxes, kC1},
        {"no polygon", [&](ShapeListWriter& l) { l.word(kC1).record5(1, 2, 3); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeListWriter list;
        c.build(list);
        list.end();
        ShapeCullTable table;
        const auto* begin = reinterpret_cast<const uint8_t*>(list.words().data());
        buildShapeCullTable(table, {begin, begin + 4 * list.endWord()}, 6, 6);
        EXPECT_EQ((std::array<uint32_t, 3>{table.count, table.resume, table.resumeColour}),
                  (std::array<uint32_t, 3>{c.count, c.resume, c.resumeColour}));
    }
}

// ---- Over a background word ---------------------------------------------------------------------

// The image whose pixel memory repeats the 32-bit word (an L16 word: two pixels of its low half).
RowImage wordBackground(ImageShape shape, uint32_t word) {
    RowImage image(shape);
    for (uint64_t i = 0; i < image.sampleCount(); ++i) {
        if (shape.format == PixelFormat::L16) {
            image.setSampleBits(i, word & 0xFFFF);
        } else if (shape.format == PixelFormat::Rgba8) {
            image.setSampleBits(i, (word >> (8 * (i % 4))) & 0xFF);  // R in the lowest byte
        } else {
            image.setSampleBits(i, word);
        }
    }
    return image;
}

// A task's parameter area for ops 0x1804-0x1807: the list, then the background word.
std::vector<uint8_t> onColourParams(const ShapeFillParams& params, uint32_t word) {
    std::vector<uint8_t> bytes(kShapeBackgroundOffset + 4);
    std::memcpy(bytes.data(), &params, sizeof(params));
    std::memcpy(bytes.data() + kShapeBackgroundOffset, &word, 4);
    return bytes;
}

// Ops 0x1804-0x1807 over a canary-filled output (in a chain, a canary-filled scratch tile) draw
// exactly what ops 0x1800-0x1803 draw over the word's background filled first, and what the
// reference draws over it, on every path: the tiles no polygon meets, those the walk leaves past the
// table, empty and null lists and lists cut off anywhere included, on square and oblong images.
TEST(ShapeFill, BackgroundWordEqualsTheBackgroundFilledFirst) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const test::Log2Size sizes[] = {{4, 4}, {6, 6}, {7, 5}, {5, 7}};
    std::mt19937 rng(47);
    for (PixelFormat format : kFormats) {
        const uint32_t v = variantOf(format);
        for (const test::Log2Size& size : sizes) {
            for (uint32_t round = 0; round < 6; ++round) {
                SCOPED_TRACE(caseName(format, size, round));
                ShapeListWriter list;
                if (round == 0) {
                    list.end();
                } else if (round != 1) {
                    list = tableList(rng, size.log2Width, size.log2Height);
                }
                std::vector<uint32_t> words = list.words();
                size_t endWord = list.endWord();
                if (round == 5) {
                    endWord = rng() % (endWord + 1);
                    words.resize(endWord);
                }
                PlacedList placed(words, endWord, round % 2);
                // Round 1: a null list, which draws nothing over the background.
                const ShapeFillParams params = round == 1 ? ShapeFillParams{nullptr, nullptr} : placed.params();
                // An L16 word holds two pixels alike, as the fill of one colour gives it.
                const uint32_t word = format == PixelFormat::L16 ? (rng() & 0xFFFF) * 0x10001u : uint32_t(rng());
                const RowImage background = wordBackground({format, size.log2Width, size.log2Height}, word);
                const RowImage filledFirst = bench.run(fillRequest(background, params));
                const RowImage want = round == 1 ? background : reference(background, placed.span());
                ASSERT_TRUE(test::sameSamples(filledFirst, want));
                bench.expectSameOnAllPaths({.opCode = uint32_t(kOpFillShapesOnColour + v),
                                            .kernel = kOnColourEntries[v],
                                            .output = background.shape(),
                                            .params = onColourParams(params, word)},
                                           want);
            }
        }
    }
}

// On an output large enough to be written past the caches, a tile no polygon meets gets the
// background by streaming stores and one that a polygon meets through the caches; both equal the
// background filled first.
TEST(ShapeFill, BackgroundWordOnAStreamedOutput) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const ImageShape shape{PixelFormat::L32f, 12, 11};  // 32 MiB
    const uint32_t word = std::bit_cast<uint32_t>(0.375f);
    ShapeListWriter list;
    list.setColour(200, 100, 50)
        .polygon({{0.01f, 0.01f}, {0.3f, 0.02f}, {0.02f, 0.2f}})
        .setColour(20, 10, 5)
        .polygon({{0.6f, 0.7f}, {0.9f, 0.72f}, {0.61f, 0.95f}, {0.93f, 0.9f}})
        .end();
    PlacedList placed(list.words(), list.endWord());
    const RowImage background = wordBackground(shape, word);
    test::TestImage image(bench.handle(), RowImage(shape));
    ASSERT_TRUE(streamsOutput(image.get()));
    KernelTask* task = test::newTestTask(bench.handle(), kOpFillShapesOnColour + 1, kOnColourEntries[1], image.get());
    const std::vector<uint8_t> bytes = onColourParams(placed.params(), word);
    std::memcpy(task->parameters, bytes.data(), bytes.size());
    KernelJob setup{};
    setup.task = task;
    setup.phase = PhaseSetup;
    kOnColourEntries[1](&setup);
    runTileJobs(task, kOnColourEntries[1], image.get());
    storeFence();
    releaseKernelTask(bench.handle(), task);
    EXPECT_TRUE(test::sameSamples(image.rows(), drawEveryTile(bench, background, placed.params(), true)));
}

// ---- Ranges that lie -----------------------------------------------------------------------------

// The checked end bounds every walk: a command it cuts off, and everything after it, is not drawn;
// a set-up job draws nothing, a rectangle job only its own tiles; a null list draws nothing.
TEST(ShapeFill, WalksStopAtTheCheckedEnd) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const auto everything = pixelVertices({{0, 0}, {32, 0}, {0, 32}, {32, 32}});
    struct Case {
        const char* name;
        std::function<void(ShapeListWriter&)> build;
        size_t endWord;  // words the walk may read
        bool drawn;      // whether the first polygon shows
    };
    const Case cases[] = {
        {"a polygon of 2^32 - 1 vertices at the end",
         [&](ShapeListWriter& l) {
             l.word(kRed).polygon(everything).polygonWords(0xFFFFFFFF, {0, 0, 0, 0});
         },
         16, true},
        {"a polygon whose count runs past the end",
         [&](ShapeListWriter& l) {
             l.word(kRed).polygonWords(9, {0, 0, 0, 0}).polygon(everything);
         },
         16, false},
        {"an end inside the first polygon", [&](ShapeListWriter& l) { l.word(kRed).polygon(everything); }, 9, false},
        {"an end after a polygon's first word", [&](ShapeListWriter& l) { l.word(kRed).polygon(everything); }, 2,
         false},
        {"record 4 of 2^32 - 1 values", [&](ShapeListWriter& l) { l.word(4).word(0xFFFFFFFF).polygon(everything); }, 12,
         false},
        {"record 5 cut off", [&](ShapeListWriter& l) { l.word(kRed).polygon(everything).record5(0, 0, 0); }, 13, true},
        {"no words at all", [&](ShapeListWriter&) {}, 0, false},
    };
    for (const Case& c : cases) {
        for (PixelFormat format : kFormats) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << uint32_t(format));
            ShapeListWriter list;
            c.build(list);
            ASSERT_LE(c.endWord, list.words().size());
            // The buffer holds exactly the words the walk may read.
            const std::vector<uint32_t> words(list.words().begin(), list.words().begin() + c.endWord);
            PlacedList placed(words, words.size());
            const RowImage background = fixtureBackground(format, 5, 5);
            const RowImage want = reference(background, placed.span());
            bench.expectSameOnAllPaths(fillRequest(background, placed.params()), want);
            EXPECT_EQ(pixelSamples(want, 16, 16) == colourSamples(format, kRed), c.drawn);
        }
    }

    const RowImage background = test::randomImage({PixelFormat::Rgba8, 5, 5}, 3);
    ShapeListWriter list;
    list.word(kRed).polygon(everything).end();
    PlacedList placed(list.words(), list.endWord());
    for (const ShapeFillParams& params :
         {ShapeFillParams{nullptr, nullptr}, ShapeFillParams{nullptr, placed.begin() + 8},
          ShapeFillParams{placed.begin() + 4, placed.begin()}}) {
        bench.expectSameOnAllPaths(fillRequest(background, params), background);
    }

    // A set-up job and an empty rectangle draw nothing; a rectangle job draws its own tiles, as
    // their tile jobs do, and no other.
    const RowImage whole = bench.run(fillRequest(background, placed.params()));
    test::TestImage image(bench.handle(), background);
    KernelTask* task = test::newTestTask(bench.handle(), kOpFillShapes + 2, fillShapesRgba8, image.get());
    *taskParams<ShapeFillParams>(task) = placed.params();
    const uint32_t column1[4] = {1, 0, 2, 2};
    const uint32_t empty[4] = {1, 0, 1, 2};
    for (const uint32_t* rectangle : {empty, column1}) {
        KernelJob job{};
        job.task = task;
        job.phase = rectangle == empty ? PhaseSetupAndRectangle : PhaseRectangle;
        job.x0 = rectangle[0];
        job.y0 = rectangle[1];
        job.x1 = rectangle[2];
        job.y1 = rectangle[3];
        job.outputTile = test::imageTile(image.get(), 0, 0);
        fillShapesRgba8(&job);
        if (rectangle == empty) {
            EXPECT_TRUE(test::sameSamples(image.rows(), background));
        }
    }
    releaseKernelTask(bench.handle(), task);
    const RowImage got = image.rows();
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(pixelSamples(got, x, y), pixelSamples(x >= 16 ? whole : background, x, y)) << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace velnorath
