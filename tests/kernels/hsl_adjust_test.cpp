// Hue-saturation-lightness kernels: both over a table of sizes and shifts through the bench's three
// paths against a scalar reference written from the conversion formulas (integer division and
// rounding averages for Rgba8, f32 in the stated order with the processor's NaN and min/max rules
// for Rgba32f); the byte kernel also over every RGB triple; then the literal cases of hue
// rotation, saturation, lightness, bright colours and the clamp switch, and the null input tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "kernels/blend_reference.h"
#include "kernels/color/hsl_adjust.h"
#include "kernels/color/hsl_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::blend_reference::fadd;
using test::blend_reference::fdiv;
using test::blend_reference::fmaxps;
using test::blend_reference::fminps;
using test::blend_reference::fmul;
using test::blend_reference::fsub;

// ---- Byte reference ------------------------------------------------------------------------------------

uint32_t avg(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }
// Approximates a x b / 255. The truncated product falls one short at full scale, so results from
// 127 up get one more: 255 x 255 gives 254, then 255. Below that the shortfall stays, so 255 x 127
// gives 126, and 127 itself is never returned.
uint32_t unitProduct(uint32_t a, uint32_t b) {
    const uint32_t r = (a * b * 257) >> 16;
    return r >= 127 ? r + 1 : r;
}

// Hue, saturation and lightness steps go to bytes 0, 1 and 2. Negative steps are stored in two's
// complement, -127 as 0x81, and hslByte sign-extends them again. Only the low 8 bits of hb count,
// so callers may pass a value outside 0..255.
uint32_t packShifts(uint32_t hb, int32_t sb, int32_t lb) {
    return (hb & 255) | (uint32_t(sb) & 255) << 8 | (uint32_t(lb) & 255) << 16;
}

// Converts one pixel to byte hue, saturation and lightness, applies the packed steps, and converts
// back; alpha is copied. The hue circle has 256 steps with red at 0, green at 85 and blue at 170,
// so hue arithmetic wraps by masking with 255, whereas saturation and lightness clamp. The
// truncations and roundings are part of the expected result, because the tests compare bytes
// exactly.
void hslByte(const uint8_t in[4], uint32_t packed, uint8_t out[4]) {
    const int32_t r = in[0], g = in[1], b = in[2];
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int32_t ch = mx - mn;
    const int32_t l = (mx + mn + 1) >> 1;
    int32_t base = 0, n = 0;
    // The order of the tests settles ties. Yellow (255, 255, 0) takes the red branch and gets hue
    // 0 + 42 = 42; the green branch would give 85 - 42 = 43. A grey also lands here, with n = 0
    // and so hue 0.
    if (r == mx) {
        base = 0, n = g - b;
    } else if (g == mx) {
        base = 85, n = b - r;
    } else {
        base = 170, n = r - g;
    }
    // 32640 is 255 x 128, so this is about 255 x |n| / ch using a truncated reciprocal. As |n|
    // never exceeds ch, q stays within 255; a grey skips the division by zero.
    const uint32_t q = ch > 0 ? (uint32_t(std::abs(n)) * (32640u / ch)) >> 7 : 0;
    // The chain of rounding-up averages approximates q / 6, the width of one hue sector. For q =
    // 255 it runs 128, 64, 160, 80, 168, 84 and ends at 42. Replacing it with a real division
    // would change some results by a step.
    const uint32_t a1 = avg(q, 0), a2 = avg(a1, 0), a3 = avg(q, a2), a4 = avg(a3, 0), a5 = avg(a4, q), a6 = avg(a5, 0),
                   o = avg(a6, 0);
    // The mask brings a negative hue round the circle: base 0 with o = 10 becomes 246.
    const int32_t h = (n >= 0 ? base + int32_t(o) : base - int32_t(o)) & 255;
    // l = 0 happens only for black, where ch is 0, so the 254 merely provides a nonzero divisor
    // and s is still 0. At l = 255 d is 0 and the next line sets s to 0 without dividing.
    const int32_t d = l == 0 ? 254 : l < 128 ? 2 * l : 2 * (255 - l);
    // The cap is needed because l rounds up. For channels 255 and 252, l = 254, d = 2 and ch = 3,
    // which gives 382 before the limit.
    const int32_t s = d > 0 ? std::min<int32_t>(255, (ch * (32640 / d)) >> 7) : 0;

    const int32_t hb = int32_t(packed & 255), sb = int8_t(uint8_t(packed >> 8)), lb = int8_t(uint8_t(packed >> 16));
    const int32_t h2 = (h + hb) & 255;
    // Steps are doubled so that a signed byte can span the whole range: 127 adds 254 and -128
    // subtracts 256. The clamp must follow the addition, since the sum can leave 0..255 on either
    // side.
    const int32_t s2 = std::clamp(s + 2 * sb, 0, 255);
    const int32_t l2 = std::clamp(l + 2 * lb, 0, 255);

    // m is the distance from l2 to the nearer end, at most 127. Since x never exceeds m, neither
    // the subtraction for pb can go below 0 nor the final sum pass 255, so the cast to a byte
    // loses nothing.
    const uint32_t m = uint32_t(l2 < 128 ? l2 : 255 - l2);
    const uint32_t x = unitProduct(m, uint32_t(s2));
    const uint32_t pb = uint32_t(l2) - x, w = 2 * x;
    // Each channel reads the same ramp at its own offset: red 85 steps ahead of green, blue 171
    // ahead, which is 85 behind.
    const int32_t phase[3] = {(h2 + 85) & 255, h2, (h2 + 171) & 255};
    for (int c = 0; c < 3; ++c) {
        // In the first half of the circle the ramp climbs by 6 per step, reaches 255 at phase 43
        // and holds; in the second half it falls the same way and holds 0. Doubling modulo 256
        // restarts u at phase 128, so one formula serves both halves.
        const uint32_t u = uint32_t(2 * phase[c]) & 255;
        const uint32_t v = std::min<uint32_t>(255, 3 * u);
        const uint32_t ramp = phase[c] < 128 ? v : 255 - v;
        out[c] = uint8_t(unitProduct(ramp, w) + pb);
    }
    out[3] = in[3];
}

// ---- Float reference ------------------------------------------------------------------------------------

float absBits(float v) { return std::bit_cast<float>(std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu); }
// The limits are the floats just outside the accepted range, so -2147483648 itself passes. NaN
// fails both comparisons and takes the INT32_MIN return, as the processor's truncating conversion
// does; the C++ cast alone would be undefined for such values.
int32_t truncated(float v) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
    return int32_t(v);
}
// Truncation goes toward zero, so a negative fraction needs one less: -1.5 truncates to -1 and
// gives -2. For NaN and values beyond the 32-bit range, truncated() makes the result -2147483648,
// not a true floor.
float floorOf(float v) {
    const float t = float(truncated(v));
    return v < t ? fsub(t, 1.0f) : t;
}
// The operand order decides what NaN becomes. The processor's min and max return their second
// operand when either is NaN, so NaN turns into 1 here; the saturation and lightness limits in
// hslFloat take the maximum first and turn it into 0.
float clamp01(float v) { return fmaxps(fminps(v, 1.0f), 0.0f); }

// Converts one pixel to hue in sixths of a turn, saturation and lightness, adds the shifts and
// converts back. Colours brighter than 1 are scaled down first and scaled up again at the end.
// Operand order and grouping are part of the contract: results are compared bit for bit, including
// those from NaN and infinite inputs.
void hslFloat(const float in[4], const HslParamsRgba32f& p, float out[4]) {
    // With the second-operand rule for NaN, a NaN in blue reaches m, while one in red or green is
    // dropped by the next maximum. Swapping operands would change which pixels turn to NaN.
    const float m = fmaxps(fmaxps(in[0], in[1]), in[2]);
    // Scale is 1 unless a channel exceeds 1, so ordinary colours pass unchanged. (2, 1, 0) gets
    // scale 2 and is converted as (1, 0.5, 0).
    const float scale = fmaxps(1.0f, m);
    const float k = fdiv(1.0f, scale);
    const float r = fmul(k, in[0]), g = fmul(k, in[1]), b = fmul(k, in[2]);
    const float mx = fmul(k, m);
    const float mn = fminps(fminps(r, g), b);
    const float ch = fsub(mx, mn);
    const float l = fmul(fadd(mn, mx), 0.5f);
    // The smallest channel picks the sector: blue gives base 1, red 3, green 5. On ties red is
    // tested before green and blue comes last, so a grey takes base 3.
    float base = 1.0f, n = fsub(r, g);
    if (mn == r) {
        base = 3.0f, n = fsub(g, b);
    } else if (mn == g) {
        base = 5.0f, n = fsub(b, r);
    }
    // The added constants are 3/4096 and 1/4096. They keep the divisor above zero for a grey and
    // make its quotient exactly 3, so its hue is 3 - 3 = 0, which is red. They also shift other
    // hues slightly: pure red comes out near 5.999 instead of 6.
    const float h6 = fsub(base, fdiv(fadd(n, 0.000732421875f), fadd(0.000244140625f, ch)));
    // The first term is slightly more than 1, so the divisor stays positive at lightness 0 and 1,
    // where the absolute value is 1. Saturation therefore falls a little short: pure red gives
    // about 0.99976.
    const float s = fdiv(ch, fsub(std::bit_cast<float>(0x3f800800u), absBits(fsub(1.0f, fadd(l, l)))));

    const float h6s = fadd(h6, p.hueShift);
    const float s2 = fminps(fmaxps(fadd(s, p.saturationShift), 0.0f), 1.0f);
    const float l2 = fminps(fmaxps(fadd(l, p.lightnessShift), 0.0f), 1.0f);

    const float hue = fmul(h6s, 0.16666667f);
    // Subtracting the floor keeps the fraction of a turn for either sign: a hue of -1.5 sixths is
    // -0.25 turns, its floor is -1 and hf is 0.75.
    const float hf = fsub(hue, floorOf(hue));
    // qv and pv are the highest and lowest channel values, placed evenly about l2. With s2 = 1 and
    // l2 = 0.75 they are 1 and 0.5.
    const float qv = fadd(fmul(s2, fsub(0.5f, absBits(fsub(0.5f, l2)))), l2);
    const float pv = fsub(fadd(l2, l2), qv);
    const float d = fsub(qv, pv);
    // Red is lowest around half a turn, and green and blue peak at one and two thirds. At hf = 0
    // the unclamped values are about 2, 0 and -2, giving red alone.
    const float ramp[3] = {
        fmaxps(fminps(fsub(fmul(absBits(fsub(hf, 0.5f)), 6.0f), 1.0f), 1.0f), 0.0f),
        fmaxps(fminps(fadd(fmul(absBits(fsub(hf, 0.33333334f)), -6.0f), 2.0f), 1.0f), 0.0f),
        fmaxps(fminps(fadd(fmul(absBits(fsub(hf, 0.6666667f)), -6.0f), 2.0f), 1.0f), 0.0f),
    };
    for (int c = 0; c < 3; ++c) out[c] = fmul(fadd(fmul(ramp[c], d), pv), scale);
    // Alpha is neither scaled nor shifted, but the clamp below covers it as well, hence the loop
    // to 4.
    out[3] = in[3];
    if (p.clampOutput != 0) {
        for (int c = 0; c < 4; ++c) out[c] = clamp01(out[c]);
    }
}

RowImage referenceRgba8(uint32_t packed, const RowImage& input) {
    RowImage out(input.shape());
    for (uint32_t y = 0; y < input.height(); ++y) {
        for (uint32_t x = 0; x < input.width(); ++x) {
            uint8_t px[4], result[4];
            for (uint32_t c = 0; c < 4; ++c) px[c] = input.u8(x, y, c);
            hslByte(px, packed, result);
            for (uint32_t c = 0; c < 4; ++c) out.u8(x, y, c) = result[c];
        }
    }
    return out;
}

RowImage referenceRgba32f(const HslParamsRgba32f& p, const RowImage& input) {
    RowImage out(input.shape());
    for (uint32_t y = 0; y < input.height(); ++y) {
        for (uint32_t x = 0; x < input.width(); ++x) {
            float px[4], result[4];
            for (uint32_t c = 0; c < 4; ++c) px[c] = input.f32(x, y, c);
            hslFloat(px, p, result);
            for (uint32_t c = 0; c < 4; ++c) out.f32(x, y, c) = result[c];
        }
    }
    return out;
}

// ---- Tests ---------------------------------------------------------------------------------------------

struct Size {
    uint32_t log2Width, log2Height;
};
constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 6}, {6, 5}};

TEST(HslAdjust, Rgba8OnAllPaths) {
    struct Shifts {
        uint32_t hb;
        int32_t sb, lb;
    };
    // The pairs at 127 and -127 move saturation and lightness by 254 in opposite directions, so
    // both clamps in hslByte are reached.
    constexpr Shifts kShifts[] = {{0, 0, 0}, {128, 0, 0}, {37, -127, 127}, {200, 127, -127}, {1, 55, -20}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Shifts& shift : kShifts) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message() << "hb " << shift.hb << " sb " << shift.sb << " lb " << shift.lb << ", "
                                            << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            const RowImage input = test::randomImage({PixelFormat::Rgba8, size.log2Width, size.log2Height}, seed++);
            // Value initialisation matters because the whole record is passed on as bytes and only
            // packedShifts is assigned.
            HslParamsRgba8 record{};
            record.packedShifts = packShifts(shift.hb, shift.sb, shift.lb);
            bench.expectSameOnAllPaths({.opCode = kOpHslAdjustRgba8,
                                        .kernel = hslAdjustRgba8,
                                        .output = input.shape(),
                                        .inputs = {input},
                                        .params = test::paramBytes(record)},
                                       referenceRgba8(record.packedShifts, input));
        }
    }
}

TEST(HslAdjust, Rgba32fOnAllPaths) {
    // Hue shifts count sixths of a turn: 3 is half a turn, -1.5 a quarter back and 6 a full turn.
    // The records mix both clamp settings.
    constexpr HslParamsRgba32f kRecords[] = {
        {0.0f, 0.0f, 0.0f, 0},   {3.0f, 0.0f, 0.0f, 0}, {-1.5f, 0.4f, -0.3f, 0},
        {2.25f, -1.0f, 1.0f, 1}, {6.0f, 0.7f, 0.1f, 1}, {-5.5f, 0.2f, -0.8f, 0},
    };
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (const HslParamsRgba32f& record : kRecords) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message() << "shifts " << record.hueShift << ", " << record.saturationShift << ", "
                                            << record.lightnessShift << " clamp " << record.clampOutput << ", "
                                            << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            const RowImage input = test::randomImage({PixelFormat::Rgba32f, size.log2Width, size.log2Height}, seed++);
            bench.expectSameOnAllPaths({.opCode = kOpHslAdjustRgba32f,
                                        .kernel = hslAdjustRgba32f,
                                        .output = input.shape(),
                                        .inputs = {input},
                                        .params = test::paramBytes(record)},
                                       referenceRgba32f(record, input));
        }
    }
}

// The task holds `record` and has run the kernel's set-up; the job makes tile calls on it.
template <typename Record>
void setUpTileCalls(KernelTask& task, KernelJob& job, const Record& record, KernelFn kernel) {
    // The record must be in place before the set-up call. Rgba8 callers pass the bare packed word,
    // which fills the first four bytes of the parameters.
    std::memcpy(task.parameters, &record, sizeof(record));
    job.task = &task;
    job.phase = PhaseSetup;
    kernel(&job);
    // Left at the tile phase, the job can be called again for further tiles without repeating the
    // set-up; a new record needs this function again. The tile pointers are not touched here, so
    // the caller sets them.
    job.phase = PhaseTile;
}

// Every RGB triple through direct tile calls, for shifts that reach both ends of each range: the
// 16-bit products of the conversion must hold for every colour, not only random ones.
TEST(HslAdjust, Rgba8EveryColour) {
    const uint32_t kPacked[] = {packShifts(0, 0, 0), packShifts(171, 127, -40), packShifts(90, -127, 127)};
    for (uint32_t packed : kPacked) {
        SCOPED_TRACE(testing::Message() << std::hex << "packed 0x" << packed);
        KernelTask task{};
        KernelJob job{};
        setUpTileCalls(task, job, packed, hslAdjustRgba8);
        alignas(16) uint8_t in[1024], out[1024];
        job.inputTiles[0] = in;
        job.outputTile = out;
        uint32_t mismatches = 0;
        // Each pass fills one tile of 256 colours, which makes 65536 kernel calls per shift set.
        // The mismatch limit is checked only between tiles, so a tile may count past 10.
        for (uint32_t first = 0; first < (1u << 24) && mismatches < 10; first += 256) {
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t rgb = first + i;
                in[i * 4 + 0] = uint8_t(rgb);
                in[i * 4 + 1] = uint8_t(rgb >> 8);
                in[i * 4 + 2] = uint8_t(rgb >> 16);
                // Multiplying by the odd number 7 gives each of the 256 pixels a different alpha,
                // which shows whether alpha is carried through unchanged.
                in[i * 4 + 3] = uint8_t(rgb * 7);
            }
            hslAdjustRgba8(&job);
            for (uint32_t i = 0; i < 256; ++i) {
                uint8_t want[4];
                hslByte(in + i * 4, packed, want);
                // The counter rises only when the pixels differ, and messages stop after the tenth
                // even if the rest of the tile is wrong.
                if (std::memcmp(want, out + i * 4, 4) != 0 && ++mismatches <= 10) {
                    ADD_FAILURE() << "colour (" << int(in[i * 4]) << ", " << int(in[i * 4 + 1]) << ", "
                                  << int(in[i * 4 + 2]) << ") gives (" << int(out[i * 4]) << ", " << int(out[i * 4 + 1])
                                  << ", " << int(out[i * 4 + 2]) << ", " << int(out[i * 4 + 3]) << "), want ("
                                  << int(want[0]) << ", " << int(want[1]) << ", " << int(want[2]) << ", "
                                  << int(want[3]) << ")";
                }
            }
        }
    }
}

// Every pair of saturation and lightness steps (-128..127 each, the hue step running through all
// 256 values with them) on a tile of the whole grey axis, one of the axis a step off grey (one
// channel, in turn, differs by one: ch = 1 at every lightness, up to L = 255 where D is 0) and one
// of random colours: the byte steps are applied with saturation in both directions, so a step
// whose doubling leaves the byte range, or a sign taken the wrong way, shows at the ends.
TEST(HslAdjust, Rgba8EveryStepOnGreysAndColours) {
    KernelTask task{};
    KernelJob job{};
    alignas(16) uint8_t tiles[3][1024], out[1024];
    for (uint32_t i = 0; i < 256; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            tiles[0][i * 4 + c] = uint8_t(i);
            tiles[1][i * 4 + c] = uint8_t(c == i % 3 ? i ^ 1 : i);
        }
        tiles[0][i * 4 + 3] = tiles[1][i * 4 + 3] = uint8_t(255 - i);
    }
    // Random bytes, one in four an end of the range or a neighbour of one (near-black and near-white
    // colours give D = 0 and the largest S).
    const uint8_t kEdges[] = {0, 1, 127, 128, 254, 255};
    uint32_t state = 12345;
    for (uint8_t& byte : tiles[2]) {
        state = state * 1664525u + 1013904223u;
        // The top two bits choose an edge value one time in four; other bits of the state supply
        // the index or the byte. The fixed start makes every run use the same tile.
        byte = (state >> 30) == 0 ? kEdges[(state >> 8) % 6] : uint8_t(state >> 16);
    }
    // One counter serves all pairs of steps, so ten mismatches end the whole test, not just the
    // current pair.
    uint32_t mismatches = 0;
    for (int32_t sb = -128; sb < 128 && mismatches < 10; ++sb) {
        for (int32_t lb = -128; lb < 128 && mismatches < 10; ++lb) {
            // 11 is odd, so for a fixed sb the 256 values of lb yield each hue byte exactly once.
            // Negative sums wrap in the cast and packShifts keeps their low byte.
            const uint32_t packed = packShifts(uint32_t(sb * 37 + lb * 11), sb, lb);
            // Reusing the task and job is fine only because the set-up runs again for each packed
            // value.
            setUpTileCalls(task, job, packed, hslAdjustRgba8);
            job.outputTile = out;
            for (const auto& tile : tiles) {
                job.inputTiles[0] = tile;
                hslAdjustRgba8(&job);
                for (uint32_t i = 0; i < 256; ++i) {
                    uint8_t want[4];
                    hslByte(tile + i * 4, packed, want);
                    if (std::memcmp(want, out + i * 4, 4) != 0 && ++mismatches <= 10) {
                        ADD_FAILURE() << "hb " << (packed & 255) << " sb " << sb << " lb " << lb << ": colour ("
                                      << int(tile[i * 4]) << ", " << int(tile[i * 4 + 1]) << ", "
                                      << int(tile[i * 4 + 2]) << ") gives (" << int(out[i * 4]) << ", "
                                      << int(out[i * 4 + 1]) << ", " << int(out[i * 4 + 2]) << ", "
                                      << int(out[i * 4 + 3]) << "), want (" << int(want[0]) << ", " << int(want[1])
                                      << ", " << int(want[2]) << ", " << int(want[3]) << ")";
                    }
                }
            }
        }
    }
}

// Tiles whose channels are drawn from the values that take the float conversion off its plain
// path (NaNs, infinities, zeros of both signs, denormals, negatives, values at and above 1, the
// largest floats) and from a wide range around [0, 1], through direct tile calls for hue shifts of
// both signs and beyond a turn, non-finite shifts and both clamp settings.
TEST(HslAdjust, Rgba32fSpecialValuesEveryShiftSignAndClamp) {
    // Held as bit patterns because NaN payloads cannot be written as float literals.
    const uint32_t kSpecial[] = {0x7FC00000, 0xFFC00000, 0x7FC00123, 0x7FA00000, 0x7F800000, 0xFF800000,
                                 0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0xBF000000,
                                 0xC0400000, 0x3F7FFFFF, 0x3F800000, 0x3F800001, 0x40000000, 0x7F7FFFFF,
                                 0xFF7FFFFF, 0x7149F2CA, 0x3EAAAAAB, 0x3F2AAAAB};
    const float kNaN = std::bit_cast<float>(0x7FC00000u), kInf = std::bit_cast<float>(0x7F800000u);
    // Hue shifts run well past a turn: 13.75 sixths is two turns and 1.75 sixths. The non-finite
    // records exercise the order of the clamps, where a NaN saturation or lightness sum becomes 0.
    const HslParamsRgba32f kRecords[] = {
        {0.0f, 0.0f, 0.0f, 0},    {0.0f, 0.0f, 0.0f, 1},     {-0.001f, 0.3f, -0.2f, 0}, {-0.001f, 0.3f, -0.2f, 1},
        {2.5f, -0.6f, 0.5f, 0},   {-2.5f, -0.6f, 0.5f, 1},   {-6.0f, 1.0f, -1.0f, 0},   {6.0f, -1.0f, 1.0f, 1},
        {13.75f, 2.0f, -2.0f, 0}, {-13.75f, -2.0f, 2.0f, 1}, {3.0e9f, 0.1f, 0.1f, 0},   {-3.0e9f, 0.1f, 0.1f, 1},
        {kNaN, kNaN, kNaN, 0},    {kNaN, 0.2f, -0.1f, 1},    {kInf, -kInf, kInf, 0},    {-kInf, kInf, -kInf, 1},
    };
    KernelBench bench;  // applies the engine's floating-point policy to the calls and the reference
    ASSERT_TRUE(bench.valid());
    // 1024 floats are one tile: 256 pixels of four channels.
    alignas(16) float in[1024], out[1024];
    uint32_t state = 777;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (const HslParamsRgba32f& record : kRecords) {
        SCOPED_TRACE(testing::Message() << "shifts " << record.hueShift << ", " << record.saturationShift << ", "
                                        << record.lightnessShift << " clamp " << record.clampOutput);
        KernelTask task{};
        KernelJob job{};
        setUpTileCalls(task, job, record, hslAdjustRgba32f);
        job.inputTiles[0] = reinterpret_cast<const uint8_t*>(in);
        job.outputTile = reinterpret_cast<uint8_t*>(out);
        uint32_t mismatches = 0;
        for (int t = 0; t < 8 && mismatches < 10; ++t) {
            for (float& v : in) {
                // Half of the samples special, the rest in [-2, 3).
                const uint32_t r = next();
                // Bit 8 decides between the two kinds and the bits above it pick the special
                // value. Otherwise the top 20 bits make a fraction in [0, 1), which is stretched
                // by 5 and moved down by 2.
                v = (r & 0x100) != 0 ? std::bit_cast<float>(kSpecial[(r >> 9) % std::size(kSpecial)])
                                     : float(r >> 12) * 0x1p-20f * 5.0f - 2.0f;
            }
            hslAdjustRgba32f(&job);
            for (uint32_t i = 0; i < 256; ++i) {
                float want[4];
                hslFloat(in + i * 4, record, want);
                // Comparing bytes makes NaN payloads and the sign of zero count; with == a
                // matching NaN would fail and -0 would pass for 0.
                if (std::memcmp(want, out + i * 4, 16) != 0 && ++mismatches <= 10) {
                    ADD_FAILURE() << "pixel " << i << " (" << in[i * 4] << ", " << in[i * 4 + 1] << ", "
                                  << in[i * 4 + 2] << ", " << in[i * 4 + 3] << ") gives (" << out[i * 4] << ", "
                                  << out[i * 4 + 1] << ", " << out[i * 4 + 2] << ", " << out[i * 4 + 3] << "), want ("
                                  << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
                }
            }
        }
    }
}

// One pixel over a 16 x 16 image; every output pixel must be `want`.
template <typename Sample>
void expectUniform(KernelBench& bench, uint32_t opCode, KernelFn kernel, const std::vector<uint8_t>& record,
                   const Sample (&px)[4], const Sample (&want)[4]) {
    // The sample type selects the format: one-byte samples mean Rgba8, anything else Rgba32f.
    const PixelFormat format = sizeof(Sample) == 1 ? PixelFormat::Rgba8 : PixelFormat::Rgba32f;
    RowImage input({format, 4, 4}), expected({format, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                // Decided at compile time, so the accessor for the other format is not
                // instantiated with this sample type.
                if constexpr (sizeof(Sample) == 1) {
                    input.u8(x, y, c) = px[c];
                    expected.u8(x, y, c) = want[c];
                } else {
                    input.f32(x, y, c) = px[c];
                    expected.f32(x, y, c) = want[c];
                }
            }
        }
    }
    bench.expectSameOnAllPaths(
        {.opCode = opCode, .kernel = kernel, .output = input.shape(), .inputs = {input}, .params = record}, expected);
}

TEST(HslAdjust, Rgba8LiteralCases) {
    struct Case {
        const char* name;
        uint32_t packed;
        uint8_t px[4], want[4];
    };
    // The byte arithmetic does not reach the ends of the range. Pure red has lightness 128, so m =
    // 127, x = 126, pb = 2 and w = 252: channels lie between 2 and 254. Grey 128 with 254 added to
    // its saturation gives the same bounds. White loses 2 x 127 from lightness 255 and ends at 1,
    // not 0.
    const Case kCases[] = {
        {"half a turn takes red to cyan", packShifts(128, 0, 0), {255, 0, 0, 255}, {2, 254, 254, 255}},
        {"a saturated gray turns red", packShifts(0, 127, 0), {128, 128, 128, 7}, {254, 2, 2, 7}},
        {"lightness 0 takes white to black", packShifts(0, 0, -127), {255, 255, 255, 90}, {1, 1, 1, 90}},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HslParamsRgba8 record{};
        record.packedShifts = c.packed;
        expectUniform(bench, kOpHslAdjustRgba8, hslAdjustRgba8, test::paramBytes(record), c.px, c.want);
    }
}

TEST(HslAdjust, Rgba32fLiteralCases) {
    struct Case {
        const char* name;
        HslParamsRgba32f record;
        float px[4], want[4];
    };
    // The uneven expected values come from the small constants in hslFloat. In the bright case (2,
    // 1, 0) is halved, its hue is about 0.4994 instead of 0.5, and doubling the green ramp gives
    // 0.99878 rather than 1. Red stays at exactly 2 because its ramp is clamped to 1 before
    // scaling.
    const Case kCases[] = {
        {"a saturated gray turns red", {0.0f, 1.0f, 0.0f, 0}, {0.5f, 0.5f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"half a turn takes red to cyan",
         {3.0f, 0.0f, 0.0f, 0},
         {1.0f, 0.0f, 0.0f, 1.0f},
         {0.0001220703125f, 0.9998779296875f, 0.9989017248153687f, 1.0f}},
        {"a colour above 1 keeps its brightness",
         {0.0f, 0.2f, 0.0f, 0},
         {2.0f, 1.0f, 0.0f, 1.0f},
         {2.0f, 0.998779296875f, 0.0f, 1.0f}},
        {"the clamp switch clamps alpha too",
         {0.0f, 0.0f, 0.0f, 1},
         {0.0f, 0.0f, 0.0f, 1.5f},
         {0.0f, 0.0f, 0.0f, 1.0f}},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        expectUniform(bench, kOpHslAdjustRgba32f, hslAdjustRgba32f, test::paramBytes(c.record), c.px, c.want);
    }
}

// A tile call without an input tile (its batch got no pixel memory) writes zero pixels.
TEST(HslAdjust, NullInputTileGivesZeroPixels) {
    const KernelFn kKernels[] = {hslAdjustRgba8, hslAdjustRgba32f};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "hslAdjustRgba8" : "hslAdjustRgba32f");
        KernelTask task{};
        // The float record is copied for both kernels. Its lightness shift would turn a black
        // pixel grey in the float kernel, so zeros there show that the missing tile is not simply
        // converted as black.
        const HslParamsRgba32f record{1.0f, 0.5f, 0.25f, 1};
        std::memcpy(task.parameters, &record, sizeof(record));
        // Room for the larger float tile plus 64 bytes, which keep the canary value unless a
        // kernel writes past its tile.
        alignas(16) uint8_t tile[4096 + 64];
        std::memset(tile, test::kCanaryByte, sizeof(tile));
        KernelJob job{};
        job.task = &task;
        // Set-up and tile work are requested in a single call here, unlike setUpTileCalls, and no
        // input tile is ever assigned.
        job.phase = PhaseSetup | PhaseTile;
        job.outputTile = tile;
        kKernels[k](&job);
        // 256 pixels of 4 bytes or of 16 bytes. For the byte kernel the canary check below
        // therefore starts at byte 1024.
        const uint32_t bytes = k == 0 ? 1024 : 4096;
        for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(tile[i], 0) << "byte " << i;
        for (uint32_t i = bytes; i < sizeof(tile); ++i) ASSERT_EQ(tile[i], test::kCanaryByte) << "byte " << i;
    }
}

}  // namespace
}  // namespace velnorath
