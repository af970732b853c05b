// A plain reference of the block-compressed formats for the tests, from the formats' rules one
// block at a time, and seeded blocks with every endpoint order forced in turn.
//
//   const BcBlockPixels want = referenceBcBlock(block, PixelFormat::Bc3);  // pixel k = 4 j + x
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "image/image.h"

namespace velnorath::test {

using BcPixel = std::array<uint8_t, 4>;         // R, G, B, A
using BcBlockPixels = std::array<BcPixel, 16>;  // pixel k = 4 j + x (row j, column x)

// 8 for BC1 and BC4, 16 for the others.
uint32_t bcBlockBytes(PixelFormat format);

inline uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A 5:6:5 endpoint widened to 8 bits a channel by replicating its top bits; alpha 255.
BcPixel widen565(uint16_t c);
// The step s = d - t of the four-colour palette, t by the chain of rounded-up averages.
int paletteStep(int d);
// colour0..colour3 of endpoint colours e0, e1, in four- or three-colour mode.
std::array<BcPixel, 4> derivedPalette(const BcPixel& e0, const BcPixel& e1, bool threeColour);
// The 3-bit index of pixel k of a channel half.
uint32_t channelIndex(const uint8_t* half, int k);
// The eight values of a channel half's endpoints: seven steps rounded toward a0 when a0 > a1,
// else five floored steps with 0 and 255.
std::array<int, 8> referenceChannelPalette(int a0, int a1);

// The sixteen pixels of one block of a BC format, as the engine's Rgba8 holds them.
BcBlockPixels referenceBcBlock(const uint8_t* block, PixelFormat format);

// The order of a half's endpoints: c0 > c1 (a0 > a1), equal, c0 < c1, or left as it is.
enum class EndpointOrder : uint8_t { Greater, Equal, Less, AsIs };
// Rewrites the endpoints of every half of the block (its colour half, its channel halves) into
// the order next() gives for that half, asked in the block's byte order.
void forceEndpointOrders(uint8_t* block, PixelFormat format, const std::function<EndpointOrder()>& next);

}  // namespace velnorath::test
