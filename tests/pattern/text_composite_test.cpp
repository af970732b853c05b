// Text composite kernels: every kernel over several (background, text) pairs, darker text among
// them, against a scalar reference written from the ramp formulas, through the bench's three paths
// (the mix kernels also chained behind their background's producer); the literal end values of the
// ramps; the outside path of tiles beside the rectangle; the ramp table filled at set-up; and a
// background input without pixels read as zero.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/simd.h"
#include "pattern/text_composite.h"
#include "pattern/text_params.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

// Float 1/255 lies slightly above the true quotient, but 255 times it is 1 + 127/2^31, less than
// half a step above 1, and rounds to exactly 1.0f. The float ramps rely on this to land on the
// text level at full coverage.
constexpr float kK = 1.0f / 255.0f;

// One kernel under test. With mix set, the background comes from the first input image; otherwise
// it comes from the parameter record and that input stays empty.
struct TextKernel {
    const char* name;
    uint32_t opCode;
    KernelFn kernel;
    PixelFormat format;
    bool mix;
};
// The op code offsets 0 to 3 follow the format order L16, L32f, Rgba8, Rgba32f in both groups. The
// ramp end test picks placeTextRgba8 as kKernels[2], so reordering the rows would break it.
constexpr TextKernel kKernels[] = {
    {"placeTextL16", kOpPlaceText + 0, placeTextL16, PixelFormat::L16, false},
    {"placeTextL32f", kOpPlaceText + 1, placeTextL32f, PixelFormat::L32f, false},
    {"placeTextRgba8", kOpPlaceText + 2, placeTextRgba8, PixelFormat::Rgba8, false},
    {"placeTextRgba32f", kOpPlaceText + 3, placeTextRgba32f, PixelFormat::Rgba32f, false},
    {"mixTextL16", kOpMixText + 0, mixTextL16, PixelFormat::L16, true},
    {"mixTextL32f", kOpMixText + 1, mixTextL32f, PixelFormat::L32f, true},
    {"mixTextRgba8", kOpMixText + 2, mixTextRgba8, PixelFormat::Rgba8, true},
    {"mixTextRgba32f", kOpMixText + 3, mixTextRgba32f, PixelFormat::Rgba32f, true},
};

bool isGray(PixelFormat f) { return f == PixelFormat::L16 || f == PixelFormat::L32f; }

uint32_t pack8(float v) {
    // The clamp comes before the conversion because turning a negative or too large float into an
    // unsigned integer is undefined. NaN becomes 0. For example 0.95 scales to 242.25, and adding
    // a half and truncating gives 242.
    const float c = std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f);
    return uint32_t(c * 255.0f + 0.5f);
}
// Same rounding onto 15 bits: 1.0 gives 32767 and 0.5 gives 16384.
uint32_t pack15(float v) {
    const float c = std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f);
    return uint32_t(c * 32767.0f + 0.5f);
}

// The record as the planner fills it: gray kinds carry their level in word 0 only here (words 1-3
// hold values a kernel must not read), colour kinds all four channels.
TextCompositeParams makeParams(PixelFormat format, const float background[4], const float text[4], int32_t x0,
                               int32_t y0, int32_t x1, int32_t y1) {
    TextCompositeParams p{};
    // A gray kernel that used one of these would give a visibly wrong level, as the expected
    // values are built from word 0 alone.
    const float junk[3] = {std::nanf(""), -7.0f, 1.0e30f};
    for (int c = 0; c < 4; ++c) {
        p.background[c] = isGray(format) && c > 0 ? junk[c - 1] : background[c];
        p.text[c] = isGray(format) && c > 0 ? junk[c - 1] : text[c];
    }
    // L32f also gets 15-bit packed levels here, although its reference formulas use the float
    // words.
    if (isGray(format)) {
        p.backgroundPacked = pack15(background[0]);
        p.textPacked = pack15(text[0]);
    } else {
        for (int c = 0; c < 4; ++c) {
            // Channel 0 takes the lowest byte and alpha the highest. The OR needs the words to
            // start at zero, which the value initialisation of p provides.
            p.backgroundPacked |= pack8(background[c]) << (8 * c);
            p.textPacked |= pack8(text[c]) << (8 * c);
        }
    }
    // The rectangle is half open, in tiles of 16 pixels: x0 = 1 and x1 = 3 cover pixel columns 16
    // to 47.
    p.tileX0 = x0, p.tileY0 = y0, p.tileX1 = x1, p.tileY1 = y1;
    return p;
}

// Repeats the top bits below the value so that both ends are reached: 0 stays 0, 255 becomes 32640
// + 127 = 32767, and 200 becomes 25600 + 100 = 25700.
uint32_t widen15(uint32_t b) { return (b << 7) | (b >> 1); }
// Rounds to the nearest multiple of 128. Without the cap, 32767 + 64 would shift down to 256 and
// no longer fit a byte. For 25700 the result is 25764 >> 7 = 201, so widening and narrowing is not
// an identity.
uint32_t narrow(uint32_t v) { return std::min(v + 64, 32767u) >> 7; }

// lo + ((w (d + 1)) >> 16), w = 257 (flip ? 255 - c : c), unsigned 32-bit.
uint32_t ramp15(uint32_t b, uint32_t t, uint32_t c, bool flip) {
    // Working from the smaller end keeps the difference unsigned. The caller sets flip when the
    // background is the larger end, so that coverage 0 then has full weight and gives lo + d, the
    // background. With equal ends d is 0 and flip has no effect.
    const uint32_t lo = std::min(b, t), d = b > t ? b - t : t - b;
    const uint32_t w = 257u * (flip ? 255u - c : c);
    // The + 1 makes the full weight exact: 65535 (d + 1) >> 16 is d for d up to 32767, where 65535
    // d >> 16 would fall one short for any d above 0. The largest product, 65535 x 32768, still
    // fits 32 bits.
    return lo + ((w * (d + 1)) >> 16);
}

// The kernel's value at a pixel of coverage c over input pixel `in` (mix) or the record's
// background (place); channel ch.
uint32_t expectedBits(const TextKernel& k, const TextCompositeParams& p, const RowImage& in, uint32_t x, uint32_t y,
                      uint32_t ch, uint32_t c) {
    // Results are raw sample bits, so float values are matched to the last bit. The float cases
    // below are equal on paper but round differently, so the order of operations in each is part
    // of the expectation and must not be unified.
    switch (k.format) {
        case PixelFormat::L16: {
            const uint32_t t = p.textPacked;
            if (!k.mix) return ramp15(p.backgroundPacked, t, c, t < p.backgroundPacked);
            const uint32_t i = in.u16(x, y);
            return ramp15(i, t, c, i > t);
        }
        case PixelFormat::L32f: {
            const float t = p.text[0];
            if (!k.mix) {
                const float s = float(c) * kK;
                return std::bit_cast<uint32_t>((1.0f - s) * p.background[0] + s * t);
            }
            const float i = in.f32(x, y);
            // Here the coverage multiplies the difference first and the scale by 1/255 follows,
            // unlike the Rgba32f case, which scales the coverage first.
            return std::bit_cast<uint32_t>((float(c) * (t - i)) * kK + i);
        }
        case PixelFormat::Rgba8: {
            const uint32_t t = (p.textPacked >> (8 * ch)) & 0xFF;
            if (!k.mix) {
                // The ramp runs between widened 15-bit ends and is rounded back to 8 bits only at
                // the end.
                const uint32_t b15 = widen15((p.backgroundPacked >> (8 * ch)) & 0xFF), t15 = widen15(t);
                return narrow(ramp15(b15, t15, c, b15 > t15));
            }
            const uint32_t a15 = widen15(p.textPacked >> 24);
            // Coverage times the text's alpha, in 15 bits. Full coverage with alpha 255 gives
            // 65535 x 32768 >> 16 = 32767; alpha 0 gives 0 for any coverage, which leaves the
            // input in place apart from its trip through 15 bits.
            const uint32_t cc = ((257u * c) * (a15 + 1)) >> 16;
            // Widens the weight to 16 bits by repeating its top bit, so 32767 becomes 65535 and
            // the full weight reaches the far end exactly.
            const uint32_t cc16 = (cc << 1) | (cc >> 14);
            // The colour channels move towards the text colour, but alpha moves towards opaque,
            // because the text's alpha is already in the weight.
            const uint32_t i15 = widen15(in.u8(x, y, ch)), t15 = ch == 3 ? 32767u : widen15(t);
            // ramp15 cannot be called here, since the weight is no longer 257 times a coverage
            // byte. The flip and the sum are the same as there.
            const uint32_t w = i15 > t15 ? 65535u - cc16 : cc16;
            const uint32_t d = i15 > t15 ? i15 - t15 : t15 - i15;
            return narrow(std::min(i15, t15) + ((w * (d + 1)) >> 16));
        }
        default: {
            const float s = float(c) * kK;
            const float t = p.text[ch];
            // Unlike the Rgba8 mix, the text's alpha does not scale the weight: channel 3 is
            // ramped like the others, from the background's alpha to the text's.
            const float b = k.mix ? in.f32(x, y, ch) : p.background[ch];
            return std::bit_cast<uint32_t>(s * (t - b) + b);
        }
    }
}

// Outside the rectangle: the background word, or the input unchanged.
uint32_t outsideBits(const TextKernel& k, const TextCompositeParams& p, const RowImage& in, uint32_t x, uint32_t y,
                     uint32_t ch) {
    // The flat index steps by row, pixel and channel, as in expectedImage, and assumes the input
    // has the output's shape.
    if (k.mix) return in.sampleBits((uint64_t(y) * in.width() + x) * in.channels() + ch);
    switch (k.format) {
        case PixelFormat::L16:
            return p.backgroundPacked & 0xFFFF;
        case PixelFormat::L32f:
            // The float kinds give the record's float unclamped, so a background of -0.5 stays
            // -0.5, while the packed kinds were clamped to 0 in makeParams.
            return std::bit_cast<uint32_t>(p.background[0]);
        case PixelFormat::Rgba8:
            return (p.backgroundPacked >> (8 * ch)) & 0xFF;
        default:
            return std::bit_cast<uint32_t>(p.background[ch]);
    }
}

struct Scene {
    ImageShape output;
    int32_t x0, y0, x1, y1;  // the rectangle in tiles
    RowImage bitmap;         // its coverage, plain rows, the pitch a power of two
};

// Coverage with every value 0..255 in the first rows and random values with the ends mixed in after.
Scene makeScene(PixelFormat format, uint32_t log2Width, uint32_t log2Height, int32_t x0, int32_t y0, int32_t x1,
                int32_t y1, uint32_t seed) {
    // The bitmap covers the rectangle alone and its sides are rounded up to powers of two: 3 tiles
    // are 48 pixels, held in 64 columns, of which the last 16 are outside the rectangle.
    const uint32_t w = uint32_t(x1 - x0) * 16, h = uint32_t(y1 - y0) * 16;
    Scene s{
        {format, log2Width, log2Height}, x0, y0, x1, y1, RowImage({PixelFormat::L8, log2Ceil(w), log2Ceil(h), true})};
    std::mt19937 random(seed);
    auto samples = s.bitmap.samples<uint8_t>();
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t r = random();
        // The low three bits choose 0 or 255 one time in eight each; otherwise bits 8 to 15 are
        // the coverage. In a bitmap 32 wide the 256 ordered values fill the first 8 rows.
        samples[i] = i < 256 ? uint8_t(i) : (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : uint8_t(r >> 8);
    }
    return s;
}

// The ramp table has 16 x 16 = 256 entries, one per coverage value. For L32f the Rgba8 shape
// serves as four bytes of storage per entry, holding one float. The kernels that get an empty
// image here have no table.
RowImage rampFor(const TextKernel& k) {
    if (k.mix || k.format == PixelFormat::L16) return RowImage();
    return RowImage({k.format == PixelFormat::Rgba32f ? PixelFormat::Rgba32f : PixelFormat::Rgba8, 4, 4});
}

RowImage expectedImage(const TextKernel& k, const TextCompositeParams& p, const Scene& s, const RowImage& in) {
    RowImage want(s.output);
    for (uint32_t y = 0; y < want.height(); ++y) {
        for (uint32_t x = 0; x < want.width(); ++x) {
            const uint32_t tx = x >> 4, ty = y >> 4;
            const bool inside =
                tx >= uint32_t(s.x0) && tx < uint32_t(s.x1) && ty >= uint32_t(s.y0) && ty < uint32_t(s.y1);
            for (uint32_t ch = 0; ch < want.channels(); ++ch) {
                const uint64_t i = (uint64_t(y) * want.width() + x) * want.channels() + ch;
                if (!inside) {
                    want.setSampleBits(i, outsideBits(k, p, in, x, y, ch));
                    continue;
                }
                // Coverage is addressed from the rectangle's own corner: with x0 = 4, output
                // column 70 reads bitmap column 6.
                const uint32_t c = s.bitmap.u8(x - 16 * uint32_t(s.x0), y - 16 * uint32_t(s.y0));
                want.setSampleBits(i, expectedBits(k, p, in, x, y, ch, c));
            }
        }
    }
    return want;
}

struct ColourPair {
    float background[4];
    float text[4];
};
constexpr ColourPair kPairs[] = {
    {{0.1f, 0.2f, 0.3f, 1.0f}, {0.9f, 0.8f, 0.7f, 1.0f}},     // lighter text
    {{0.95f, 0.6f, 0.8f, 1.0f}, {0.05f, 0.3f, 0.0f, 0.75f}},  // darker text
    {{0.0f, 1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.5f, 1.0f}},     // the ends, one channel equal
    {{0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.75f, 1.0f, 0.0f}},   // transparent text
    {{-0.5f, 1.5f, 0.3f, 2.0f}, {1.25f, -1.0f, 0.3f, 0.5f}},  // out of range (clamped when packed)
};

TEST(TextCompositeTest, EveryKernelMatchesTheRampFormulasOnEveryPath) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const TextKernel& k : kKernels) {
        for (const ColourPair& pair : kPairs) {
            // 64 x 64 with a rectangle of 2 x 2 tiles; 128 x 32 with a rectangle of 3 x 1 tiles
            // (its bitmap 64 wide) and tiles beside it in its columns.
            for (const Scene& scene :
                 {makeScene(k.format, 6, 6, 1, 1, 3, 3, seed), makeScene(k.format, 7, 5, 4, 1, 7, 2, seed + 1)}) {
                const TextCompositeParams p =
                    makeParams(k.format, pair.background, pair.text, scene.x0, scene.y0, scene.x1, scene.y1);
                // The input is finite because a NaN has no single bit pattern after arithmetic,
                // and the expected image is stated in bits.
                const RowImage input =
                    k.mix ? test::randomImage(scene.output, seed + 2, {.nonFinite = false}) : RowImage();
                SCOPED_TRACE(std::string(k.name) + " pair " + std::to_string(&pair - kPairs));
                bench.expectSameOnAllPaths({.opCode = k.opCode,
                                            .kernel = k.kernel,
                                            .output = scene.output,
                                            .inputs = {input, scene.bitmap, rampFor(k)},
                                            .params = test::paramBytes(p)},
                                           expectedImage(k, p, scene, input));
                // Keeps the random streams apart: the first pair uses seeds 1 and 2 for its
                // bitmaps and 3 and 6 for its inputs, and the next pair starts at 7.
                seed += 3;
            }
        }
    }
}

TEST(TextCompositeTest, RampEndsGiveTheBackgroundAndTheText) {
    // Coverage 0 is the background (or the input) and 255 the text, exactly, for the 15-bit and
    // float ramps; the Rgba8 ramps pass both ends through 15 bits: b for b < 128 and 255, b + 1 for
    // 128 .. 254, so a channel of 200 comes out 201 inside the rectangle and 200 outside it.
    for (const ColourPair& pair : kPairs) {
        const TextCompositeParams l16 = makeParams(PixelFormat::L16, pair.background, pair.text, 0, 0, 1, 1);
        EXPECT_EQ(ramp15(l16.backgroundPacked, l16.textPacked, 0, l16.textPacked < l16.backgroundPacked),
                  l16.backgroundPacked);
        EXPECT_EQ(ramp15(l16.backgroundPacked, l16.textPacked, 255, l16.textPacked < l16.backgroundPacked),
                  l16.textPacked);
        const float t = float(255) * kK;
        EXPECT_EQ((1.0f - t) * pair.background[0] + t * pair.text[0], pair.text[0]);
    }
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const float background[4] = {200.0f / 255.0f, 100.0f / 255.0f, 1.0f, 128.0f / 255.0f};
    const float text[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The output is 32 x 16 with the rectangle on its left tile, so column 3 checked below is
    // inside and column 20 outside. The coverage is then cleared, which leaves the background end
    // of the ramp.
    Scene scene = makeScene(PixelFormat::Rgba8, 5, 4, 0, 0, 1, 1, 3);
    for (uint8_t& c : scene.bitmap.samples<uint8_t>()) c = 0;
    const TextCompositeParams p = makeParams(PixelFormat::Rgba8, background, text, 0, 0, 1, 1);
    const RowImage out = bench.run({.opCode = kOpPlaceText + 2,
                                    .kernel = placeTextRgba8,
                                    .output = scene.output,
                                    .inputs = {RowImage(), scene.bitmap, rampFor(kKernels[2])},
                                    .params = test::paramBytes(p)});
    // 128 widens to 16448 and narrows to 16512 >> 7 = 129, while 100 widens to 12850 and comes
    // back as 100.
    const uint8_t inside[4] = {201, 100, 255, 129}, outside[4] = {200, 100, 255, 128};
    for (uint32_t ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(out.u8(3, 5, ch), inside[ch]) << ch;
        EXPECT_EQ(out.u8(20, 5, ch), outside[ch]) << ch;
    }
}

TEST(TextCompositeTest, RampTableIsFilledAtSetUp) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const ColourPair& pair = kPairs[1];
    for (const TextKernel& k : kKernels) {
        if (k.mix || k.format == PixelFormat::L16) continue;
        const Scene scene = makeScene(k.format, 5, 5, 0, 0, 1, 1, 9);
        const TextCompositeParams p = makeParams(k.format, pair.background, pair.text, 0, 0, 1, 1);
        test::TestImage bitmap(bench.handle(), scene.bitmap);
        test::TestImage ramp(bench.handle(), rampFor(k).shape());
        test::TestImage output(bench.handle(), scene.output);
        KernelTask* task =
            test::newTestTask(bench.handle(), k.opCode, k.kernel, output.get(), nullptr, bitmap.get(), ramp.get());
        ASSERT_NE(task, nullptr);
        std::memcpy(task->parameters, &p, sizeof(p));
        // Calls the kernel directly for its set-up phase alone, so the table is examined without
        // drawing a tile.
        KernelJob setUp{task, PhaseSetup, 0, 0, 0, 0, 0, 0, nullptr, {nullptr, nullptr, nullptr}};
        k.kernel(&setUp);
        const uint8_t* table = ramp.get()->data;
        for (uint32_t c = 0; c < 256; ++c) {
            for (uint32_t ch = 0; ch < (k.format == PixelFormat::Rgba32f ? 4u : 1u); ++ch) {
                uint32_t got;
                if (k.format == PixelFormat::Rgba8) {
                    got = table[4 * c + ch];
                } else {
                    // Copying the four bytes gives the float's bits without an aliasing cast.
                    // Entries are 16 bytes apart for Rgba32f and 4 for L32f.
                    std::memcpy(&got, table + (k.format == PixelFormat::Rgba32f ? 16 * c + 4 * ch : 4 * c), 4);
                }
                // A table entry is the finished value for its coverage. The empty image and pixel
                // (0, 0) are placeholders, as the reference does not read an input for the place
                // kernels.
                ASSERT_EQ(got, expectedBits(k, p, RowImage(), 0, 0, ch, c)) << k.name << " entry " << c;
            }
        }
        releaseKernelTask(bench.handle(), task);
    }
}

TEST(TextCompositeTest, MixKernelsReadABackgroundWithoutPixelsAsZero) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const ColourPair& pair = kPairs[0];
    for (const TextKernel& k : kKernels) {
        if (!k.mix) continue;
        // The rectangle is the left tile column of a 32 x 32 image, so the right column also
        // checks the outside path with this background.
        const Scene scene = makeScene(k.format, 5, 5, 0, 0, 1, 2, 11);
        const TextCompositeParams p = makeParams(k.format, pair.background, pair.text, 0, 0, 1, 2);
        test::TestImage bitmap(bench.handle(), scene.bitmap);
        test::TestImage output(bench.handle(), scene.output);
        // This image has the output's size and format but is given no pixel storage.
        ImageBuffer background{};
        initImageBuffer(&background, 5, 5, uint32_t(k.format));
        KernelTask* task =
            test::newTestTask(bench.handle(), k.opCode, k.kernel, output.get(), &background, bitmap.get());
        ASSERT_NE(task, nullptr);
        std::memcpy(task->parameters, &p, sizeof(p));
        task->schedulingClass = ClassChainedTile;
        runKernelTaskSync(task);
        // A blank image of the same shape stands for the missing background: 0 outside the
        // rectangle, and a ramp from 0 to the text inside it.
        const RowImage want = expectedImage(k, p, scene, RowImage(scene.output));
        EXPECT_TRUE(test::sameSamples(output.rows(), want)) << k.name;
        // The background is a local variable of this loop, so it is taken out of the task before
        // the task is released.
        task->inputs[0] = nullImage();
        releaseKernelTask(bench.handle(), task);
    }
}

}  // namespace
}  // namespace velnorath
