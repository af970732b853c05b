// Node records and value modes: the head every NodeRecord shares, the per-kind positions of its
// common fields, the ValueMode of each parameter, the NodeParamHeader decoded from the head, and
// the EvaluationContext through which decoders reach the graph, its code and ParameterValues.
//
// A record is read through a RecordCursor bounded by the record's end (the nearest record start
// above it, or the blob's end): a reader that would run past it reads nothing, marks the cursor
// failed and takes the parameter's default, and the decoder refuses the node. Parameters are read
// in record order; a Dynamic one calls the graph's code at the moment it is read, so each reader
// takes what it needs from the result words at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graph/decoders/parameter_code.h"
#include "graph/format/graph_format.h"

namespace velnorath {

// Even kinds give a one-channel image, odd kinds an RGBA image.
enum NodeKind : uint8_t {
    KindGradientMapGray = 0,
    KindGradientMapColor = 1,
    KindBlendGray = 2,
    KindBlendColor = 3,
    KindTransformGray = 4,
    KindTransformColor = 5,
    KindGrayscale = 6,
    KindChannelShuffle = 7,
    KindPatternScatterGray = 8,
    KindPatternScatterColor = 9,
    KindShapeGray = 10,
    KindShapeColor = 11,
    KindUniformColorGray = 12,
    KindUniformColorColor = 13,
    KindHeightWarpGray = 14,
    KindHeightWarpColor = 15,
    KindEmbossGray = 16,
    KindEmbossColor = 17,
    KindGradientAlignedBlurGray = 18,
    KindGradientAlignedBlurColor = 19,
    KindBlurGray = 20,
    KindBlurColor = 21,
    KindDirectionalBlurGray = 22,
    KindDirectionalBlurColor = 23,
    KindDirectionalWarpGray = 24,
    KindDirectionalWarpColor = 25,
    KindSharpenGray = 26,
    KindSharpenColor = 27,
    KindReserved28 = 28,
    KindHsl = 29,
    KindLevelsGray = 30,
    KindLevelsColor = 31,
    KindImageInputGray = 32,
    KindImageInputColor = 33,
    KindTextGray = 34,
    KindTextColor = 35,
    KindReserved36 = 36,
    KindNormalMap = 37,
    KindAxisLookupGray = 38,
    KindAxisLookupColor = 39,
    KindParameterProgramGray = 40,
    KindParameterProgramColor = 41,
    KindDistanceGray = 42,
    KindDistanceColor = 43,
    KindCurvesGray = 44,
    KindCurvesColor = 45,
};

inline constexpr uint32_t kNodeKindCount = 46;
inline constexpr uint8_t kNodeKindMask = 0x7F;  // byte 0 bit 7 is not part of the kind

// The 2-bit mode of one parameter.
enum class ValueMode : uint8_t {
    Absent = 0,       // no bytes; the parameter's default
    Constant = 1,     // the words themselves, 4 bytes each
    Dynamic = 2,      // a u32 code entry offset; word k of the value is result word k
    PackedColor = 3,  // colour parameters: 4 bytes R, G, B, A scaled by 1/255; others: as Absent
};

// The mode whose two bits start at bit shift of a record byte.
inline ValueMode valueModeAt(uint8_t byte, unsigned shift) { return ValueMode((byte >> shift) & 3); }
// A 1-bit mode: Constant (0) or Dynamic (1); such a parameter is never absent.
inline ValueMode oneBitMode(uint8_t byte, unsigned bit) {
    return ((byte >> bit) & 1) != 0 ? ValueMode::Dynamic : ValueMode::Constant;
}

// The switch encoding: 0, 1 and 3 are the stored value itself, 2 calls the code.
inline constexpr uint8_t kSwitchDynamic = 2;

// Where the fields every kind has sit in its record (byte index, bit position); see nodeKindLayout.
inline constexpr uint8_t kNoField = 0xFF;

struct NodeKindLayout {
    uint8_t precisionByte, precisionShift;  // a 2-bit field
    uint8_t dynamicSizeByte, dynamicSizeBit;
    uint8_t headerWordsByte, headerWordsBit;             // kNoField: the kind never has header words
    uint8_t kindBitsByte, kindBitsShift, kindBitsWidth;  // width 0: the kind has no kindBits
    uint8_t tail;                                        // offset of the size tail from the record start
    // The tail moves to alternateTail when (record[alternateByte] & alternateMask) == alternateValue;
    // alternateTail 0: it never moves.
    uint8_t alternateByte, alternateMask, alternateValue, alternateTail;
};

// The layout of a kind, or null for the kinds without fields and decoder (28, 36, 46 and above).
const NodeKindLayout* nodeKindLayout(uint8_t kind);

// The decoded head of every node's parameters; the kind's own fields follow it in NodeParams.
struct NodeParamHeader {
    uint8_t kind;
    uint8_t log2Size;         // bits 4-7 log2 width, bits 0-3 log2 height
    uint8_t formatBits;       // bits 0-1 precision, bits 2-3 zero, bits 4-6 kindBits where the kind has them
    uint8_t headFlags;        // bits 0-2 record byte 2 bits 5-7, bit 4 hasHeaderWords
    uint32_t headerWords[4];  // written only when hasHeaderWords
};
static_assert(sizeof(NodeParamHeader) == 20);

inline constexpr uint8_t kHeadFlagHeaderWords = 0x10;

// precision values: 0 8-bit, 1 16-bit, 2 and 3 float.
inline uint32_t nodePrecision(const NodeParamHeader* p) { return p->formatBits & 3; }
inline uint32_t nodeLog2Width(const NodeParamHeader* p) { return p->log2Size >> 4; }
inline uint32_t nodeLog2Height(const NodeParamHeader* p) { return p->log2Size & 15; }

// What a decoder or a program call needs; one record per ParameterValues area.
struct EvaluationContext {
    GraphLayout layout;
    const uint8_t* codeBase;     // the executable copy of the code section; null without code
    const uint32_t* recordEnds;  // the layout's table from buildRecordEnds (nodeCount words)
    ParameterFrame frame;
    // 15 unless the host set a smaller maximum. NOTE: the host sets them without a lock while a render
    // may decode; every access goes through the relaxed atomics below.
    uint8_t maxLog2Width;
    uint8_t maxLog2Height;
};

inline constexpr uint8_t kMaxNodeLog2Size = 15;

inline uint32_t maxNodeLog2Width(const EvaluationContext* c) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(c->maxLog2Width)).load(std::memory_order_relaxed);
}
inline uint32_t maxNodeLog2Height(const EvaluationContext* c) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(c->maxLog2Height)).load(std::memory_order_relaxed);
}
inline void setMaxNodeLog2Size(EvaluationContext* c, uint32_t log2Width, uint32_t log2Height) {
    std::atomic_ref<uint8_t>(c->maxLog2Width).store(uint8_t(log2Width), std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(c->maxLog2Height).store(uint8_t(log2Height), std::memory_order_relaxed);
}

// ParameterValues words with a fixed meaning; the graph's parameters and inputs start at word 16.
enum ParameterValueWord : uint32_t {
    ValueWordNodeWidth = 1,       // f32 2^log2 width of the node being decoded
    ValueWordNodeHeight = 2,      // f32 2^log2 height
    ValueWordNodeLog2Width = 3,   // f32
    ValueWordNodeLog2Height = 4,  // f32
    ValueWordProgramX = 8,        // x and y of the point a program computes
    ValueWordProgramY = 9,
    ValueWordInputImageBlocks = 14,  // words 14-15: pointer to the current InputImageBlock array
    ValueWordFirstParameter = 16,
};

// Shared defaults, as f32 bits.
inline constexpr uint32_t kSizeFactorDefaults[2] = {0x3F800000, 0x3F800000};  // (1, 1)
inline constexpr uint32_t kGrayscaleWeightDefaults[4] = {0x3EAAAAAB, 0x3EAAAAAB, 0x3EAAAAAB, 0};

// The f32 factor of a PackedColor byte: 1/255.
inline constexpr uint32_t kPackedColorScaleBits = 0x3B808081;

// A position in a record and the end it may not pass. Once a read fails the cursor stays failed
// and reads nothing more.
struct RecordCursor {
    const uint8_t* position;
    const uint8_t* end;
    bool failed;

    size_t remaining() const { return failed ? 0 : size_t(end - position); }
    // The next n bytes, the cursor moved past them; null (and failed) when fewer remain.
    const uint8_t* take(size_t n) {
        if (n > remaining()) {
            failed = true;
            return nullptr;
        }
        const uint8_t* bytes = position;
        position += n;
        return bytes;
    }
    // The next u32, or 0 with the cursor failed.
    uint32_t takeU32() {
        const uint8_t* bytes = take(4);
        return bytes != nullptr ? loadU32(bytes) : 0;
    }
};

// Checks a decoder makes on what a record names before it goes into NodeParams, so no planner or
// kernel reads outside the blob, the values area or the node table.

// Whether index names a node of c's graph.
inline bool isNodeIndex(const EvaluationContext* c, uint64_t index) { return index < c->layout.nodeCount; }

// Blob start + offset when count items of itemBytes each, starting there, lie inside the blob; else
// null. count and itemBytes come from 32-bit fields, so the product cannot overflow.
inline const uint8_t* blobRange(const EvaluationContext* c, uint64_t offset, uint64_t count, uint64_t itemBytes) {
    const uint64_t blobBytes = uint64_t(c->layout.blobEnd - c->layout.blobStart);
    if (offset > blobBytes || count * itemBytes > blobBytes - offset) {
        return nullptr;
    }
    return c->layout.blobStart + offset;
}

// Words in c's ParameterValues area: 64 + P.
inline uint64_t parameterValueWords(const EvaluationContext* c) {
    return kParameterHeadWords + c->layout.parameterSlots;
}

// The 64-bit pointer the host stored at ParameterValues words (word, word + 1) as the value of an
// input of valueType: VelnorathTypeImage for an InputImageRecord, VelnorathTypePointer for a list or
// an array the graph reads. False when the pair does not lie inside the values area or is not the
// value of an input of that type: a pointer the graph's own data planted there would be followed
// blindly, and another type's would be read as what it does not point at.
inline bool readValuePointer(const EvaluationContext* c, uint64_t word, uint32_t valueType, const uint8_t** out) {
    if (word + 1 >= parameterValueWords(c) || !isHostPointerWord(c->layout, word, valueType)) {
        return false;
    }
    std::memcpy(static_cast<void*>(out), c->frame.values + word, sizeof(*out));
    return true;
}

// Fills out[0 .. nodeCount - 1] with the node record offsets in ascending order: each entry above
// a record's start is where that record ends. Built once per layout in O(n log n), so finding one
// record's end costs a binary search instead of a pass over the offset table.
void buildRecordEnds(const GraphLayout* g, uint32_t* out);

// The bytes of node i's record: from its offset to the nearest record start above it (looked up in
// recordEnds, the table buildRecordEnds made for g), else to the blob's end. False for a node
// index outside the graph or an offset at or past the blob's end. Needs a layout that validateGraph
// accepted.
bool nodeRecordBounds(const GraphLayout* g, const uint32_t* recordEnds, uint64_t node, const uint8_t** begin,
                      const uint8_t** end);

enum class NodeHeadResult : uint8_t {
    Decoded,    // the head is in NodeParamHeader and the fixed fields lie inside the record
    NoDecoder,  // kinds 28, 36 and 46 or more: evaluating the node does nothing
    Truncated,  // the record ends before its size tail: the node is refused
};

// The rest of a decoded head: the cursor placed at the size tail, bounded by the record's end.
struct NodeRecordHead {
    const uint8_t* record;  // the record's first byte; the fixed fields are read from here
    const NodeKindLayout* layout;
    RecordCursor cursor;
    bool dynamicSize;
};

// Decodes the head bytes of [record, end) into p: kind, log2Size = byte 1 (before the dynamic size
// and the clamp), formatBits and headFlags. The upper half of formatBits is left as it was for
// kinds without kindBits; headerWords are left to readNodeSizeHeader. On Decoded every byte before
// the kind's size tail lies inside the record, so a decoder reads its fixed fields at fixed
// offsets without further checks.
NodeHeadResult decodeNodeHead(const uint8_t* record, const uint8_t* end, NodeParamHeader* p, NodeRecordHead* out);

// Calls the code at the u32 entry offset under the cursor (the cursor moves past it) and returns
// the result words; null, with the cursor failed and no call made, when the offset is not in the
// record or names no byte of the code section.
const uint32_t* callParameterCodeAtCursor(EvaluationContext* c, RecordCursor* cursor);

// Reads the size tail: the dynamic size when dynamicSize, the four header words when hasHeaderWords,
// then clamps log2Size to c's maxima and writes ParameterValues words 1-4 (size and log2 size of
// the node as f32). On entry p->log2Size holds record byte 1 and p->headFlags is complete.
void readNodeSizeHeader(EvaluationContext* c, RecordCursor* cursor, bool dynamicSize, NodeParamHeader* p);

// The dynamic-size step of readNodeSizeHeader, with the entry offset it reads: result words 0
// (width) and 1 (height), each + 0.5, NaN and values below 0.5 to 0.5, values above 15.5 to 15.5,
// truncated. False, log2Size unchanged, when the offset names no code.
bool readDynamicNodeSize(EvaluationContext* c, uint32_t entryOffset, NodeParamHeader* p);

// One f32 parameter; Absent and PackedColor give d.
float readFloatParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, float d);

// A parameter of count words, copied to out (count is at most 16 for a Dynamic one). Absent and
// PackedColor give the defaults; a failed read gives the defaults too.
void readWordsParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, uint64_t count,
                    const uint32_t* defaults, uint32_t* out);
void readWordsParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, uint64_t count,
                    const uint32_t* defaults, float* out);

// The two-word sizeFactor (x, y), default (1, 1).
void readPairParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, float sizeFactor[2]);

// Four words; PackedColor reads 4 bytes, each times 1/255.
void readColorParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, const uint32_t* defaults, float* out);

// A switch: 0, 1 and 3 as they are; 2 calls the code and gives 1 when result word 0, as an
// integer, is non-zero (so -0.0 is on), else 0. Only the Dynamic form takes record bytes.
uint32_t readSwitchParam(EvaluationContext* c, RecordCursor* cursor, uint8_t switchBits);

// A copy for another ParameterValues area: layout, record ends, code base, constant data and
// maxima, its frame pointed at values, the frame's other words zero.
void copyEvaluationContext(const EvaluationContext* from, EvaluationContext* to, uint32_t* values);

// (64 + P) * 4.
uint64_t parameterValuesBytes(const GraphLayout* g);

// Sets c's values area to its initial state: every word 0, then words 1 and 2 = 1.0f and the
// blob's initial parameter values from word 16 on (validateGraph proved they fit).
void resetParameterValues(EvaluationContext* c);

}  // namespace velnorath
