/*
 * Predicts two RGB565 endpoints per block from an image's pixels, then either stores how far a
 * reference stream's endpoints lie from them, or adds such stored differences back and fits new
 * indices. Control runs from the job entry points through task, image and tile down to the two
 * four-block steps, with the flags word handed on unchanged to choose direction, block size and
 * pixel layout. Both steps must get the same prediction from the same pixels, since the
 * corrections mean nothing against another base.
 */
#include "codecs/bc/bc_correction_encode.h"

#include <cassert>
#include <cstdint>

#include "codecs/bc/bc_block_decode.h"
#include "codecs/bc/bc_block_encode.h"
#include "codecs/bc/bc_blocks.h"
#include "codecs/bc/bc_correction_steps.h"
#include "image/image.h"

namespace velnorath {
namespace {

bool eightByteInput(uint32_t flags) { return hasAllFlags(flags, BlockKindBc1); }
bool sixteenByteOutput(uint32_t flags) { return hasAllFlags(flags, BlockKindBc2) || hasAllFlags(flags, BlockKindBc3); }

// The colour halves of four input blocks: the whole of 8-byte blocks, bytes 8-15 of 16-byte ones.
EightByteBlocks loadColourHalves(const uint8_t* blocks, uint32_t flags) {
    if (eightByteInput(flags)) return loadBlocks(blocks);
    // Transposing 64 bytes yields both halves at once; the alpha half is simply dropped.
    EightByteBlocks alpha, colour;
    loadBlockPairs(blocks, &alpha, &colour);
    return colour;
}

// Used only inside assert, so a build with NDEBUG has no caller left and would warn without the
// attribute.
[[maybe_unused]] bool isAligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

void checkStep(const uint8_t* blocks, const uint8_t* source, int32_t blockStride, int32_t rowStride, uint32_t flags) {
    assert(isAligned16(source) && blockStride % 16 == 0 && rowStride % 16 == 0);
    assert(eightByteInput(flags) || isAligned16(blocks));
    (void)blocks, (void)source, (void)blockStride, (void)rowStride, (void)flags;
}

}  // namespace

void makeCorrection4(const uint8_t* reference, const uint8_t* source, uint8_t* destination, int32_t blockStride,
                     int32_t rowStride, uint32_t flags) {
    checkStep(reference, source, blockStride, rowStride, flags);
    const EightByteBlocks colour = loadColourHalves(reference, flags);
    U8x16 low, high;
    chooseBoxEndpoints(source, blockStride, rowStride, &low, &high);
    // (c0 - p0, c1 - p1) per field, index offsets 0.
    const I16x8 corrections = subRgb565Fields(bitCast<I16x8>(colour.low), packEndpointPairs(high, low));
    // Fields wrap rather than borrow: reference blue 2 against predicted 5 stores (2 - 5) mod 32 =
    // 29, and encoding gets back (5 + 29) mod 32 = 2.
    const EightByteBlocks colourHalf{bitCast<I32x4>(corrections), I32x4::zero()};
    if (sixteenByteOutput(flags)) {
        storeBlockPairs({I32x4::allOnes(), I32x4::allOnes()}, colourHalf, destination);
    } else {
        storeBlocks(colourHalf, destination);
    }
}

void encodeCorrected4(const uint8_t* corrections, const uint8_t* source, uint8_t* output, int32_t blockStride,
                      int32_t rowStride, uint32_t flags) {
    checkStep(corrections, source, blockStride, rowStride, flags);
    const EightByteBlocks k = loadColourHalves(corrections, flags);
    U8x16 low, high;
    chooseBoxEndpoints(source, blockStride, rowStride, &low, &high);
    // c0 = p0 + k0, c1 = p1 + k1 per field; three colours where c0 <= c1, with maximum index 2.
    const I32x4 colours = bitCast<I32x4>(addRgb565Fields(packEndpointPairs(high, low), bitCast<I16x8>(k.low)));
    // Tested on the corrected words, because a correction can reverse the order the prediction
    // had.
    const I32x4 threeColour = threeColourMask(colours);
    alignas(16) int32_t maxIndex[4];
    store(select(threeColour, I32x4::broadcast(2), I32x4::broadcast(3)), maxIndex);
    U8x16 e0, e1;
    // The fit uses the corrected endpoints widened from 565, not the box colours, so indices suit
    // the colours actually stored.
    unpackEndpointPairs(bitCast<I16x8>(colours), &e0, &e1);
    alignas(16) uint8_t linear[64];
    // Yields positions along the line, not BC codes. A pixel halfway gives trunc(1 + 0.5) = 1 with
    // maximum 2, and trunc(1.5 + 0.5) = 2 with maximum 3.
    projectColourIndices(e0, e1, source, blockStride, rowStride, linear, maxIndex);
    I32x4 codes = mapRampPositionToColourIndex(packColourIndexBytes(linear), threeColour);
    if (eightByteInput(flags)) {
        alignas(16) uint32_t masks[4];
        store(threeColour, masks);
        // OR with 3 overrides whatever code the projection chose for a transparent pixel.
        codes = codes | transparentIndexWords(source, blockStride, rowStride, masks);
    }
    // Offsets go on last, to final codes rather than line positions, so they also act on the
    // transparent code 3.
    codes = add2BitFields(codes, k.high);
    const EightByteBlocks colourHalf{colours, codes};
    if (hasAllFlags(flags, BlockKindBc2)) {
        BlockRowPlanes p;
        loadBlockRow(source, blockStride, rowStride, &p);
        storeBlockPairs(encodeExplicitAlpha(p.plane[ChannelA]), colourHalf, output);
    } else if (hasAllFlags(flags, BlockKindBc3)) {
        U8x16 alpha[4];
        for (int32_t b = 0; b < 4; ++b) alpha[b] = gatherBlockAlpha(source, b * blockStride, rowStride);
        U8x16 blocks01, blocks23;
        // low and high are still the uncorrected prediction: corrections cover colour only, and
        // the prediction keeps minimum alpha in low and maximum in high.
        encodeAlphaHalves(low, high, alpha, &blocks01, &blocks23);
        storeBlockPairs(blocksFromPairs(bitCast<I32x4>(blocks01), bitCast<I32x4>(blocks23)), colourHalf, output);
    } else {
        storeBlocks(colourHalf, output);
    }
}

void runCorrectionTile(const uint8_t* blocks, const uint8_t* source, uint8_t* output, int32_t width, uint32_t flags) {
    assert(width >= 16 && width % 16 == 0);
    const bool rowOrder = (flags & BlockKindRowOrder) != 0;
    // In a tile, block column b starts at 256 b and block row r at 64 r, so block (2, 1) is at
    // byte 576. In plain rows the next block is 4 pixels of 4 bytes away, and the next block row 4
    // pixel rows of 4 W bytes.
    const int32_t blockStride = rowOrder ? 16 : 256;
    const int32_t rowStride = rowOrder ? 4 * width : 16;
    const uint64_t sourceStep = rowOrder ? 16 * uint64_t(width) : 64;
    const uint64_t pitch = uint64_t(width / 4) * blockStepBytes(flags);
    const bool apply = (flags & ApplyCorrectionFlag) != 0;
    for (uint64_t r = 0; r < 4; ++r) {
        if (apply) {
            encodeCorrected4(blocks + r * pitch, source + r * sourceStep, output + r * pitch, blockStride, rowStride,
                             flags);
        } else {
            makeCorrection4(blocks + r * pitch, source + r * sourceStep, output + r * pitch, blockStride, rowStride,
                            flags);
        }
    }
}

void runCorrectionImage(const uint8_t* blocks, const uint8_t* source, uint8_t* output, int32_t width, int32_t height,
                        uint32_t flags) {
    // Must precede the casts below, where a negative size would turn into a huge tile count.
    if (width <= 0 || height <= 0) return;
    assert(width % 16 == 0 && height % 16 == 0);
    // NOTE: whole tiles only, so that a size outside the contract never reaches past the last
    // block row or pixel row.
    const uint64_t tilesX = uint64_t(width) / 16, tilesY = uint64_t(height) / 16;
    const uint64_t block = blockStepBytes(flags);
    const uint64_t pitch = uint64_t(width / 4) * block;
    const uint64_t tileStep = (flags & BlockKindRowOrder) != 0 ? 64 : 1024;
    for (uint64_t ty = 0; ty < tilesY; ++ty) {
        for (uint64_t tx = 0; tx < tilesX; ++tx) {
            // For W = 64 with 8-byte blocks the pitch is 128, so tile (1, 1) starts at 32 + 512 =
            // 544. The source term 64 W per tile row fits both layouts: W/16 tiles of 1024 bytes,
            // or 16 pixel rows of 4 W.
            const uint64_t first = tx * 4 * block + ty * 4 * pitch;
            runCorrectionTile(blocks + first, source + tx * tileStep + ty * 64 * uint64_t(width), output + first, width,
                              flags);
        }
    }
}

void runCorrectionTask(const KernelTask* task, uint32_t flags) {
    const ImageBuffer* blocks = task->inputs[0];
    runCorrectionImage(blocks->data, task->inputs[1]->data, task->output->data, int32_t(imageWidth(blocks)),
                       int32_t(imageHeight(blocks)), flags);
}

void makeBc1Correction(KernelJob* job) { runCorrectionTask(job->task, BlockKindBc1); }
void encodeBc1Corrected(KernelJob* job) { runCorrectionTask(job->task, BlockKindBc1 | ApplyCorrectionFlag); }
// Differs from the BC3 form only in a kind bit that makeCorrection4 does not tell apart, as
// sixteenByteOutput accepts either.
void makeBc2Correction(KernelJob* job) { runCorrectionTask(job->task, BlockKindBc2); }
void encodeBc2Corrected(KernelJob* job) { runCorrectionTask(job->task, BlockKindBc2 | ApplyCorrectionFlag); }
void makeBc3Correction(KernelJob* job) { runCorrectionTask(job->task, BlockKindBc3); }
void encodeBc3Corrected(KernelJob* job) { runCorrectionTask(job->task, BlockKindBc3 | ApplyCorrectionFlag); }

}  // namespace velnorath
