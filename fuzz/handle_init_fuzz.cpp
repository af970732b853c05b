// Fuzzes HandleInit and HandleRelease: any bytes are loaded as a compiled graph into one context
// made for the whole run. A loaded handle has every table it built read in full (node lists,
// both value areas, constant data, input and output tables, record ends, the code pages' first
// byte and the per-worker copies) and is then released; refused or released, nothing the engine
// allocated may stay behind. The host allocator refuses blocks above a limit, so a graph that asks
// for a huge parameter area takes the out-of-memory path instead of the machine's memory.
// The graph's code section is machine code that loading runs (every node record is decoded once,
// dynamic values included); it is trusted by design, so the target replaces its bytes with returns
// and fuzzes everything else. A graph with an output then renders its first one synchronously,
// with nodes clamped to 256 x 256 and node images limited to 4 MiB, and every byte of the delivered
// texture is read. The render runs on a context made for it, which must give back every block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "counted_context.h"
#include "engine/handle.h"
#include "graph/evaluation/output_conversion.h"
#include "graph/evaluation/worker_contexts.h"
#include "graph/format/graph_format.h"
#include "platform/processor_topology.h"
#include "runtime/context.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr uint64_t kMaxBlock = uint64_t{1} << 26;
constexpr std::align_val_t kBlobAlignment{16};

struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete(p, kBlobAlignment); }
};

using velnorath::fuzz::expect;
using velnorath::fuzz::liveBlocks;

volatile uint64_t sink;

VelnorathContext* newContext() {
    VelnorathContext* made = nullptr;
    expect(velnorathContextInit(&made, nullptr) == VelnorathSuccess);
    return velnorath::fuzz::counted<kMaxBlock>(made);
}

VelnorathContext* sharedContext() {
    static VelnorathContext* context = newContext();
    return context;
}

// Reads every table of a loaded handle and checks what the graph's validation promised of it.
uint64_t readHandle(velnorath::Handle* handle) {
    using namespace velnorath;
    const GraphLayout& g = handle->evaluation.layout;
    uint64_t checksum = 0;
    auto mix = [&checksum](uint64_t v) { checksum = checksum * 0x100000001B3ull + v; };

    uint64_t successorTotal = 0;
    for (uint64_t i = 0; i < handle->nodeCount; ++i) {
        const GraphNodeState& state = handle->nodeStates[i];
        for (uint32_t k = 0; k < state.successorCount; ++k) {
            expect(state.successors[k] > i && state.successors[k] < handle->nodeCount);
            expect(k == 0 || state.successors[k] <= state.successors[k - 1]);
        }
        for (uint32_t k = 0; k < (state.stateBits & kPredecessorCountMask); ++k) expect(state.predecessors[k] < i);
        successorTotal += state.successorCount;
        mix(state.bypassIndex);
        mix(handle->evaluation.recordEnds[i]);
    }
    expect(successorTotal == g.edgeCount);

    const uint64_t valueWords = parameterValuesBytes(&g) / 4;
    const uint32_t* live = handle->evaluation.frame.values;
    const uint32_t* job = handle->jobEvaluation.frame.values;
    for (uint64_t w = 0; w < valueWords; ++w) {
        expect(live[w] == job[w]);
        mix(live[w]);
    }
    const auto* constants = static_cast<const uint8_t*>(handle->evaluation.frame.constantData);
    expect(reinterpret_cast<uintptr_t>(constants) % 16 == 0);
    for (uint32_t k = 0; k < g.header->constantBytes; ++k) mix(constants[k]);
    for (uint64_t i = 0; i < g.inputCount; ++i) mix(g.inputRecords[i]->id + handle->inputUserData[i]);
    for (uint64_t i = 0; i < handle->outputCount; ++i) mix(handle->outputStates[i].state);
    expect((handle->evaluation.codeBase != nullptr) == (g.header->codeBytes != 0));
    if (handle->evaluation.codeBase != nullptr) mix(handle->evaluation.codeBase[0]);

    if (const EvaluationContext* workers = getWorkerEvalContexts(handle)) {
        for (uint64_t i = 0; i < handle->context->coreCount; ++i) mix(workers[i].frame.values[valueWords - 1]);
    }
    return checksum;
}

// Bytes of every level of a delivered texture, from its record alone.
uint64_t textureBytes(const VelnorathTextureRecord& texture) {
    velnorath::OutputFormatInfo info;
    velnorath::lookupOutputFormat(texture.format, &info);
    const uint32_t blockLog2 = info.encodeOpCode != 0 ? 2 : 0;
    const uint32_t log2Width = uint32_t(__builtin_ctz(texture.width));
    const uint32_t log2Height = uint32_t(__builtin_ctz(texture.height));
    uint64_t total = 0;
    for (uint32_t level = 0; level < texture.mipCount; ++level) {
        const uint32_t w = velnorath::mipLevelLog2(log2Width, level);
        const uint32_t h = velnorath::mipLevelLog2(log2Height, level);
        total += uint64_t(info.unitBytes) << ((w - std::min(w, blockLog2)) + (h - std::min(h, blockLog2)));
    }
    return total;
}

// Renders output 0 and reads every byte delivered; a failed delivery has no buffer and no level.
uint64_t renderFirstOutput(VelnorathContext* context, VelnorathHandle* handle) {
    velnorathHandleSetMaxNodeSize(handle, 8, 8);
    const uint32_t first = 0;
    if (velnorathHandlePushOutputs(handle, 0, &first, 1, 0) != VelnorathSuccess) return 0;
    velnorathHandleStart(handle, 0);
    VelnorathTextureRecord texture{};
    if (velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) != VelnorathSuccess) return 0;
    expect((texture.buffer == nullptr) == (texture.mipCount == 0));
    if (texture.buffer == nullptr) return 1;
    const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
    uint64_t sum = 0;
    for (uint64_t i = 0, n = textureBytes(texture); i < n; ++i) sum = sum * 31 + bytes[i];
    expect(velnorathContextTextureRelease(context, &texture) == VelnorathSuccess);
    return sum;
}

// Every byte of a code section that lies inside the blob becomes RET, so any entry offset returns.
void neutraliseCode(uint8_t* blob, size_t size) {
    velnorath::GraphLayout layout;
    if (velnorath::parseGraphLayout(blob, size, layout) != VelnorathSuccess) return;
    const uint64_t offset = layout.header->codeOffset;
    const uint64_t bytes = layout.header->codeBytes;
    if (offset <= size && bytes <= size - offset) std::memset(blob + offset, 0xC3, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    VelnorathContext* context = sharedContext();
    // HandleInit takes only blobs on a 16-byte boundary; exactly size bytes, so an overread shows.
    std::unique_ptr<uint8_t[], AlignedDelete> blob(
        static_cast<uint8_t*>(::operator new(size != 0 ? size : 1, kBlobAlignment)));
    if (size != 0) std::memcpy(blob.get(), data, size);
    neutraliseCode(blob.get(), size);

    const uint64_t before = liveBlocks;
    VelnorathHandle* handle = nullptr;
    bool loaded = false;
    uint32_t outputCount = 0;
    if (velnorathHandleInit(&handle, context, blob.get(), size, nullptr) == VelnorathSuccess) {
        loaded = true;
        sink = readHandle(handle);
        VelnorathGraphDesc desc{};
        expect(velnorathHandleGetDesc(handle, &desc) == VelnorathSuccess);
        outputCount = desc.outputCount;
        expect(velnorathHandleRelease(handle) == VelnorathSuccess);
    } else {
        expect(handle == nullptr);
    }
    expect(liveBlocks == before);
    expect(context->handles == nullptr);

    // The render, on a context of its own: the worker records and texture buffers a context keeps
    // for its next render are gone with it, and nothing else may stay behind.
    if (loaded && outputCount != 0) {
        // One worker: a context's workers start and end with it.
        velnorath::overrideProcessorCoreCount(1);
        VelnorathContext* renderContext = newContext();
        velnorath::clearProcessorCoreCountOverride();
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = uint64_t{4} << 20;
        handle = nullptr;
        if (velnorathHandleInit(&handle, renderContext, blob.get(), size, &settings) == VelnorathSuccess) {
            sink = renderFirstOutput(renderContext, handle);
            expect(velnorathHandleRelease(handle) == VelnorathSuccess);
        }
        expect(velnorathContextRelease(renderContext) == VelnorathSuccess);
        expect(liveBlocks == before);
    }
    return 0;
}
