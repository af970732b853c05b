// Parameter record of the splat family (0x0c): one block of placed pattern instances stamped into
// one band of 16 columns of a pattern-scatter node's float image. splatBand fills it on its stack
// and runs the task synchronously; the task has no input images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// One placed pattern, as the instance writer files it in an instance block; read-only for the
// kernels. For the pixel in column x and row y of the box, u = a3 + a0 (x - x0) + a1 (y - y0) and
// v = b3 + b0 (x - x0) + b1 (y - y0), the pattern filling -1 <= u, v <= 1. The writer clamps the box
// to the image and rounds it outwards to groups of four: x0 and y0 are multiples of 4, and so are
// x1 + 1 and y1 + 1; a box may come out empty (x1 < x0 or y1 < y0).
struct PatternInstance {
    float colour[4];  // R, G, B, A; gray kernels read only colour[3], as the intensity factor
    int32_t x0;       // first column of the pixel box
    int32_t y0;       // first row
    int32_t x1;       // last column, inclusive
    int32_t y1;       // last row, inclusive
    float a0;         // change of u per column
    float a1;         // change of u per row
    float a2;         // not read by the kernels; the writer stores 0
    float a3;         // u at the centre of pixel (x0, y0)
    float b0;         // change of v per column
    float b1;         // change of v per row
    float b2;         // shape parameter p of shape patterns
    float b3;         // v at the centre of pixel (x0, y0)
};
static_assert(sizeof(PatternInstance) == 64);
static_assert(offsetof(PatternInstance, x0) == 16);
static_assert(offsetof(PatternInstance, a0) == 32);
static_assert(offsetof(PatternInstance, b0) == 48);
static_assert(offsetof(PatternInstance, b2) == 56);

// Group first codes, + the scatter image's variant; only the L32f and Rgba32f entries do work.
inline constexpr uint16_t kOpSplatShapesAdd = 0x0c00;        // shapes, blend bit 0: add
inline constexpr uint16_t kOpSplatShapesMaxOrOver = 0x0c04;  // shapes, blend bit 1: gray max,
                                                             // colour over
inline constexpr uint16_t kOpSplatImagesPoint = 0x0c08;      // images, point sampled at level 0
inline constexpr uint16_t kOpSplatImagesFiltered = 0x0c0c;   // images, bilinear, at the level the
                                                             // footprint picks (level 0 with no
                                                             // mip levels)

// Bits of SplatParams::compositeWord, which splatBand makes as (image splat mode & 3) ^ 2.
inline constexpr uint32_t kSplatCompositeMaxOrOver = 0x1;       // L32f max, Rgba32f colour over
                                                                // (clear: add)
inline constexpr uint32_t kSplatCompositeStraightColour = 0x2;  // Rgba32f: multiply the sample's
                                                                // colour by its own alpha

// The most reduced levels a source chain holds after its entry 0; a larger mipLevelCount counts as
// this many.
inline constexpr uint32_t kSplatMaxSourceLevels = 15;

// A record's columns as the band search reads them: x0 in the low 16 bits, x1 in the high 16.
inline uint32_t recordColumnSpan(int32_t x0, int32_t x1) { return uint32_t(x0 & 0xFFFF) | uint32_t(x1) << 16; }

// At the start of every family 0x0c task. The shape kernels read the first five fields and
// columnSpans; the image kernels read mipLevelCount in place of shape, and every other field.
struct SplatParams {
    const PatternInstance* begin;  // first instance of the block
    const PatternInstance* end;    // one past the last instance
    int32_t bandFirst;             // first column of the band: band index x 16
    int32_t bandEnd;               // bandFirst + 16, exclusive
    union {
        uint32_t shape;          // shape splats: the block's PatternShape
        uint32_t mipLevelCount;  // image splats: levels in sourceChain after entry 0 (0: level 0)
    };
    uint32_t compositeWord;           // image splats: kSplatComposite bits
    ImageBuffer* const* sourceChain;  // image splats: entry 0 the source in the scatter image's
                                      // format, then its reduced levels
    // Null, or recordColumnSpan of every record from begin on, 16-byte aligned and readable up to
    // the next multiple of four records: the kernels then find the band's records in it and read
    // only those. Every record must have x0 >= 0 and x1 < 32768.
    const uint32_t* columnSpans;
};
static_assert(sizeof(SplatParams) == 48);
static_assert(offsetof(SplatParams, begin) == 0);
static_assert(offsetof(SplatParams, end) == 8);
static_assert(offsetof(SplatParams, bandFirst) == 16);
static_assert(offsetof(SplatParams, bandEnd) == 20);
static_assert(offsetof(SplatParams, shape) == 24);
static_assert(offsetof(SplatParams, mipLevelCount) == 24);
static_assert(offsetof(SplatParams, compositeWord) == 28);
static_assert(offsetof(SplatParams, sourceChain) == 32);
static_assert(offsetof(SplatParams, columnSpans) == 40);
static_assert(sizeof(SplatParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
