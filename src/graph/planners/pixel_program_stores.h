// How a per-pixel program's result words become pixels of its node image, one strip of 4 x 16
// pixels (64 pixels, the micro-tiled order of a tile's quarter) at a time. The float formats take
// the words as they are; the integer formats convert a gathered strip with vector conversions:
// every NaN to 0 and v clamped to [0, 1], then v * scale + 0.5 truncated toward zero.
#pragma once

#include <cstdint>

#include "image/simd.h"

namespace velnorath {

inline constexpr uint32_t kStripPixels = 64;

// The four result words of the last call as a vector, word 0 in lane 0.
// NOTE: the code stores its results word by word, and a load wider than one word just stored
// cannot be forwarded from those stores: it waits for them to reach the cache. Each word is loaded
// on its own, and the empty asm keeps the compiler from merging the four loads into one.
inline F32x4 loadResultWord(const uint32_t* results, uint32_t k) {
    F32x4 w(_mm_load_ss(reinterpret_cast<const float*>(results + k)));
    __asm__("" : "+x"(w.v));
    return w;
}
inline F32x4 loadResultWords4(const uint32_t* results) {
    const F32x4 low = interleaveLow(loadResultWord(results, 0), loadResultWord(results, 1));
    const F32x4 high = interleaveLow(loadResultWord(results, 2), loadResultWord(results, 3));
    return lowHalves(low, high);
}

// 64 pixels of four floats (R, G, B, A per pixel) into 256 Rgba8 bytes, channel order kept:
// trunc(v * 255 + 0.5).
void storeStripRgba8(const float* results, uint8_t* out);
// 64 floats into 64 15-bit L16 samples (128 bytes): trunc(v * 32767 + 0.5), 0 to 32767.
void storeStripL16(const float* results, uint8_t* out);

}  // namespace velnorath
