// How a per-pixel program's result words become pixels of its node image, one strip of 4 x 16
// pixels (64 pixels, the micro-tiled order of a tile's quarter) at a time. The float formats take
// the words as they are; the integer formats convert a gathered strip with vector conversions:
// every NaN to 0, then min(v, 1), max(v, 0), v * scale + 0.5 truncated toward zero.
#pragma once

#include <cstdint>

namespace velnorath {

inline constexpr uint32_t kStripPixels = 64;

// 64 pixels of four floats (R, G, B, A per pixel) into 256 Rgba8 bytes, channel order kept:
// trunc(v * 255 + 0.5).
void storeStripRgba8(const float* results, uint8_t* out);
// 64 floats into 64 15-bit L16 samples (128 bytes): trunc(v * 32767 + 0.5), 0 to 32767.
void storeStripL16(const float* results, uint8_t* out);

}  // namespace velnorath
