#include "graph/planners/levels_planning.h"

#include <cstring>

#include "graph/decoders/levels_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "kernels/color/levels.h"
#include "kernels/color/levels_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kTableLog2Width = 8;
constexpr uint32_t kTableLog2Height = 2;
// From this many output pixels an unclamped L16 gamma node's kernel gets a table of results, which
// its tiles fill on the workers as they meet the input values: a power per value present instead
// of one per pixel. At 256 x 256 the per-pixel powers, spread over many workers, still finish first.
constexpr uint32_t kUnclampedTableMinPixels = uint32_t(1) << 18;

bool isColorFormat(uint32_t format) {
    return format == uint32_t(PixelFormat::Rgba8) || format == uint32_t(PixelFormat::Rgba32f);
}

// x >= 0 ? (x < 1 ? x : 1) : 0, so a NaN becomes 0.
float clampUnit(float x) { return x >= 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

void copyValues(const float* from, float* to, bool clamp) {
    for (int c = 0; c < 4; ++c) to[c] = clamp ? clampUnit(from[c]) : from[c];
}

}  // namespace

void fillLevelsParams(const LevelsFields& f, uint32_t precision, uint32_t outputFormat, LevelsParams* params) {
    const bool color = isColorFormat(outputFormat);
    const bool colorSixteen = color && precision == 1;
    // Raw range values only for float-precision nodes: a 16-bit colour node works in Rgba32f but
    // keeps the integer node's clamped range.
    const bool clampRanges = !isFloatFormat(outputFormat) || colorSixteen;
    copyValues(f.inLow, params->inLow, clampRanges);
    copyValues(f.inHigh, params->inHigh, clampRanges);
    copyValues(f.midtone, params->midtone, true);
    copyValues(f.outLow, params->outLow, clampRanges);
    copyValues(f.outHigh, params->outHigh, clampRanges);
    params->clampInput = f.clampInput;
    params->clampOutput = colorSixteen ? 1 : 0;
}

uint32_t levelsOpCode(const LevelsParams& params, uint32_t outputFormat) {
    const bool color = isColorFormat(outputFormat);
    const bool integer = !isFloatFormat(outputFormat);
    bool linear = params.midtone[0] == 0.5f;
    if (color) linear = linear && params.midtone[1] == 0.5f && params.midtone[2] == 0.5f && params.midtone[3] == 0.5f;
    uint32_t base = linear ? kOpLevelsLinear : kOpLevelsGamma;
    // The linear integer kernels clamp t themselves; an unclamped integer node takes the table (colour)
    // or the kernel that computes its powers (gray).
    if (params.clampInput == 0 && integer) base = color ? kOpLevelsGamma : kOpLevelsUnclampedL16;
    return variantForFormat(base, outputFormat);  // 0x0a08 only for L16, whose variant is 0
}

ImageBuffer* planLevels(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    ImageBuffer* params = makeScratchImage(handle);
    ImageBuffer* table = nullptr;
    uint32_t op = 0;
    bool ready = params != nullptr;
    if (ready) {
        auto* record = reinterpret_cast<LevelsParams*>(params->data);
        fillLevelsParams(p.levels, nodePrecision(&p.head), format, record);
        op = levelsOpCode(*record, format);
        if (op == kOpLevelsGamma + 0 || op == kOpLevelsGamma + 2) {
            // Filled by the kernel's set-up.
            table = newImage(handle, kTableLog2Width, kTableLog2Height, format);
            ready = table != nullptr && allocateImageData(handle, table);
        } else if (op == kOpLevelsUnclampedL16 && record->midtone[0] != 0.5f &&
                   imagePixelCount(out) >= kUnclampedTableMinPixels) {
            // The result of every input value, filled by the kernel's tiles: one power per value
            // instead of one per pixel. Without memory the kernel computes each pixel as it would.
            table = newImage(handle, kUnclampedL16TableLog2Size, kUnclampedL16TableLog2Size, format);
            if (table != nullptr) allocateImageData(handle, table);
        }
    }
    // Without its parameter block or the table of the gamma kernels the node fails: it gets no
    // image, rather than one the kernel would leave as zeros.
    if (!ready) {
        dropImage(handle, table);
        dropImage(handle, params);
        dropImage(handle, source);
        dropImage(handle, out);
        return nullptr;
    }
    KernelTask* task = newKernelTask(handle, op, out, source, table, params);
    if (task != nullptr) submitKernelTask(handle, task);
    dropImage(handle, table);
    dropImage(handle, source);
    dropImage(handle, params);
    return out;
}

}  // namespace velnorath
