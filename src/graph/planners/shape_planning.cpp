#include "graph/planners/shape_planning.h"

#include <cstdint>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/decoders/shape_node.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/uniform_color.h"
#include "image/image.h"
#include "pattern/shape_fill_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// The node image with input 0's pixels, complete when this returns: the input copied (or resized)
// into out when it has out's format byte, else converted into a new image that replaces out. An
// absent input gives a zero image. Null when no record could be had.
ImageBuffer* backgroundFromInput(Handle* handle, const NodeEvaluation* e, ImageBuffer* out) {
    ImageBuffer* source = inputImageOf(e, 0);
    if (source == nullptr || source->format != out->format) {
        ImageBuffer* converted = fetchInputImageAs(handle, e, 0, out->format);
        dropImage(handle, out);
        out = converted;
    } else {
        resampleToSize(handle, out, source, kPlannerResampleFlags);
    }
    // The kernel draws over these pixels in place: every task that writes them has run first.
    finishNodeKernels(handle);
    return out;
}

// The bytes a host list may span from its start: the rest of the address space, so that the walk
// ends only at a word that ends the list.
uint64_t hostListBytes(const uint8_t* list) { return UINTPTR_MAX - reinterpret_cast<uintptr_t>(list); }

// The list to draw and its checked end: the graph's, walked when the record was decoded, or the
// host's from the node's value word pair, walked here. Both null when there is none.
void resolveCommands(Handle* handle, const ShapeFields& f, const uint8_t** commands, const uint8_t** end) {
    *commands = f.commands;
    *end = f.commandsEnd;
    if (f.commands != nullptr) return;
    const uint8_t* list = nullptr;
    if (!readValuePointer(&handle->evaluation, f.commandsValueWord, VelnorathTypePointer, &list) || list == nullptr) {
        return;
    }
    // NOTE: the host's list has no length: the walk trusts it to end with ShapeEnd (or an opcode
    // above 5) before any command reads past the host's memory.
    const uint8_t* listEnd = findShapeListEnd(list, hostListBytes(list));
    if (listEnd == nullptr) return;
    *commands = list;
    *end = listEnd;
}

}  // namespace

bool queueShapeFill(Handle* handle, ImageBuffer* output, const uint8_t* commands, const uint8_t* commandsEnd,
                    const uint32_t* background) {
    const uint16_t op = background != nullptr ? kOpFillShapesOnColour : kOpFillShapes;
    KernelTask* task = newKernelTask(handle, variantForFormat(op, output->format & PixelFormatMask), output);
    if (task == nullptr) return false;
    *taskParams<ShapeFillParams>(task) = ShapeFillParams{commands, commandsEnd};
    if (background != nullptr) std::memcpy(task->parameters + kShapeBackgroundOffset, background, 4);
    submitKernelTask(handle, task);
    return true;
}

ImageBuffer* planShape(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const ShapeFields& f = p.shape;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint8_t* commands = nullptr;
    const uint8_t* commandsEnd = nullptr;
    resolveCommands(handle, f, &commands, &commandsEnd);
    // A uniform background that repeats one word (every L16, Rgba8 and L32f colour, an Rgba32f gray
    // whose four values are alike) is written by the shape task into each tile just before it draws
    // there, rounded as the fill rounds it: no fill of its own, no wait for it.
    uint32_t pattern[4];
    if (f.backgroundFromInput == 0 && commands != nullptr &&
        uniformPattern(pixelFormatOf(out->format), f.backgroundColor, false, pattern) && pattern[1] == pattern[0] &&
        pattern[2] == pattern[0] && pattern[3] == pattern[0]) {
        if (!queueShapeFill(handle, out, commands, commandsEnd, pattern)) queueUniformPattern(handle, out, pattern);
        return out;
    }
    if (f.backgroundFromInput != 0) {
        out = backgroundFromInput(handle, e, out);
        if (out == nullptr) return nullptr;
    } else {
        // The workers fill the colour, L16 and Rgba8 rounded from [0, 1], the float formats as
        // given; the fill gives the image its pixel memory at once. The kernel draws over these
        // pixels in place: the fill has run first, as the copy of an input background has.
        queueUniformFill(handle, out, f.backgroundColor, false);
        finishNodeKernels(handle);
    }
    // NOTE: an image whose background could not get pixel memory is returned without data, and
    // nothing is drawn: the kernel would draw over uninitialised memory.
    if (!imageHasData(out)) return out;
    if (commands != nullptr) queueShapeFill(handle, out, commands, commandsEnd);
    return out;
}

}  // namespace velnorath
