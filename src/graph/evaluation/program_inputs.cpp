/*
 * Turns a list of node indices into the block array that a node's code reads, and takes it down
 * again afterwards. Preparing picks the caller's local array or an allocated one, publishes its
 * address in the live parameter values, then resolves each entry to a cached image or a shared
 * zero image and fills its block. Releasing walks the same blocks to drop the references, so each
 * prepare that succeeds needs one release with the same handle and storage. The pixel variants
 * only take the list and zero format from the node's parameters.
 */
#include "graph/evaluation/program_inputs.h"

#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/node_images.h"
#include "image/image.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// One 16 x 16 tile of the widest working format, all zero.
alignas(64) const uint8_t kZeroTile[256 * 16] = {};

// The zero images by working-format variant (L16, L32f, Rgba8, Rgba32f). A refCount of 1 that
// nothing ever changes: isZeroProgramInput keeps them out of reference counting.
ImageBuffer gZeroInputImages[4] = {
    {const_cast<uint8_t*>(kZeroTile), 0, 4, 4, uint8_t(PixelFormat::L16), 1},
    {const_cast<uint8_t*>(kZeroTile), 0, 4, 4, uint8_t(PixelFormat::L32f), 1},
    {const_cast<uint8_t*>(kZeroTile), 0, 4, 4, uint8_t(PixelFormat::Rgba8), 1},
    {const_cast<uint8_t*>(kZeroTile), 0, 4, 4, uint8_t(PixelFormat::Rgba32f), 1},
};

// The variant is used directly as the index, so the order of gZeroInputImages must match the
// numbering of variantForFormat.
ImageBuffer* zeroInputImage(uint32_t format) { return &gZeroInputImages[variantForFormat(0, format)]; }

// The cached image of a listed node, fetched back from the host when it holds the pixels; null when
// the node has no image with pixel memory.
ImageBuffer* listedInputImage(Handle* handle, uint32_t producer) {
    GraphNodeState* state = &handle->nodeStates[producer];
    // The bit is tested again after this call because that is how a failed fetch shows: still set
    // means no usable pixels.
    if ((state->stateBits & kNodeHostHeld) != 0) reallocNodeOutput(handle, producer);
    if ((state->stateBits & kNodeHostHeld) != 0 || !imageHasData(state->image)) return nullptr;
    return state->image;
}

void fillBlock(InputImageBlock* block, ImageBuffer* image) {
    const uint32_t format = image->format & PixelFormatMask;
    *block = InputImageBlock{};
    block->data = image->data;
    block->image = image;
    block->width = float(imageWidth(image));
    block->height = float(imageHeight(image));
    block->isFloat = format < 8 && (format & 4) != 0 ? 1 : 0;
    // The masks work as wrap masks only for power-of-two sizes: a width of 16 gives 15, and x = 17
    // & 15 is 1.
    block->widthMask = block->widthMaskCopy = imageWidth(image) - 1;
    block->heightMask = block->heightMaskCopy = imageHeight(image) - 1;
    block->log2Width = image->log2Width;
}

// Copies the pointer itself, not the blocks: sizeof(blocks) is the size of a pointer, which fills
// two u32 words on a 64-bit target.
void storeBlockAddress(Handle* handle, const InputImageBlock* blocks) {
    std::memcpy(&handle->evaluation.frame.values[ValueWordInputImageBlocks], &blocks, sizeof(blocks));
}

}  // namespace

bool isZeroProgramInput(const ImageBuffer* image) {
    return image >= &gZeroInputImages[0] && image < &gZeroInputImages[4];
}

bool prepareProgramInputs(Handle* handle, const uint8_t* list, uint32_t count, uint32_t zeroFormat,
                          ProgramInputStorage* storage) {
    if (list == nullptr) count = 0;
    storage->allocated = nullptr;
    // This may point into the storage itself, so the storage must stay at the same address until
    // release.
    storage->blocks = storage->local;
    storage->count = 0;
    // For example, 5 inputs allocate 5 * 64 = 320 bytes, while 4 still fit in local.
    if (count > kProgramInputsInStorage) {
        void* array = contextAlloc(handle->context, uint64_t(count) * sizeof(InputImageBlock), kProgramInputAlignment);
        if (array == nullptr) return false;
        storage->allocated = static_cast<InputImageBlock*>(array);
        storage->blocks = storage->allocated;
    }
    // No inputs: 0, not the address of some earlier program's array.
    storeBlockAddress(handle, count != 0 ? storage->blocks : nullptr);

    ImageBuffer* zero = zeroInputImage(zeroFormat);
    for (uint32_t i = 0; i < count; ++i) {
        ImageBuffer* image = listedInputImage(handle, loadU32(list + 4 * uint64_t(i)));
        if (image != nullptr) {
            // A node listed twice gains two references, matching the one release per block later.
            addImageReference(image);
        } else {
            image = zero;
        }
        fillBlock(&storage->blocks[i], image);
    }
    storage->count = count;
    return true;
}

void releaseProgramInputs(Handle* handle, ProgramInputStorage* storage) {
    BlockPool* pool = &handle->context->imageRecordPool;
    for (uint32_t i = 0; i < storage->count; ++i) {
        auto* image = const_cast<ImageBuffer*>(storage->blocks[i].image);
        if (!isZeroProgramInput(image)) releaseImageBuffer(pool, handle, image);
    }
    // Freed only after the loop above, which still reads the image pointers from this array.
    if (storage->allocated != nullptr) contextFree(handle->context, storage->allocated);
    storage->allocated = nullptr;
    storage->blocks = storage->local;
    // With the count 0 and allocated null, a repeated release drops and frees nothing.
    storage->count = 0;
    storeBlockAddress(handle, nullptr);
}

bool preparePixelProgramInputs(Handle* handle, const NodeParams* p, ProgramInputStorage* storage) {
    const ParameterProgramFields& f = p->parameterProgram;
    return prepareProgramInputs(handle, f.inputs, f.inputCount, workingFormatOf(&p->head), storage);
}

void releasePixelProgramInputs(Handle* handle, const NodeParams*, ProgramInputStorage* storage) {
    releaseProgramInputs(handle, storage);
}

}  // namespace velnorath
