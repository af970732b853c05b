/*
 * Runs a cache transfer between two handles under a caller's map and checks what both hold
 * afterwards. exerciseCacheMap copies the map, renders a source handle in a way that stops it
 * early, snapshots both handles, transfers, then either compares the snapshots again or inspects
 * the source and renders the destination. Output bytes feed a checksum along the way. The early
 * stop works through the job callback and the shared stopAfterJob pointer, which must be set
 * before the handle starts.
 */
#include "support/cache_transfer_rig.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "engine/node_release.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/output_conversion.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "platform/processor_topology.h"
#include "support/test_font.h"

namespace velnorath::test {
namespace {

// The head is nine 32-bit words, 36 bytes. writeCacheMap must emit exactly this many before its
// lists, since exerciseCacheMap counts the lists from there.
constexpr uint64_t kMapHeadWords = 9;

tools::NodeHeadValues head(uint8_t log2Width, uint8_t log2Height, uint8_t precision = 0) {
    tools::NodeHeadValues values;
    values.log2Width = log2Width;
    values.log2Height = log2Height;
    values.precision = precision;
    return values;
}

uint32_t addUniform(tools::GraphBuilder& builder, tools::NodeHeadValues nodeHead, bool color, tools::ParamValue value) {
    tools::UniformColorNode node;
    node.head = nodeHead;
    node.color = color;
    node.value = std::move(value);
    return builder.addNode(tools::encodeUniformColorNode(node));
}

// The two source nodes are given twice, inside the encoded node and in the list handed to addNode,
// and the two must agree.
uint32_t addBlend(tools::GraphBuilder& builder, tools::NodeHeadValues nodeHead, bool color, uint8_t mode,
                  uint32_t background, uint32_t foreground) {
    tools::BlendNode node;
    node.head = nodeHead;
    node.color = color;
    node.blendMode = mode;
    node.background = background;
    node.foreground = foreground;
    node.opacity = tools::ParamValue::constantFloats({1.0f});
    return builder.addNode(tools::encodeBlendNode(node), {background, foreground});
}

// Bytes of level 0 of an uncompressed texture.
// Bytes of level 0 in the record's format: pixels, or 4 x 4 blocks of the block formats.
uint64_t levelBytes(const VelnorathTextureRecord& texture) {
    // A zero encodeOpCode marks a format stored as plain pixels, where unitBytes is the size of
    // one pixel. Otherwise it is the size of one block.
    OutputFormatInfo info;
    lookupOutputFormat(texture.format, &info);
    if (info.encodeOpCode == 0) return uint64_t(texture.width) * texture.height * info.unitBytes;
    // A 16 x 8 texture counts 4 x 2 blocks, and a side shorter than 4 still counts as one.
    return uint64_t(std::max(texture.width / 4, 1)) * std::max(texture.height / 4, 1) * info.unitBytes;
}

// Releases its handle on scope exit, so an early return after only one successful init leaks
// nothing. It must not be copied, or two destructors would release the same handle.
struct LoadedHandle {
    VelnorathHandle* handle = nullptr;
    ~LoadedHandle() {
        if (handle != nullptr) velnorathHandleRelease(handle);
    }
};

// Atomic: render threads of other handles of the context report their jobs through the same callback.
std::atomic<VelnorathHandle*> stopAfterJob{nullptr};
// The user data of the request after which the handle stops (input changes report theirs too).
constexpr uint64_t kFirstRequest = 0x5354'4F50;

void stopWhenDone(VelnorathHandle* handle, uint64_t userData) {
    if (handle != stopAfterJob.load() || userData != kFirstRequest) return;
    // Cleared before the stop, so later reports find no match and the stop is issued once per
    // arming.
    stopAfterJob = nullptr;
    velnorathHandleStop(handle, 1);
}

// The result depends on byte order and wraps modulo 2^64. Boundaries between outputs are not mixed
// in, so moving a byte from the end of one output to the start of the next goes unnoticed.
uint64_t mixBytes(const OutputBytes& outputs, uint64_t checksum) {
    for (const std::vector<uint8_t>& bytes : outputs) {
        for (uint8_t byte : bytes) checksum = checksum * 0x100000001B3ull + byte;
    }
    return checksum;
}

// An empty vector is how takeOutputs records an output it could not fetch. A list with no outputs
// at all passes.
bool everyOutputDelivered(const OutputBytes& outputs) {
    for (const std::vector<uint8_t>& bytes : outputs) {
        if (bytes.empty()) return false;
    }
    return true;
}

}  // namespace

// Returns one entry per output of the graph, in index order; a failed fetch leaves an empty entry,
// so later outputs keep their positions.
OutputBytes takeOutputs(VelnorathContext* context, VelnorathHandle* handle) {
    OutputBytes outputs;
    VelnorathGraphDesc desc{};
    velnorathHandleGetDesc(handle, &desc);
    for (uint32_t i = 0; i < desc.outputCount; ++i) {
        VelnorathTextureRecord texture{};
        const auto* bytes = velnorathHandleGetOutputs(handle, 0, i, 1, &texture) == VelnorathSuccess
                                ? static_cast<const uint8_t*>(texture.buffer)
                                : nullptr;
        outputs.emplace_back(bytes, bytes + (bytes != nullptr ? levelBytes(texture) : 0));
        // The bytes point into the texture's buffer, so the release has to follow the copy above.
        if (bytes != nullptr) velnorathContextTextureRelease(context, &texture);
    }
    return outputs;
}

OutputBytes renderOutputs(VelnorathContext* context, VelnorathHandle* handle) {
    velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0);
    velnorathHandleStart(handle, 0);
    return takeOutputs(context, handle);
}

// Pushes two requests, of which only the first carries the tag stopWhenDone looks for. The stop is
// therefore issued on the first one's report, with another request behind it. The callback stays
// installed on the context afterwards but does nothing while stopAfterJob is null.
OutputBytes renderKeepingImages(VelnorathContext* context, VelnorathHandle* handle) {
    velnorathContextSetCallback(context, VelnorathJobDoneCallbackSlot, reinterpret_cast<void*>(&stopWhenDone));
    velnorathHandlePushOutputs(handle, 0, nullptr, 0, kFirstRequest);
    velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0);
    stopAfterJob = handle;
    velnorathHandleStart(handle, 0);
    // Disarms even if the tagged job never reported; otherwise a later handle at the same address
    // could be stopped by mistake.
    stopAfterJob = nullptr;
    return takeOutputs(context, handle);
}

// Copies the image status of each node, the parameter words and one usage counter, so that a later
// snapshot can be compared after the handle has changed. The layout gives its size in bytes, hence
// the division by 4.
HandleSnapshot snapshotHandle(VelnorathHandle* handle) {
    HandleSnapshot shot;
    for (uint64_t i = 0; i < handle->nodeCount; ++i) shot.images.push_back(nodeImageStatus(handle, i));
    const uint32_t* values = handle->evaluation.frame.values;
    shot.values.assign(values, values + parameterValuesBytes(&handle->evaluation.layout) / 4);
    shot.usageA = handle->budget.usageA;
    return shot;
}

// Serialises a map whose head may deliberately disagree with its lists. A negative
// conditionalBytes or overrideBytes takes the size from the list, so two words give 8; any other
// value is written as given.
std::vector<uint32_t> writeCacheMap(const CacheMapContents& contents) {
    const uint64_t conditionalBytes =
        contents.conditionalBytes >= 0 ? uint64_t(contents.conditionalBytes) : 4 * contents.conditional.size();
    const uint64_t overrideBytes =
        contents.overrideBytes >= 0 ? uint64_t(contents.overrideBytes) : 4 * contents.overrides.size();
    // Units differ between fields: pairs, pairs, single words, then bytes twice. An odd trailing
    // word in a pair list is still written below but not counted: three words announce one pair.
    std::vector<uint32_t> words = {contents.magic,
                                   contents.version,
                                   contents.nonEmpty,
                                   0,
                                   uint32_t(contents.nodePairs.size() / 2),
                                   uint32_t(contents.valuePairs.size() / 2),
                                   uint32_t(contents.invalidated.size()),
                                   uint32_t(conditionalBytes),
                                   uint32_t(overrideBytes)};
    // The lists follow in the same order as their sizes in the head, without padding between them.
    for (const std::vector<uint32_t>* list : {&contents.nodePairs, &contents.valuePairs, &contents.invalidated,
                                              &contents.conditional, &contents.overrides}) {
        words.insert(words.end(), list->begin(), list->end());
    }
    return words;
}

// The source graph: two colours read from parameters, a blend of them, and a constant colour that
// depends on no input.
tools::GraphBlob transferTestGraph() {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    const uint32_t a = addUniform(builder, head(4, 4), true, tools::ParamValue::dynamic(code.copyValueWords(16, 4)));
    const uint32_t b = addUniform(builder, head(4, 4), true, tools::ParamValue::dynamic(code.copyValueWords(20, 4)));
    const uint32_t blend = addBlend(builder, head(4, 4), true, 1, a, b);
    addUniform(builder, head(4, 4), true, tools::ParamValue::constantFloats({0.25f, 0.5f, 0.75f, 1.0f}));
    // Nodes become outputs with ids one higher, so node 0 is output 1. kTransferNodeCount has to
    // be kept in step with the nodes added above.
    for (uint32_t node = 0; node < kTransferNodeCount; ++node) {
        builder.addOutput(node + 1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    }
    // Each list names the nodes an input affects, the blend included because it consumes both
    // colours. exerciseCacheMap sets inputs by position, 0 and 1 for the colours and 4 for the
    // font, so reordering these calls would redirect its values.
    builder.addInput(10, VelnorathTypeFloat4, kTransferColorA, {a, blend});
    builder.addInput(11, VelnorathTypeFloat4, kTransferColorB, {b, blend});
    builder.addInput(12, VelnorathTypeImage, kTransferImage, {});
    builder.addInput(13, VelnorathTypePointer, kTransferPointer, {});
    builder.addInput(14, VelnorathTypeFont, kTransferFont, {});
    builder.addInput(15, VelnorathTypeFloat, kTransferFloat, {});
    builder.addInput(16, VelnorathTypeInt3, kTransferInt3, {});
    const uint32_t half = 0x3F000000;
    // Words are float bit patterns: 0.5 three times and 1.0 for an opaque gray, then zeros and 1.0
    // for an opaque black.
    builder.setInitialValues({half, half, half, 0x3F800000, 0, 0, 0, 0x3F800000});
    builder.setCode(code.code());
    return builder.build();
}

// The destination graph differs from the source in node count, sizes, precisions, output formats
// and input types, so a map between them joins unlike nodes and values.
tools::GraphBlob otherTestGraph() {
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    const uint32_t gray =
        addUniform(builder, head(5, 4, 1), false, tools::ParamValue::dynamic(code.copyValueWords(16, 1)));
    const uint32_t color = addUniform(builder, head(4, 6, 2), true, tools::ParamValue::constantFloats({1, 0.5f, 0, 1}));
    addBlend(builder, head(6, 4), true, 2, color, gray);
    builder.addOutput(1, 0, VelnorathFormatL8, VelnorathTypeImage, 1);
    builder.addOutput(2, 1, VelnorathFormatRgba16, VelnorathTypeImage, 1);
    builder.addOutput(3, 2, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    // Word 16 is the one copyValueWords reads for the gray node. The literal 2 is the blend's node
    // index, as its return value is not kept. Offsets leave room for wide values: the Int4 at 24
    // fills words up to 27 and the font starts at 28.
    builder.addInput(20, VelnorathTypeFloat, 16, {gray, 2});
    builder.addInput(21, VelnorathTypeFloat2, 18, {});
    builder.addInput(22, VelnorathTypeImage, 20, {});
    builder.addInput(23, VelnorathTypePointer, 22, {});
    builder.addInput(24, VelnorathTypeInt4, 24, {});
    builder.addInput(25, VelnorathTypeFont, 28, {});
    builder.addInput(26, VelnorathTypeFloat3, 30, {});
    builder.setInitialValues({0x3E800000});
    builder.setCode(code.code());
    return builder.build();
}

// Bytes too short for a head, or announcing more than they hold, return the outcome before ran is
// set. After that, each check is ANDed into consistent, so one failure sticks.
CacheTransferOutcome exerciseCacheMap(VelnorathContext* context, const uint8_t* bytes, size_t size) {
    CacheTransferOutcome outcome;
    // The map sits in words of its own, exactly as long as the bytes (rounded up to a word), so a
    // read past what its head announces shows; a head that announces more is not a map at all.
    if (size < 4 * kMapHeadWords) return outcome;
    // Rounds up to whole words, so 37 bytes take 10 words, and the zeroed allocation defines the
    // padding bytes.
    const uint64_t words = (size + 3) / 4;
    std::unique_ptr<uint32_t[]> map(new uint32_t[words]());
    std::memcpy(map.get(), bytes, size);
    const auto* head = reinterpret_cast<const VelnorathCacheMapRecord*>(map.get());
    // Summed in 64 bits so that large 32-bit counts cannot wrap past the check. Two node pairs,
    // one value pair, one invalidated word and 4 conditional bytes announce 36 + 16 + 8 + 4 + 4 =
    // 68 bytes.
    const uint64_t announced = 4 * kMapHeadWords + 8 * uint64_t(head->nodePairCount) +
                               8 * uint64_t(head->valuePairCount) + 4 * uint64_t(head->invalidateCount) +
                               uint64_t(head->conditionalBytes) + uint64_t(head->overrideBytes);
    if (announced > 4 * words) return outcome;

    // Built on the first call and reused by later ones, while the handles are new each time. The
    // font bytes outlive the handles that are given a pointer to them.
    static const tools::GraphBlob sourceGraph = transferTestGraph();
    static const tools::GraphBlob destinationGraph = otherTestGraph();
    static const FontBytes font = makeTestFont();
    LoadedHandle source;
    LoadedHandle destination;
    // A failed init counts as inconsistent, not as a refused map, because the graphs do not depend
    // on the input bytes.
    if (velnorathHandleInit(&source.handle, context, sourceGraph.data(), sourceGraph.size(), nullptr) != 0 ||
        velnorathHandleInit(&destination.handle, context, destinationGraph.data(), destinationGraph.size(),
                            nullptr) != 0) {
        outcome.consistent = false;
        return outcome;
    }
    const float colorA[4] = {0.8f, 0.4f, 0.2f, 1.0f};
    const float colorB[4] = {0.5f, 0.5f, 1.0f, 0.5f};
    const VelnorathFontData fontValue{font.data(), uint32_t(font.size()), 0};
    // Pushed before the render requests so that the source renders with these values instead of
    // its initial ones. The font matters for the fontCache check after the transfer.
    velnorathHandlePushSetInput(source.handle, 0, 0, VelnorathTypeFloat4, colorA, 0);
    velnorathHandlePushSetInput(source.handle, 0, 1, VelnorathTypeFloat4, colorB, 0);
    velnorathHandlePushSetInput(source.handle, 0, 4, VelnorathTypeFont, &fontValue, 0);
    const OutputBytes sourceOutputs = renderKeepingImages(context, source.handle);
    outcome.consistent &= everyOutputDelivered(sourceOutputs);
    outcome.checksum = mixBytes(sourceOutputs, outcome.checksum);

    // Taken after the source render and directly before the transfer, so any difference found on
    // failure comes from the transfer itself.
    const HandleSnapshot sourceBefore = snapshotHandle(source.handle);
    const HandleSnapshot destinationBefore = snapshotHandle(destination.handle);
    outcome.ran = true;
    outcome.code = velnorathHandleTransferCache(destination.handle, source.handle, head);
    if (outcome.code != VelnorathSuccess) {
        // A refused transfer must be all or nothing: images, values and usage of both handles have
        // to equal what they were.
        outcome.consistent &=
            snapshotHandle(source.handle) == sourceBefore && snapshotHandle(destination.handle) == destinationBefore;
        return outcome;
    }
    const HandleSnapshot sourceAfter = snapshotHandle(source.handle);
    // After a successful transfer the source may hold no node image, whether or not the map named
    // that node, and both usage counters must be back at zero.
    for (uint32_t status : sourceAfter.images) outcome.consistent &= status == kNodeImageNone;
    outcome.consistent &= sourceAfter.usageA == 0 && source.handle->budget.usageB == 0;
    // Fonts are not part of the hand-over: the source must still have its own cached.
    outcome.consistent &= source.handle->fontCache.first != nullptr;
    // Whatever images the map handed to whichever nodes, the destination renders from them.
    const OutputBytes outputs = renderOutputs(context, destination.handle);
    outcome.consistent &= everyOutputDelivered(outputs);
    // Continues from the source's checksum, so the final value covers both renders in order. A
    // refused transfer leaves just the source's part.
    outcome.checksum = mixBytes(outputs, outcome.checksum);
    return outcome;
}

// The core count override is in force only while the context is created and is cleared on failure
// too, so later contexts see the real count. Returns null if the init fails.
VelnorathContext* makeSingleWorkerContext() {
    overrideProcessorCoreCount(1);
    VelnorathContext* context = nullptr;
    const VelnorathErrorCode made = velnorathContextInit(&context, nullptr);
    clearProcessorCoreCountOverride();
    return made == VelnorathSuccess ? context : nullptr;
}

}  // namespace velnorath::test
