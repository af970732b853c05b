/*
 * Checks the vector routines for RGB565 packing, weighted colour comparison, per-field arithmetic
 * and bit counting against plain scalar versions. A U8x16 carries four RGBA pixels and an I16x8
 * carries eight packed values, so results are stored back to arrays and compared lane by lane.
 * Packing is checked for all 65536 values; the other tests pair hand-worked cases with random
 * input. The generators have fixed seeds, so a failing iteration can be reproduced from the index
 * in its message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/packed_color.h"

namespace velnorath {
namespace {

// Four bytes without padding, in the order the vector code expects in memory. The copies between
// Rgba arrays and 16-byte vectors, and the memcmp of whole pixels, rely on this layout.
struct Rgba {
    uint8_t r, g, b, a;
};

// Reads 16 bytes, so p must point at four pixels; the bound in the parameter is not enforced by
// the language.
U8x16 pixelsOf(const Rgba p[4]) {
    uint8_t bytes[16];
    std::memcpy(bytes, p, 16);
    return U8x16::load(bytes);
}
// Drops the low bits without rounding. {132, 130, 132} gives fields 16, 32 and 16, which is 0x8000
// | 0x0400 | 0x0010 = 0x8410.
uint16_t referencePack(Rgba c) { return uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)); }
// Repeats the top bits of a field in the low bits it lacks, so that 0 maps to 0 and the field's
// maximum to 255. A 5-bit 16 becomes 128 | 4 = 132, a 6-bit 32 becomes 128 | 2 = 130.
Rgba referenceUnpack(uint16_t v) {
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((b << 3) | (b >> 2)), 255};
}
// A weighted dot product of a - p and b - p with alpha left out. It is negative when the two
// differences point opposite ways, and with a equal to b it is the weighted squared distance,
// which the tests use as the reference for that too. The largest magnitude is 8321 x 65025 =
// 541073025, which fits in int32_t.
int32_t referenceProjection(Rgba p, Rgba a, Rgba b) {
    return 128 * (a.r - p.r) * (b.r - p.r) + 8192 * (a.g - p.g) * (b.g - p.g) + (a.b - p.b) * (b.b - p.b);
}

// Random pixels with the channel extremes mixed in.
Rgba randomPixel(std::mt19937& rng) {
    auto channel = [&] {
        uint32_t v = rng();
        // Bits 8 and 9 are both clear one time in four; bit 10 then picks 255 or 0. The remaining
        // draws use the low byte, which those bits do not influence.
        return uint8_t((v & 0x300) == 0 ? ((v & 0x400) ? 255 : 0) : v & 0xFF);
    };
    return {channel(), channel(), channel(), channel()};
}

TEST(PackedColor, Popcount) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {0xFFFFFFFF, 32}, {0x80000000, 1}, {3, 2}, {0x55555555, 16}};
    for (auto [s, n] : cases) EXPECT_EQ(popcount32(s), n) << s;
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        uint32_t s = rng();
        // Combining two draws leaves about 8 set bits of 32 instead of about 16.
        s &= i % 3 == 0 ? rng() : ~0u;  // sparse masks as well
        ASSERT_EQ(popcount32(s), uint32_t(__builtin_popcount(s))) << s;
    }
    for (uint32_t bit = 0; bit < 32; ++bit) EXPECT_EQ(popcount32(1u << bit), 1u);
}

// Every 16-bit value: unpacking gives the bit-replicated channels with alpha 255, and packing that
// gives the value back; both the eight-value and the four-value pack forms.
TEST(PackedColor, RoundTripOfEveryValue) {
    for (uint32_t base = 0; base < 65536; base += 8) {
        int16_t values[8];
        // Values from 0x8000 up become negative here but keep their bits, so an unpack that let
        // the sign spread into the red field would fail.
        for (int k = 0; k < 8; ++k) values[k] = int16_t(base + k);
        U8x16 out[2];
        unpackRgb565(I16x8::load(values), out);
        Rgba pixels[8];
        store(out[0], pixels);
        store(out[1], pixels + 4);
        for (int k = 0; k < 8; ++k) {
            Rgba want = referenceUnpack(uint16_t(base + k));
            ASSERT_EQ(std::memcmp(&pixels[k], &want, 4), 0) << base + k;
        }
        // Replication only fills bits that packing discards, so the original values must come back
        // exactly.
        I16x8 packed = packRgb565(out[0], out[1]);
        ASSERT_TRUE(allLanesEqual(packed, I16x8::load(values))) << base;
        uint32_t four[4];
        store(packRgb565(out[1]), four);
        // The one-vector form yields 32-bit lanes. Comparing them whole also requires the upper 16
        // bits to be zero: 0xFFFF must not arrive as 0xFFFFFFFF.
        for (int k = 0; k < 4; ++k) ASSERT_EQ(four[k], base + 4 + k);
    }
}

TEST(PackedColor, PackTruncatesAndIgnoresAlpha) {
    struct Case {
        Rgba c;
        uint16_t v;
    };
    const Case cases[] = {{{255, 255, 255, 0}, 0xFFFF}, {{248, 252, 248, 255}, 0xFFFF}, {{7, 3, 7, 255}, 0},
                          {{255, 0, 0, 17}, 0xF800},    {{0, 255, 0, 0}, 0x07E0},       {{0, 0, 255, 255}, 0x001F},
                          {{132, 130, 132, 1}, 0x8410}};
    for (const Case& c : cases) {
        Rgba four[4] = {c.c, c.c, c.c, c.c};
        uint32_t lanes[4];
        store(packRgb565(pixelsOf(four)), lanes);
        EXPECT_EQ(lanes[0], c.v);
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        Rgba p[8];
        for (Rgba& c : p) c = randomPixel(rng);
        uint16_t got[8];
        store(packRgb565(pixelsOf(p), pixelsOf(p + 4)), got);
        for (int k = 0; k < 8; ++k) ASSERT_EQ(got[k], referencePack(p[k]));
        // Pack then unpack keeps the top bits of each channel, repeated, and sets alpha.
        U8x16 out[2];
        unpackRgb565(I16x8::load(got), out);
        Rgba back[4];
        store(out[0], back);
        for (int k = 0; k < 4; ++k) {
            // A red of 200 is field 25, which unpacks to 200 | 6 = 206; a green of 200 keeps six
            // bits and gives 200 | 3 = 203.
            ASSERT_EQ(back[k].r, (p[k].r & 0xF8) | (p[k].r >> 5));
            ASSERT_EQ(back[k].g, (p[k].g & 0xFC) | (p[k].g >> 6));
            ASSERT_EQ(back[k].b, (p[k].b & 0xF8) | (p[k].b >> 5));
            ASSERT_EQ(back[k].a, 255);
        }
    }
}

TEST(PackedColor, WeightedDistanceAndProjection) {
    struct Case {
        Rgba p, a, b;
        int32_t projection;
    };
    // The first row has p between a and b on red: 128 x (0 - 100) x (200 - 100) = -1280000.
    // Differing alphas in the rows that follow must not change the result.
    const Case cases[] = {
        {{100, 0, 0, 0}, {0, 0, 0, 0}, {200, 0, 0, 0}, -1280000},
        {{10, 20, 30, 0}, {10, 20, 30, 9}, {90, 0, 255, 0}, 0},   // a equal to p
        {{10, 20, 30, 0}, {255, 0, 0, 0}, {10, 20, 30, 200}, 0},  // b equal to p
        {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 255, 255, 255}, 541073025},
        {{255, 255, 255, 0}, {0, 0, 0, 0}, {0, 255, 0, 0}, 128 * 65025 + 65025},
        {{0, 255, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, 8192 * 65025},
        {{1, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}, -128},
    };
    for (const Case& c : cases) {
        Rgba p[4] = {c.p, c.p, c.p, c.p}, a[4] = {c.a, c.a, c.a, c.a}, b[4] = {c.b, c.b, c.b, c.b};
        int32_t lanes[4];
        store(weightedColourProjection(pixelsOf(p), pixelsOf(a), pixelsOf(b)), lanes);
        EXPECT_EQ(lanes[3], c.projection);
    }
    // The single-channel rows expose one weight at a time. Both argument orders are tried below
    // because the distance must be symmetric.
    const std::pair<Rgba, int32_t> distances[] = {{{1, 0, 0, 0}, 128},
                                                  {{0, 1, 0, 0}, 8192},
                                                  {{0, 0, 1, 0}, 1},
                                                  {{0, 0, 0, 255}, 0},
                                                  {{255, 255, 255, 255}, 541073025}};
    for (auto [d, want] : distances) {
        Rgba zero[4] = {}, other[4] = {d, d, d, d};
        int32_t lanes[4];
        store(weightedColourDistance(pixelsOf(zero), pixelsOf(other)), lanes);
        EXPECT_EQ(lanes[1], want);
        store(weightedColourDistance(pixelsOf(other), pixelsOf(zero)), lanes);
        EXPECT_EQ(lanes[2], want);
    }

    std::mt19937 rng(13);
    for (int i = 0; i < 50000; ++i) {
        Rgba p[4], a[4], b[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = randomPixel(rng);
            a[k] = randomPixel(rng);
            // Every fifth round makes a and b equal, where the projection turns into the squared
            // distance.
            b[k] = i % 5 == 0 ? a[k] : randomPixel(rng);
        }
        int32_t projection[4], distance[4], self[4];
        store(weightedColourProjection(pixelsOf(p), pixelsOf(a), pixelsOf(b)), projection);
        store(weightedColourDistance(pixelsOf(p), pixelsOf(b)), distance);
        store(weightedColourProjection(pixelsOf(p), pixelsOf(b), pixelsOf(b)), self);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(projection[k], referenceProjection(p[k], a[k], b[k])) << i;
            ASSERT_EQ(distance[k], referenceProjection(p[k], b[k], b[k])) << i;
            ASSERT_EQ(self[k], distance[k]);
        }
    }
}

TEST(PackedColor, FieldArithmeticWrapsPerField) {
    struct Case {
        uint16_t a, b, sum, difference;
    };
    // Carries and borrows must stay inside their field. 0x001F + 0x0001 wraps blue from 31 to 0
    // without touching green, and 0x0000 - 0x0020 wraps green to 63, giving 0x07E0, without
    // borrowing from red.
    const Case cases[] = {{0xF800, 0x0800, 0x0000, 0xF000}, {0x001F, 0x0001, 0x0000, 0x001E},
                          {0x0000, 0x0001, 0x0001, 0x001F}, {0x0000, 0x0020, 0x0020, 0x07E0},
                          {0x8410, 0xFFFF, 0x7BEF, 0x8C31}, {0xFFFF, 0xFFFF, 0xF7DE, 0x0000}};
    for (const Case& c : cases) {
        uint16_t sum[8], difference[8];
        store(addRgb565Fields(I16x8::broadcast(c.a), I16x8::broadcast(c.b)), sum);
        store(subRgb565Fields(I16x8::broadcast(c.a), I16x8::broadcast(c.b)), difference);
        EXPECT_EQ(sum[5], c.sum) << std::hex << c.a << " + " << c.b;
        EXPECT_EQ(difference[5], c.difference) << std::hex << c.a << " - " << c.b;
    }
    std::mt19937 rng(17);
    for (int i = 0; i < 20000; ++i) {
        uint16_t a[8], b[8], sum[8], difference[8];
        for (int k = 0; k < 8; ++k) {
            a[k] = uint16_t(rng());
            b[k] = uint16_t(rng());
        }
        store(addRgb565Fields(I16x8::load(a), I16x8::load(b)), sum);
        store(subRgb565Fields(I16x8::load(a), I16x8::load(b)), difference);
        for (int k = 0; k < 8; ++k) {
            uint32_t r = ((a[k] >> 11) + (b[k] >> 11)) & 31, g = (((a[k] >> 5) & 63) + ((b[k] >> 5) & 63)) & 63,
                     bl = ((a[k] & 31) + (b[k] & 31)) & 31;
            ASSERT_EQ(sum[k], (r << 11) | (g << 5) | bl);
            // The operands promote to int, so a difference can be negative; the mask reduces it
            // modulo the field size, as in 0 - 1 = -1, and -1 & 31 = 31.
            r = ((a[k] >> 11) - (b[k] >> 11)) & 31;
            g = (((a[k] >> 5) & 63) - ((b[k] >> 5) & 63)) & 63;
            bl = ((a[k] & 31) - (b[k] & 31)) & 31;
            ASSERT_EQ(difference[k], (r << 11) | (g << 5) | bl);
        }
    }
}

}  // namespace
}  // namespace velnorath
