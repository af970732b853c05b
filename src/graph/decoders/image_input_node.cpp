// Kinds 32/33: an embedded resource or the host's image from the parameter values. The record has
// no parameters after its size tail; what the planner will read of an embedded resource (the JPEG
// stream lengths and streams, or raw pixels of the node's size) is checked against the blob here.
#include "graph/decoders/image_input_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

// Bytes per pixel of the node's working format: L16 / Rgba8 at 8 bits, L16 / Rgba32f at 16 bits,
// L32f / Rgba32f in float.
uint64_t workingPixelBytes(const NodeParamHeader* h) {
    const bool color = (h->kind & 1) != 0;
    const uint32_t precision = nodePrecision(h);
    if (color) {
        return precision == 0 ? 4 : 16;
    }
    return precision <= 1 ? 2 : 4;
}

// Whether the resource's data the planner reads for its sourceFormat lie inside the blob.
bool resourceInsideBlob(const EvaluationContext* c, const ImageInputFields* f, const NodeParamHeader* h) {
    const uint64_t offset = uint64_t(f->resource - c->layout.blobStart);
    if (f->sourceFormat == kImageSourceJpeg) {
        // u32 length1, u32 length2 with two streams, then the streams one after the other.
        const uint64_t lengthWords = f->streamCount == 2 ? 2 : 1;
        if (blobRange(c, offset, lengthWords, 4) == nullptr) {
            return false;
        }
        uint64_t streamBytes = loadU32(f->resource);
        if (lengthWords == 2) {
            streamBytes += loadU32(f->resource + 4);
        }
        return blobRange(c, offset + 4 * lengthWords, streamBytes, 1) != nullptr;
    }
    if (f->sourceFormat == kImageSourceRawPixels) {
        // Host rows of the node's size in its working format.
        const uint64_t pixels = uint64_t(1) << (nodeLog2Width(h) + nodeLog2Height(h));
        return blobRange(c, offset, pixels, workingPixelBytes(h)) != nullptr;
    }
    return true;  // any other format reads no data: the planner falls back to the colour
}

}  // namespace

bool decodeImageInputNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    ImageInputFields* f = &p->imageInput;
    const uint8_t b2 = record[2];
    f->sourceFormat = record[3] & 0x3F;
    f->streamCount = b2 & 3;
    f->fromValues = (b2 >> 3) & 1;
    const uint32_t index = loadU32(record + 4);
    if (f->fromValues != 0) {
        f->valueWord = index;
        if (!readValuePointer(c, index, VelnorathTypeImage, &f->hostImage)) {
            return false;
        }
        for (int k = 0; k < 4; ++k) {
            f->fallbackColor[k] = loadF32(record + 8 + 4 * k);
        }
    } else if (index != kNoResource) {
        f->resource = embeddedResource(c->layout, index);
        if (f->resource == nullptr) {
            return false;
        }
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    if (cursor->failed) {
        return false;
    }
    // The raw-pixel size follows the node's final size, so the resource is checked after the tail.
    return f->resource == nullptr || resourceInsideBlob(c, f, &p->head);
}

}  // namespace velnorath
