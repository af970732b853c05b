// The input images a node's code reads (a parameter program's inputs, a pattern-scatter node's
// listed images): one 64-byte InputImageBlock per entry of the node's list, in list order, the
// array's address in ParameterValues words 14-15 while the code runs. Each block holds one
// reference on its image until the code's last call has returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graph/evaluation/handle_state.h"

namespace velnorath {

struct ImageBuffer;
struct NodeParams;

// Read by the graph's code: every offset and width is binding.
struct InputImageBlock {
    const uint8_t* data;       // the image's pixels, micro-tiled; never null
    const ImageBuffer* image;  // the image record
    float width;               // pixels
    float height;
    uint32_t isFloat;  // 1 for L32f and Rgba32f (a PixelFormat below 8 with bit 2 set), else 0
    uint32_t unused28;
    uint32_t widthMask;  // width - 1
    uint32_t heightMask;
    uint32_t widthMaskCopy;  // width - 1 again
    uint32_t heightMaskCopy;
    uint32_t log2Width;
    uint32_t zero;
    uint64_t unused56;
};
static_assert(sizeof(InputImageBlock) == 64);
static_assert(offsetof(InputImageBlock, image) == 8);
static_assert(offsetof(InputImageBlock, width) == 16);
static_assert(offsetof(InputImageBlock, isFloat) == 24);
static_assert(offsetof(InputImageBlock, widthMask) == 32);
static_assert(offsetof(InputImageBlock, widthMaskCopy) == 40);
static_assert(offsetof(InputImageBlock, log2Width) == 48);

// Programs with up to this many inputs keep their blocks in the caller's storage; more are
// allocated (alignment 16) for the program's run.
inline constexpr uint32_t kProgramInputsInStorage = 4;
inline constexpr uint64_t kProgramInputAlignment = 16;

// Where a caller keeps a program's block array.
struct ProgramInputStorage {
    alignas(16) InputImageBlock local[kProgramInputsInStorage];
    InputImageBlock* allocated;  // the separate array, or null when local is used
    InputImageBlock* blocks;     // the array in use
    uint32_t count;              // blocks filled, each holding a reference (or the zero image)
};

// Builds the block array of a list of count u32 node indices: for each listed node, its cached image
// with one more reference. A listed node without an image (a kind that makes none, or one whose
// pixels could not be had) gets a block over a zero 16 x 16 image in zeroFormat (a working
// format), which is static and never counted, so the code never reads through a null pointer. The
// array's address goes into words 14-15 of the handle's live values; an empty list writes 0 there.
// False, with nothing held, when more than 4 blocks are needed and their allocation fails.
bool prepareProgramInputs(Handle* handle, const uint8_t* list, uint32_t count, uint32_t zeroFormat,
                          ProgramInputStorage* storage);
// Drops the blocks' references, frees a separate array and clears words 14-15, so that no later
// code finds the array's address there.
void releaseProgramInputs(Handle* handle, ProgramInputStorage* storage);

// The same for a parameter program's input list, with zero images in the program node's working
// format.
bool preparePixelProgramInputs(Handle* handle, const NodeParams* p, ProgramInputStorage* storage);
void releasePixelProgramInputs(Handle* handle, const NodeParams* p, ProgramInputStorage* storage);

// Whether the image is one of the static zero images of listed inputs without an image.
bool isZeroProgramInput(const ImageBuffer* image);

}  // namespace velnorath
