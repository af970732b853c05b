// The correction encoder of BC1, BC2 and BC3: a second encoder that works with a CorrectionStream.
// The make direction predicts a pair of RGB565 endpoints for every block from the image's pixels
// and stores the field-wise difference between a reference stream's endpoints and the prediction;
// the encode direction predicts them the same way, adds the stored corrections, fits the colour
// indices anew by projection onto the endpoint line, adds the stored index offsets and writes a
// complete stream (with the alpha halves of BC2 and BC3 computed from the image). Making and then
// encoding with the same image reproduces the reference endpoints bit for bit. No op code names
// these routines and nothing in the render path calls them.
//
// CorrectionStream: a block stream of the size and layout of its format's stream whose colour
// halves (all of a BC1 block, bytes 8-15 of a 16-byte block) hold u16 subtractFields565(reference
// colour0, predicted colour0), the same for colour1, and a u32 of sixteen 2-bit index offsets in
// the index-word layout (0 from the make direction). The make direction writes eight 0xFF bytes as
// the alpha half of a 16-byte block; the encode direction never reads it, so one correction stream
// serves BC2 and BC3 alike.
//
// The flags word: both bits of 0x4000 | 0x0100 (BlockKindBc1) mean 8-byte blocks in the block
// input (and, encoding, the BC1 transparency rule), otherwise 16-byte blocks whose colour half is
// read; both bits of 0x8000 | 0x0200 (BlockKindBc2) give BC2 output blocks, else both bits of
// 0x8000 | 0x0400 (BlockKindBc3) BC3 output blocks, else 8-byte colour blocks. The tile and image
// forms also read 0x8000 (16-byte blocks in their addressing), BlockKindRowOrder (an image in
// plain rows) and ApplyCorrectionFlag (encode; clear: make).
//
// Nothing is checked in release builds: the image data and the block input of 16-byte blocks must
// be 16-byte aligned, strides multiples of 16, W and H multiples of 16, and the buffers must hold
// every block and pixel addressed.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Four correction blocks from four reference blocks (32 or 64 bytes at reference) and the pixels of
// the same four blocks, written as 32 or 64 consecutive bytes at destination. The reference is read
// before anything is written, so destination may be reference.
void makeCorrection4(const uint8_t* reference, const uint8_t* source, uint8_t* destination, int32_t blockStride,
                     int32_t rowStride, uint32_t flags);

// Four encoded blocks from four correction blocks and the pixels of the same four blocks: 32 bytes
// for the BC1 word, 64 for BC2 and BC3. The corrections are read first, so output may be corrections.
void encodeCorrected4(const uint8_t* corrections, const uint8_t* source, uint8_t* output, int32_t blockStride,
                      int32_t rowStride, uint32_t flags);

// One 16x16 tile of an image W pixels wide: blocks and output point at the tile's first block in
// their streams (block rows (W/4) B apart), source at its first pixel (tiled: the first of its 1024
// bytes). Makes or encodes by ApplyCorrectionFlag.
void runCorrectionTile(const uint8_t* blocks, const uint8_t* source, uint8_t* output, int32_t width, uint32_t flags);

// Every tile of a W x H image, band by band, left to right; a width or height of 0 or less
// processes nothing. Each four-block step reads its input blocks before it writes its output
// blocks, so output may be blocks.
void runCorrectionImage(const uint8_t* blocks, const uint8_t* source, uint8_t* output, int32_t width, int32_t height,
                        uint32_t flags);

// runCorrectionImage over a task's images: the block input is input 0 (its log2 sizes give W and
// H), the image input 1, the stream the output.
void runCorrectionTask(const KernelTask* task, uint32_t flags);

// The whole-image entry points over the task of a job (its phase and rectangle are not read), with
// the image in the tiled layout: input 0 the reference or correction stream, input 1 the image,
// the output the correction or encoded stream. makeBc2Correction and makeBc3Correction are the
// same operation.
void makeBc1Correction(KernelJob* job);
void encodeBc1Corrected(KernelJob* job);
void makeBc2Correction(KernelJob* job);
void encodeBc2Corrected(KernelJob* job);
void makeBc3Correction(KernelJob* job);
void encodeBc3Corrected(KernelJob* job);

}  // namespace velnorath
