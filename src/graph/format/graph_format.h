// The compiled graph (GraphBlob): one block of little-endian bytes that the host hands to HandleInit
// and keeps unchanged while the handle lives. The engine reads it in place through a GraphLayout,
// the pointers and counts into the blob that every reader of the graph uses.
//
// Top level, offsets from the blob start B (a multiple of 16):
//   0                  u16 header word (format version and target)
//   2                  u16 outputCount, then outputCount OutputRecords (12 bytes, ascending id)
//   T = 4 + 12 x oc    u32 nodeCount, then nodeCount u32 node record offsets
//   G = T + 4 + 4 x nc GraphHeader (44 bytes, ending with the edge count E), E u32 predecessor
//                      indices, nodeCount u32 count words, u8 b (P = 1 << b), u8 unused,
//                      u16 inputCount, then the packed InputRecords
//
// A blob comes from a file, so it is checked before anything is built on it: parseGraphLayout walks
// the top-level tables with every read bounded by the given size, checkGraphRequirements makes the
// target and processor checks, and validateGraph proves, in time linear in the blob, every
// invariant the later readers rely on. After those three succeed the readers below need no checks.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <cstring>

namespace velnorath {

// Little-endian loads at any alignment.
inline uint16_t loadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline float loadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline constexpr uint16_t kGraphFormatVersion = 14;
inline constexpr uint8_t kGraphTarget = 19;
inline constexpr uint8_t kGraphCheckByte = 1;
inline constexpr uint16_t kGraphLevelWord = 3;
inline constexpr uint8_t kProcessorLevelSse41 = 1;  // any other value of the processor-level byte: SSE2

// The largest exponent b of the parameter slot count P = 1 << b that a graph may ask for: 2^24 slots
// give a ParameterValues area of 64 MiB, of which a handle keeps two plus one per worker.
inline constexpr uint32_t kMaxParameterSlotsLog2 = 24;
// ParameterValues holds kParameterHeadWords + P words; the initial values are copied from word 16 on.
inline constexpr uint64_t kParameterHeadWords = 64;
inline constexpr uint64_t kInitialValuesFirstWord = 16;

// Count words: bits 0-30 the number of predecessors in the node's list, bit 31 a NodeBypassRecord.
inline constexpr uint32_t kCountWordPredecessorMask = 0x7FFFFFFF;
inline constexpr uint32_t kCountWordBypass = 0x80000000;
// A handle keeps the predecessor count of a node in 13 bits and its successor count in 16.
inline constexpr uint64_t kMaxPredecessors = 0x1FFF;
inline constexpr uint64_t kMaxSuccessors = 0xFFFF;

// The dependent-count field of an InputRecord that means "every node depends on it, no list follows".
inline constexpr uint32_t kInputDependsOnAll = 0xFFF;
inline constexpr uint32_t kMaxValueType = VelnorathTypeInt4;

struct OutputRecord {
    uint32_t id;          // the table is sorted by ascending id
    uint16_t formatWord;  // bits 0-3 mip level count (0 = the full chain), bits 4-15 OutputFormatCode
    uint8_t flags;        // bit 7: no fixed size
    uint8_t valueType;    // ValueType: 5 image, 0-4 and 8-10 numeric
    uint32_t node;        // the node that produces the output
};
static_assert(sizeof(OutputRecord) == 12);

// Followed by the u32 indices of the dependent nodes, unless the count field is kInputDependsOnAll.
struct InputRecord {
    uint16_t countAndType;  // bits 0-11 dependent count, bits 12-15 ValueType
    uint16_t valueOffset;   // of the input's value in ParameterValues, in 32-bit words
    uint32_t id;
};
static_assert(sizeof(InputRecord) == 8);

struct GraphHeader {
    uint8_t checkByte;       // must be 1
    uint8_t processorLevel;  // 1 = the graph needs SSE4.1
    uint16_t levelWord;      // must be 3
    uint32_t initialValueBytes;
    uint32_t initialValueOffset;
    uint32_t codeBytes;  // 0 = the graph has no code
    uint32_t codeOffset;
    uint32_t constantBytes;
    uint32_t constantOffset;
    uint32_t reserved28;
    uint32_t resourceTableOffset;  // EmbeddedResourceTable, u64 entries relative to the resource base
    uint32_t resourceBaseOffset;
    uint32_t edgeCount;  // E
};
static_assert(sizeof(GraphHeader) == 44);

struct GraphLayout {
    const uint8_t* blobStart;
    const uint8_t* blobEnd;
    const OutputRecord* outputRecords;  // null when the graph has no outputs
    const uint32_t* nodeOffsets;
    // NOTE: the table may lie at any byte offset; read its entries with embeddedResource. Both are
    // null when their offset lies beyond the blob (validateGraph refuses such a graph).
    const uint64_t* resourceOffsets;
    const uint8_t* resourceBase;
    // The table of pointers to each InputRecord once buildInputRecordTable has run; until then the
    // address of the first packed record.
    const InputRecord* const* inputRecords;
    const GraphHeader* header;
    uint8_t target;
    uint16_t formatVersion;
    uint64_t inputCount;
    uint64_t outputCount;
    uint64_t nodeCount;
    uint64_t edgeCount;
    const uint32_t* edges;              // NodeEdgeTable
    const uint32_t* predecessorCounts;  // the count words
    uint64_t parameterSlots;            // P; 0 when the exponent exceeds kMaxParameterSlotsLog2
};

// Decodes the header word and walks the top-level tables into out. data must be a multiple of 16
// (HandleInit checks it). Returns BadDataHeader or FormatVersionMismatch for the header word, and
// MalformedGraph when a table it walks over does not fit in size bytes; nothing outside
// [data, data + size) is read.
VelnorathErrorCode parseGraphLayout(const void* data, uint64_t size, GraphLayout& out);

// The checks that depend on the running engine, in order: target (TargetMismatch), check byte
// (GraphHeaderMismatch), level word and the processor level against the feature word
// (CpuLevelUnsupported). HandleInit passes cpuFeatureFlags().
VelnorathErrorCode checkGraphRequirements(const GraphLayout& layout, uint32_t cpuFeatures);

// Scratch words validateGraph needs: nodeCount to count successors when the graph has enough edges
// for one node to exceed kMaxSuccessors, and a bit per ParameterValues word to find inputs sharing
// an image or pointer input's words when the graph has inputs; 0 when neither (and the scratch
// pointer may be null).
uint64_t validationScratchWords(const GraphLayout& layout);

// Proves the invariants of a well-formed blob on a layout from parseGraphLayout: every offset and
// table inside the blob, consistent edge counts, predecessors before their nodes, counts within
// what a handle stores, the parameter area and every value inside it, valid value types, output
// nodes that exist and strictly ascending output ids, image and pointer inputs at word 16 or above
// with words of their own. Returns Success or MalformedGraph; reads only inside the blob and writes
// only the scratch words.
VelnorathErrorCode validateGraph(const GraphLayout& layout, uint32_t* scratch);

inline const uint8_t* nodeRecord(const GraphLayout& layout, uint64_t node) {
    return layout.blobStart + layout.nodeOffsets[node];
}
// Bit 6 of the record's third byte.
inline bool isInlineNode(const uint8_t* record) { return (record[2] & 0x40) != 0; }

inline bool hasNoFixedSize(const OutputRecord* output) { return (output->flags & 0x80) != 0; }
inline uint32_t outputMipLevels(const OutputRecord* output) { return output->formatWord & 0xF; }
inline uint32_t outputFormatCode(const OutputRecord* output) { return output->formatWord >> 4; }
inline uint64_t outputIndex(const GraphLayout& layout, const OutputRecord* output) {
    return uint64_t(output - layout.outputRecords);
}

// Binary search over [first, end) by id; null when no record has it.
const OutputRecord* findOutputById(const OutputRecord* first, const OutputRecord* end, uint32_t id);

inline uint32_t inputValueType(const InputRecord* input) { return input->countAndType >> 12; }
// Image and pointer inputs: their two value words hold an address the host gave.
inline bool holdsHostPointer(uint32_t valueType) {
    return valueType == VelnorathTypeImage || valueType == VelnorathTypePointer;
}
inline bool inputDependsOnAll(const InputRecord* input) { return (input->countAndType & 0xFFF) == kInputDependsOnAll; }
// Entries of the dependent list that follows the record: 0 when every node depends on the input.
inline uint32_t inputListedDependents(const InputRecord* input) {
    return inputDependsOnAll(input) ? 0 : input->countAndType & 0xFFF;
}
inline const uint32_t* inputDependents(const InputRecord* input) {
    return reinterpret_cast<const uint32_t*>(input + 1);
}
inline uint64_t inputRecordBytes(const InputRecord* input) { return 8 + 4 * uint64_t(inputListedDependents(input)); }

// Words of ParameterValues a value of the type occupies: 1-4 for the float and integer types, 2 for
// an image, pointer or font; 0 for a code outside 0-10.
uint32_t valueTypeWords(uint32_t valueType);

// The first packed InputRecord, right after the parameter-area byte and the input count.
inline const uint8_t* packedInputRecords(const GraphLayout& layout) {
    return reinterpret_cast<const uint8_t*>(layout.predecessorCounts + layout.nodeCount) + 4;
}
// The exponent b of P, the byte after the count words.
inline uint8_t parameterSlotsLog2(const GraphLayout& layout) {
    return *reinterpret_cast<const uint8_t*>(layout.predecessorCounts + layout.nodeCount);
}

// True when ParameterValues words (word, word + 1) are the value of an input of valueType, an image
// or a pointer: the only words that may hold a pointer, because only the host writes them
// (PushSetInput). Pointers are never taken from the graph's own data, which comes from a file: those
// words start at zero, lie at word 16 or above, and no other input shares them (validateGraph). The
// type is the reader's: an image input holds a 32-byte InputImageRecord, a pointer input a list or
// an array the host sized for that, and neither may be read as the other.
bool isHostPointerWord(const GraphLayout& layout, uint64_t word, uint32_t valueType);

// Fills table[0 .. inputCount - 1] with the address of each packed InputRecord and points the
// layout's inputRecords at the table.
void buildInputRecordTable(GraphLayout& layout, const InputRecord** table);

// Start of embedded resource i: resource base + u64 entry i of the table. The table has no count
// in the blob, so each entry is checked when it is read: null when the entry or the start it gives
// lies outside the blob.
const uint8_t* embeddedResource(const GraphLayout& layout, uint64_t index);

}  // namespace velnorath
