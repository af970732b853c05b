/*
 * Decodes one compressed block into sixteen pixels and rewrites endpoints so that a chosen palette
 * mode is hit. referenceBcBlock cuts a block into 8-byte halves, each read as a colour half or a
 * channel half: the endpoints build a palette and the pixel's index picks from it.
 * forceEndpointOrders goes through the same layout but changes the endpoint bytes alone, leaving
 * the indices. No state is kept between calls.
 */
#include "support/bc_reference.h"

#include <cstdlib>
#include <utility>

namespace velnorath::test {
namespace {

int roundedUpMean(int p, int q) { return (p + q + 1) >> 1; }

// The endpoint order selects the mode in all three formats that come here, so under Bc2 and Bc3
// too index 3 can yield alpha 0.
BcBlockPixels referenceColour(const uint8_t* half) {
    const uint16_t c0 = readU16(half), c1 = readU16(half + 2);
    const auto palette = derivedPalette(widen565(c0), widen565(c1), c0 <= c1);
    const uint32_t indices = readU32(half + 4);
    BcBlockPixels out;
    // Pixel k owns bits 2k and 2k + 1, as * binds tighter than >>: pixel 5 reads bits 10 and 11.
    for (int k = 0; k < 16; ++k) out[k] = palette[(indices >> 2 * k) & 3];
    return out;
}

std::array<uint8_t, 16> referenceChannel(const uint8_t* half) {
    const auto palette = referenceChannelPalette(half[0], half[1]);
    std::array<uint8_t, 16> out;
    for (int k = 0; k < 16; ++k) out[k] = uint8_t(palette[channelIndex(half, k)]);
    return out;
}

void forceColourOrder(uint8_t* half, EndpointOrder order) {
    uint16_t c0 = readU16(half), c1 = readU16(half + 2);
    if (order == EndpointOrder::Equal) c1 = c0;
    if (order == EndpointOrder::Greater || order == EndpointOrder::Less) {
        // Equal endpoints have no order to swap into, so the top bit is flipped first: 0x1234
        // twice becomes 0x9234 and 0x1234.
        if (c0 == c1) c0 = uint16_t(c0 ^ 0x8000);
        // Swaps when the present order is the opposite of the wanted one. This relies on the
        // endpoints being unequal by now.
        if ((order == EndpointOrder::Greater) == (c0 < c1)) std::swap(c0, c1);
    }
    half[0] = uint8_t(c0), half[1] = uint8_t(c0 >> 8), half[2] = uint8_t(c1), half[3] = uint8_t(c1 >> 8);
}

void forceChannelOrder(uint8_t* half, EndpointOrder order) {
    if (order == EndpointOrder::Equal) half[1] = half[0];
    if (order == EndpointOrder::Greater || order == EndpointOrder::Less) {
        // Same steps as for colours, on single bytes: 0x10 twice becomes 0x90 and 0x10, swapped
        // afterwards for Less.
        if (half[0] == half[1]) half[0] = uint8_t(half[0] ^ 0x80);
        if ((order == EndpointOrder::Greater) == (half[0] < half[1])) std::swap(half[0], half[1]);
    }
}

}  // namespace

uint32_t bcBlockBytes(PixelFormat format) { return format == PixelFormat::Bc1 || format == PixelFormat::Bc4 ? 8 : 16; }

BcPixel widen565(uint16_t c) {
    const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((b << 3) | (b >> 2)), 255};
}

// For d = 255 the chain gives 128, 64, 160, 80, then t = 168 and s = 87. Rounding up never lifts a
// mean above d, so s stays within 0..d and the palette between its endpoints.
int paletteStep(int d) {
    const int a1 = roundedUpMean(d, 0), a2 = roundedUpMean(a1, 0), a3 = roundedUpMean(d, a2);
    const int a4 = roundedUpMean(a3, 0);
    return d - roundedUpMean(d, a4);
}

std::array<BcPixel, 4> derivedPalette(const BcPixel& e0, const BcPixel& e1, bool threeColour) {
    std::array<BcPixel, 4> palette{e0, e1, BcPixel{}, BcPixel{}};
    // Alpha goes through the same arithmetic: two 255s have distance 0 and stay 255, while
    // three-colour entry 3 becomes transparent black.
    for (int c = 0; c < 4; ++c) {
        if (threeColour) {
            palette[2][c] = uint8_t(roundedUpMean(e0[c], e1[c]));
            palette[3][c] = 0;
        } else {
            const int s = paletteStep(std::abs(e0[c] - e1[c]));
            // Each derived entry moves s from its own endpoint toward the other: 255 and 0 give
            // 168 and 87.
            palette[2][c] = uint8_t(e0[c] + (e1[c] >= e0[c] ? s : -s));
            palette[3][c] = uint8_t(e1[c] + (e0[c] >= e1[c] ? s : -s));
        }
    }
    return palette;
}

// The six index bytes are joined first because an index can straddle two of them: k = 5 takes bits
// 15 to 17.
uint32_t channelIndex(const uint8_t* half, int k) {
    uint64_t field = 0;
    for (int i = 0; i < 6; ++i) field |= uint64_t(half[2 + i]) << 8 * i;
    return uint32_t(field >> 3 * k) & 7;
}

// Endpoints 255 and 0 give 219 at k = 2, since -255 / 7 truncates to -36. Equal endpoints take the
// five-step branch, so 0 and 255 are still present.
std::array<int, 8> referenceChannelPalette(int a0, int a1) {
    std::array<int, 8> v{a0, a1};
    for (int k = 2; k < 8; ++k) {
        if (a0 > a1) {
            v[k] = a0 + (a1 - a0) * (k - 1) / 7;  // C++ division truncates toward zero
        } else if (k < 6) {
            v[k] = a0 + (a1 - a0) * (k - 1) / 5;  // non-negative: floor
        } else {
            v[k] = k == 6 ? 0 : 255;
        }
    }
    return v;
}

BcBlockPixels referenceBcBlock(const uint8_t* block, PixelFormat format) {
    BcBlockPixels out;
    switch (format) {
        case PixelFormat::Bc1:
            return referenceColour(block);
        case PixelFormat::Bc2:
            out = referenceColour(block + 8);
            // Even pixels use the low nibble, and 17 spreads 0..15 over 0..255 (8 becomes 136).
            // Colour alpha is 0 or 255 here, so the AND acts as a mask that keeps transparent
            // pixels transparent.
            for (int k = 0; k < 16; ++k) out[k][3] &= uint8_t(((block[k / 2] >> 4 * (k & 1)) & 15) * 17);
            return out;
        case PixelFormat::Bc3: {
            out = referenceColour(block + 8);
            const auto alpha = referenceChannel(block);
            for (int k = 0; k < 16; ++k) out[k][3] &= alpha[k];
            return out;
        }
        case PixelFormat::Bc4: {
            const auto v = referenceChannel(block);
            for (int k = 0; k < 16; ++k) out[k] = {v[k], v[k], v[k], 255};
            return out;
        }
        default: {
            const auto a = referenceChannel(block), b = referenceChannel(block + 8);
            for (int k = 0; k < 16; ++k) out[k] = {a[k], b[k], 0, 255};
            return out;
        }
    }
}

void forceEndpointOrders(uint8_t* block, PixelFormat format, const std::function<EndpointOrder()>& next) {
    switch (format) {
        case PixelFormat::Bc1:
            forceColourOrder(block, next());
            break;
        case PixelFormat::Bc2:
            // The first eight bytes hold plain alpha nibbles without endpoints, so next() is asked
            // only once.
            forceColourOrder(block + 8, next());
            break;
        case PixelFormat::Bc3:
            forceChannelOrder(block, next());
            forceColourOrder(block + 8, next());
            break;
        case PixelFormat::Bc4:
            forceChannelOrder(block, next());
            break;
        default:
            forceChannelOrder(block, next());
            forceChannelOrder(block + 8, next());
            break;
    }
}

}  // namespace velnorath::test
