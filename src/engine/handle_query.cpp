#include "engine/handle_query.h"

#include <cstring>

#include "runtime/context.h"

namespace velnorath {
namespace {

// The first API version whose OutputDesc carries the value type (bytes 20-23).
constexpr uint32_t kOutputDescValueTypeVersion = 0x10008;

// Input image format codes by precision (0-3), for colour and one-channel nodes.
constexpr uint8_t kColorImageFormats[4] = {VelnorathFormatRgba8, VelnorathFormatRgba16, VelnorathFormatRgba16f,
                                           VelnorathFormatRgba32f};
constexpr uint8_t kGrayImageFormats[4] = {VelnorathFormatL8, VelnorathFormatL16, VelnorathFormatL16f,
                                          VelnorathFormatL32f};

const GraphLayout& layoutOf(const Handle* handle) { return handle->evaluation.layout; }

bool isImageOutput(const OutputRecord* output) { return output->valueType == VelnorathTypeImage; }

}  // namespace

uint32_t numericValueWords(uint32_t valueType) {
    switch (valueType) {
        case VelnorathTypeFloat:
        case VelnorathTypeInt:
            return 1;
        case VelnorathTypeFloat2:
        case VelnorathTypeInt2:
            return 2;
        case VelnorathTypeFloat3:
        case VelnorathTypeInt3:
            return 3;
        case VelnorathTypeFloat4:
        case VelnorathTypeInt4:
            return 4;
        default:
            return 0;
    }
}

OutputSelection selectOutputs(const Handle* handle, uint32_t flags, uint32_t first, uint32_t count) {
    const GraphLayout& layout = layoutOf(handle);
    if ((flags & VelnorathGetOutputsById) != 0) {
        const OutputRecord* begin = layout.outputRecords;
        const OutputRecord* output = findOutputById(begin, begin + layout.outputCount, first);
        if (output == nullptr) return {VelnorathUnknownOutputId, 0, 0};
        return {VelnorathSuccess, outputIndex(layout, output), 1};
    }
    const uint64_t n = (flags & VelnorathGetOutputsNumericValue) != 0 ? 1 : count;
    // 64-bit sum: a first index near 2^32 must not wrap back into range.
    if (uint64_t(first) + n > layout.outputCount) return {VelnorathIndexOutOfRange, 0, 0};
    if (n == 0) return {VelnorathInvalidArgument, 0, 0};
    return {VelnorathSuccess, first, n};
}

VelnorathErrorCode takeOutputs(Handle* handle, uint32_t flags, const OutputSelection& selection, void* out) {
    const OutputRecord* records = layoutOf(handle).outputRecords;
    auto* slot = static_cast<uint8_t*>(out);
    VelnorathErrorCode result = VelnorathSuccess;

    lockMutex(&handle->outputMutex);
    if ((flags & VelnorathGetOutputsNumericValue) != 0) {
        // The last delivered value, whatever the state; reading it does not take the output.
        const uint32_t words = numericValueWords(records[selection.first].valueType);
        if (words == 0) {
            result = VelnorathTypeMismatch;
        } else {
            std::memcpy(slot, handle->outputStates[selection.first].values, words * sizeof(uint32_t));
        }
    } else {
        for (uint64_t i = selection.first; i < selection.first + selection.count; ++i) {
            OutputState* state = &handle->outputStates[i];
            if (!isImageOutput(&records[i])) {
                result = VelnorathTypeMismatch;
                break;
            }
            if (outputStateOf(state) != OutputReady) {
                result = VelnorathOutputNotReady;
                break;
            }
            std::memcpy(slot, &state->texture, sizeof(TextureRecord));
            slot += sizeof(TextureRecord);
            setOutputState(state, OutputTaken);
        }
    }
    unlockMutex(&handle->outputMutex);
    return result;
}

void describeGraph(const Handle* handle, VelnorathGraphDesc* desc) {
    const GraphLayout& layout = layoutOf(handle);
    desc->outputCount = uint32_t(layout.outputCount);
    desc->inputCount = uint32_t(layout.inputCount);
    desc->formatVersion = layout.formatVersion;
    desc->target = layout.target;
}

void describeOutput(Handle* handle, uint64_t index, VelnorathOutputDesc* desc) {
    const GraphLayout& layout = layoutOf(handle);
    const OutputRecord* output = &layout.outputRecords[index];
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t format = 0xFF;
    uint8_t mipCount = 0;
    if (isImageOutput(output)) {
        if (!hasNoFixedSize(output)) {
            const uint8_t sizeByte = nodeRecord(layout, output->node)[1];
            width = 1u << (sizeByte >> 4);
            height = 1u << (sizeByte & 0xF);
        }
        format = uint8_t(outputFormatCode(output));
        mipCount = uint8_t(outputMipLevels(output));
    }
    desc->id = output->id;
    desc->width = width;
    desc->height = height;
    desc->format = format;
    desc->mipCount = mipCount;
    // NOTE: read without the output mutex; a running render loop may change the state meanwhile.
    desc->state = outputStateOf(&handle->outputStates[index]);
    // NOTE: a host of an older API version may hand in a record of only 20 bytes.
    if (handle->context->apiVersion >= kOutputDescValueTypeVersion) desc->valueType = output->valueType;
}

void describeInput(const Handle* handle, uint64_t index, VelnorathInputDesc* desc) {
    const InputRecord* input = layoutOf(handle).inputRecords[index];
    desc->id = input->id;
    desc->valueType = inputValueType(input);
    desc->values = handle->evaluation.frame.values + input->valueOffset;
}

VelnorathErrorCode describeInputImage(const Handle* handle, uint64_t index, VelnorathInputImageRecord* desc) {
    const GraphLayout& layout = layoutOf(handle);
    const InputRecord* input = layout.inputRecords[index];
    if (inputValueType(input) != VelnorathTypeImage) return VelnorathNotImageInput;
    // An input every node depends on has no list, so no node that describes its image.
    if (inputListedDependents(input) == 0) return VelnorathUnusedImageInput;

    const uint8_t* record = nodeRecord(layout, inputDependents(input)[0]);
    std::memset(desc, 0, sizeof(*desc));
    if ((record[2] & 0x04) == 0) {  // the node's size is not computed at evaluation time
        desc->width = 1u << (record[1] >> 4);
        desc->height = 1u << (record[1] & 0xF);
    }
    desc->mipCount = 1;
    const uint32_t precision = record[3] >> 6;
    const bool color = (record[0] & 1) != 0;  // odd kinds give RGBA images
    desc->format = color ? kColorImageFormats[precision] : kGrayImageFormats[precision];
    return VelnorathSuccess;
}

}  // namespace velnorath
