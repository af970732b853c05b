#include "kernels/resample/tile_transpose.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {
namespace {

// Inside a tile, pixel (x, y) lies at 64 (x >> 2) + 4 y + (x & 3): four strips of 4 x 16 pixels.
// The 4 x 4 block at strip j, rows 4k..4k+3 starts at pixel 64 j + 16 k and is 16 consecutive
// pixels, one block row of 4 pixels after the other.
constexpr uint32_t blockPixel(uint32_t strip, uint32_t block) { return 64 * strip + 16 * block; }

// One 4 x 4 block of 2-byte pixels: two vectors of two rows each.
//   lo = (r0 r2 interleaved), hi = (r1 r3 interleaved); rows 0-1 = low(lo, hi), rows 2-3 = high(lo, hi)
void transposeBlockL16(uint8_t* out, const uint8_t* in) {
    const I16x8 p = I16x8::loadAt(in, 0);   // rows 0-1
    const I16x8 q = I16x8::loadAt(in, 16);  // rows 2-3
    const I16x8 lo = interleaveLow(p, q);
    const I16x8 hi = interleaveHigh(p, q);
    storeAt(interleaveLow(lo, hi), out, 0);
    storeAt(interleaveHigh(lo, hi), out, 16);
}

// 32-bit lanes as floats: interleaves, then joins of the halves.
void transposeBlockL32f(uint8_t* out, const uint8_t* in) {
    const F32x4 r0 = F32x4::load(in);
    const F32x4 r1 = F32x4::load(in + 16);
    const F32x4 r2 = F32x4::load(in + 32);
    const F32x4 r3 = F32x4::load(in + 48);
    const F32x4 t0 = interleaveLow(r0, r1);
    const F32x4 t1 = interleaveLow(r2, r3);
    const F32x4 t2 = interleaveHigh(r0, r1);
    const F32x4 t3 = interleaveHigh(r2, r3);
    store(lowHalves(t0, t1), out);
    store(highHalves(t0, t1), out + 16);
    store(lowHalves(t2, t3), out + 32);
    store(highHalves(t2, t3), out + 48);
}

// 32-bit pixels as integers: two levels of 32-bit interleaves.
void transposeBlockRgba8(uint8_t* out, const uint8_t* in) {
    const I32x4 r0 = I32x4::loadAt(in, 0);
    const I32x4 r1 = I32x4::loadAt(in, 16);
    const I32x4 r2 = I32x4::loadAt(in, 32);
    const I32x4 r3 = I32x4::loadAt(in, 48);
    const I32x4 t0 = interleaveLow(r0, r2);
    const I32x4 t1 = interleaveLow(r1, r3);
    const I32x4 t2 = interleaveHigh(r0, r2);
    const I32x4 t3 = interleaveHigh(r1, r3);
    storeAt(interleaveLow(t0, t1), out, 0);
    storeAt(interleaveHigh(t0, t1), out, 16);
    storeAt(interleaveLow(t2, t3), out, 32);
    storeAt(interleaveHigh(t2, t3), out, 48);
}

// 16-byte pixels: each moved whole to its mirrored place, out row b, column a = in row a, column b.
void transposeBlockRgba32f(uint8_t* out, const uint8_t* in) {
    for (uint32_t a = 0; a < 4; ++a) {
        for (uint32_t b = 0; b < 4; ++b) {
            storeAt(U8x16::loadAt(in, int32_t(16 * (4 * a + b))), out, int32_t(16 * (4 * b + a)));
        }
    }
}

// out(4j + a, 4k + b) = in(4k + b, 4j + a): output strip j, block k from input strip k, block j.
template <uint32_t kPixelBytes, void (*kTransposeBlock)(uint8_t*, const uint8_t*)>
void transposePixels(uint8_t* out, const uint8_t* in) {
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t k = 0; k < 4; ++k) {
            kTransposeBlock(out + blockPixel(j, k) * kPixelBytes, in + blockPixel(k, j) * kPixelBytes);
        }
    }
}

template <uint32_t kPixelBytes, void (*kTransposeBlock)(uint8_t*, const uint8_t*)>
void transposeTile(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    constexpr uint64_t kTileBytes = 256 * kPixelBytes;
    const KernelTask* task = job->task;
    const ImageBuffer* output = task->output;
    const ImageBuffer* input = task->inputs[0];
    // Output W x H from input H x W: the input is tilesDown tiles wide. Its own sizes are not read.
    const uint64_t tilesAcross = uint64_t(imageWidth(output)) >> 4;
    const uint64_t tilesDown = uint64_t(imageHeight(output)) >> 4;
    uint8_t* out = output->data + (job->tileY * tilesAcross + job->tileX) * kTileBytes;
    if (input->data == nullptr) {
        std::memset(out, 0, kTileBytes);
        return;
    }
    const uint8_t* in = input->data + (uint64_t(job->tileX) * tilesDown + job->tileY) * kTileBytes;
    transposePixels<kPixelBytes, kTransposeBlock>(out, in);
}

}  // namespace

void transposeTileL16(KernelJob* job) { transposeTile<2, transposeBlockL16>(job); }
void transposeTileL32f(KernelJob* job) { transposeTile<4, transposeBlockL32f>(job); }
void transposeTileRgba8(KernelJob* job) { transposeTile<4, transposeBlockRgba8>(job); }
void transposeTileRgba32f(KernelJob* job) { transposeTile<16, transposeBlockRgba32f>(job); }

void transposeTilePixelsL16(uint8_t* out, const uint8_t* in) { transposePixels<2, transposeBlockL16>(out, in); }
void transposeTilePixelsRgba8(uint8_t* out, const uint8_t* in) { transposePixels<4, transposeBlockRgba8>(out, in); }
void transposeTilePixelsRgba32f(uint8_t* out, const uint8_t* in) {
    transposePixels<16, transposeBlockRgba32f>(out, in);
}

}  // namespace velnorath
