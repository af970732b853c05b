/*
 * Turns arbitrary bytes into a graph blob and renders it through the public API. A Reader hands
 * out the bytes in order, so the order of the reads is itself the description's format. The graph
 * is built first and the blob offsets inside its records are patched afterwards, once the
 * resources have their places. The exercise then loads the blob, renders, reads and releases each
 * delivered texture, and folds the pixels into one checksum.
 */
#include "support/node_records_exercise.h"

#include <algorithm>
#include <vector>

#include "graph/evaluation/output_conversion.h"
#include "graph_builder/node_encoders_early.h"

namespace velnorath::test {

namespace {

constexpr uint32_t kKindCount = 46;
constexpr uint32_t kSources = 4;
constexpr uint64_t kMemoryLimit = uint64_t{8} << 20;
constexpr uint32_t kMaxLog2Side = 7;
// Returns only: any entry offset below this returns at once.
constexpr size_t kCodeBytes = 4096;

// Indexed by three bits of the output byte, so it needs eight entries; reordering them changes
// what a saved description means.
constexpr uint16_t kFormats[8] = {VelnorathFormatRgba8,   VelnorathFormatL8,  VelnorathFormatRgba16f,
                                  VelnorathFormatL16,     VelnorathFormatRgba32f, VelnorathFormatBc1,
                                  VelnorathFormatBc3,     VelnorathFormatBc5};

// The record fields that hold blob offsets, by kind: shape lists, pattern programs, text and font
// data, gradient keys and curves.
std::vector<uint32_t> offsetFields(uint32_t kind) {
    // Byte offsets within the record, in ascending order: the first is paired with the first
    // resource and the second with the second.
    switch (kind) {
        case 0: case 1: case 44: case 45: return {12};
        case 8: case 9: return {8};
        case 10: case 11: return {4};
        case 34: case 35: return {8, 12};
        default: return {};
    }
}

// Reads the description's bytes in order; past the end every read is 0 and ended() holds.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool ended() const { return at >= size; }
};

// Bytes of every level of a delivered texture, from its record alone.
uint64_t textureBytes(const VelnorathTextureRecord& texture) {
    OutputFormatInfo info;
    lookupOutputFormat(texture.format, &info);
    const uint32_t blockLog2 = info.encodeOpCode != 0 ? 2 : 0;
    const uint32_t log2Width = uint32_t(__builtin_ctz(texture.width));
    const uint32_t log2Height = uint32_t(__builtin_ctz(texture.height));
    uint64_t total = 0;
    for (uint32_t level = 0; level < texture.mipCount; ++level) {
        const uint32_t w = mipLevelLog2(log2Width, level);
        const uint32_t h = mipLevelLog2(log2Height, level);
        // The inner minimum keeps a side shorter than a block at one whole block. With 4 x 4
        // blocks, a 128 x 32 level has 2^(5 + 3) = 256 blocks, and a 2 x 1 level has 2^(0 + 0) =
        // 1.
        total += uint64_t(info.unitBytes) << ((w - std::min(w, blockLog2)) + (h - std::min(h, blockLog2)));
    }
    return total;
}

}  // namespace

tools::GraphBlob nodeRecordsGraph(const uint8_t* data, size_t size) {
    Reader in{data, size};
    tools::GraphBuilder b;
    tools::UniformColorNode source;
    source.head.log2Width = 4;
    source.head.log2Height = 4;
    source.value = tools::ParamValue::constantFloats({0.6f});
    b.addNode(tools::encodeUniformColorNode(source));
    source.color = true;
    source.value = tools::ParamValue::constantFloats({0.2f, 0.7f, 0.4f, 0.9f});
    b.addNode(tools::encodeUniformColorNode(source));
    source.color = false;
    source.value = tools::ParamValue::constantFloats({0.3f});
    b.addNode(tools::encodeUniformColorNode(source));
    source.color = true;
    source.value = tools::ParamValue::constantFloats({0.9f, 0.45f, 0.1f, 1.0f});
    b.addNode(tools::encodeUniformColorNode(source));

    // Resource offsets are known only after the build, so the fields to patch are noted here until
    // then.
    struct Pointing {
        uint32_t node;
        std::vector<uint32_t> fields;
    };
    std::vector<Pointing> pointing;
    // One to eight nodes, fewer when the bytes run out; an empty description leaves just the four
    // sources.
    const uint32_t count = uint32_t(in.next() & 7) + 1;
    for (uint32_t i = 0; i < count && !in.ended(); ++i) {
        const uint32_t kind = in.next() % kKindCount;
        const uint8_t sizes = in.next();
        const uint8_t output = in.next();
        const uint32_t length = 8 + 4 * (in.next() % 31);
        tools::Bytes record(length, 0);
        record[0] = uint8_t(kind);
        // Width goes in the high four bits and height in the low four: sizes 6 gives 4 + 2 and 4 +
        // 1, so 0x65, a 64 x 32 node.
        record[1] = uint8_t(((4 + (sizes & 3)) << 4) | (4 + ((sizes >> 2) & 3)));
        for (uint32_t k = 2; k < length && !in.ended(); ++k) record[k] = in.next();
        const uint32_t node = kSources + i;
        std::vector<uint32_t> predecessors;
        // The modulo picks a node added earlier, so the graph cannot have a cycle; node is at
        // least 4 here, never zero.
        for (uint32_t k = 0; k < uint32_t((output >> 5) & 3); ++k) predecessors.push_back(in.next() % node);
        std::sort(predecessors.begin(), predecessors.end());
        predecessors.erase(std::unique(predecessors.begin(), predecessors.end()), predecessors.end());
        b.addNode(record, predecessors);
        b.addOutput(node, node, kFormats[output & 7], VelnorathTypeImage, (output & 8) != 0 ? 0 : 1);
        if ((output & 16) != 0) {
            std::vector<uint32_t> fields;
            for (uint32_t field : offsetFields(kind)) {
                // A field that would run past the record is dropped. Kind 34 with 12 bytes keeps
                // field 8 and loses field 12; as the fields ascend, only later ones go and the
                // pairing with the resources holds.
                if (field + 4 <= length) fields.push_back(field);
            }
            pointing.push_back({node, fields});
        }
    }
    const size_t firstBytes = size_t(in.next()) | size_t(in.next()) << 8;
    const size_t rest = size - std::min(in.at, size);
    const uint8_t* from = data + std::min(in.at, size);
    tools::Bytes first(from, from + std::min(firstBytes, rest));
    tools::Bytes second(from + first.size(), from + rest);
    // Sixteen zero bytes stand in for an empty resource, so that the modulo by its length below
    // never divides by zero.
    if (first.empty()) first.assign(16, 0);
    if (second.empty()) second.assign(16, 0);
    const uint32_t resources[2] = {b.addResource(first), b.addResource(second)};
    b.setCode(tools::Bytes(kCodeBytes, 0xC3));
    tools::GraphBlob blob = b.build();
    const uint64_t lengths[2] = {first.size(), second.size()};
    for (const Pointing& p : pointing) {
        for (size_t k = 0; k < p.fields.size(); ++k) {
            const uint64_t at = blob.nodeRecordOffset(p.node) + p.fields[k];
            // Keeps the offset inside the resource: a field value of 37 with a length of 16 points
            // 5 bytes past its start.
            const uint64_t within = blob.peek32(at) % lengths[k];
            blob.poke32(at, uint32_t(blob.resourceOffset(resources[k]) + within));
        }
    }
    return blob;
}

NodeRecordsResult exerciseNodeRecords(VelnorathContext* context, const uint8_t* data, size_t size) {
    NodeRecordsResult result{false, 0, true, 0};
    const tools::GraphBlob blob = nodeRecordsGraph(data, size);
    VelnorathRuntimeSettings settings{};
    settings.memoryLimitA = kMemoryLimit;
    VelnorathHandle* handle = nullptr;
    // A rejected graph is an ordinary result: loaded stays false, nothing is delivered and
    // consistent stays true.
    if (velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings) != VelnorathSuccess) return result;
    result.loaded = true;
    VelnorathGraphDesc desc{};
    velnorathHandleGetDesc(handle, &desc);
    velnorathHandleSetMaxNodeSize(handle, kMaxLog2Side, kMaxLog2Side);
    velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0);
    velnorathHandleStart(handle, 0);
    for (uint32_t i = 0; i < desc.outputCount; ++i) {
        VelnorathTextureRecord texture{};
        if (velnorathHandleGetOutputs(handle, 0, i, 1, &texture) != VelnorathSuccess) continue;
        if ((texture.buffer == nullptr) != (texture.mipCount == 0)) result.consistent = false;
        // Must come before textureBytes, whose bit counts need a width and height other than zero.
        if (texture.buffer == nullptr) continue;
        const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
        // Multiplying by 31 makes the sum depend on byte order, and it runs on across the outputs,
        // wrapping at 64 bits.
        for (uint64_t k = 0, n = textureBytes(texture); k < n; ++k) result.checksum = result.checksum * 31 + bytes[k];
        result.delivered += 1;
        velnorathContextTextureRelease(context, &texture);
    }
    velnorathHandleRelease(handle);
    return result;
}

}  // namespace velnorath::test
