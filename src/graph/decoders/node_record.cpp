// Head decoding, the bounded field readers and the dynamic node size.
#include "graph/decoders/node_record.h"

#include <algorithm>
#include <bit>

#include "image/simd.h"

namespace velnorath {

namespace {

struct LayoutRow {
    uint8_t kind;  // the even kind of a pair, or the single kind
    NodeKindLayout layout;
};

// The layout of a kind with one tail and no kindBits. decodeNodeHead takes a zero kindBitsWidth
// and a zero alternateTail to mean that the kind has neither. The initializer is positional, so it
// must keep the member order of NodeKindLayout.
constexpr NodeKindLayout fields(uint8_t precisionByte, uint8_t precisionShift, uint8_t dynamicSizeByte,
                                uint8_t dynamicSizeBit, uint8_t headerWordsByte, uint8_t headerWordsBit, uint8_t tail) {
    return {precisionByte,
            precisionShift,
            dynamicSizeByte,
            dynamicSizeBit,
            headerWordsByte,
            headerWordsBit,
            kNoField,
            0,
            0,
            tail,
            0,
            0,
            0,
            0};
}

// Changes its own copy and returns it, so calls can be nested inside the constexpr table. With
// shift 1 and width 3, a byte of 0x0A gives (0x0A >> 1) & 7 = 5.
constexpr NodeKindLayout withKindBits(NodeKindLayout l, uint8_t byte, uint8_t shift, uint8_t width) {
    l.kindBitsByte = byte;
    l.kindBitsShift = shift;
    l.kindBitsWidth = width;
    return l;
}

// The second tail applies when the masked byte equals value. With mask 0x60, value 0x40 and tail
// 20, a byte of 0x55 masks to 0x40 and moves the tail to 20, while 0x35 masks to 0x20 and keeps
// the first one.
constexpr NodeKindLayout withAlternateTail(NodeKindLayout l, uint8_t byte, uint8_t mask, uint8_t value, uint8_t tail) {
    l.alternateByte = byte;
    l.alternateMask = mask;
    l.alternateValue = value;
    l.alternateTail = tail;
    return l;
}

// Per kind: precision, dynamic-size flag, header-words flag, kindBits and the size tail's offset.
// A pair of kinds (gray, colour) shares one layout.
constexpr NodeKindLayout kNoLayout{};
// The row number is the kind, so the reserved rows must stay to keep later kinds in place. As an
// example, fields(2, 2, 2, 4, 3, 7, 16) puts the precision in b2 bits 2-3, the dynamic-size flag
// in b2 bit 4, the header-words flag in b3 bit 7 and the size tail at byte 16.
constexpr NodeKindLayout kLayouts[kNodeKindCount] = {
    // 0/1 gradient map: b2 bits 0-1 gradientBits; the tail moves to 20 when keyMode (b3 bits 5-6) is 2.
    withAlternateTail(withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 2, 0, 2), 3, 0x60, 0x40, 20),
    withAlternateTail(withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 2, 0, 2), 3, 0x60, 0x40, 20),
    fields(2, 2, 2, 4, 2, 0, 16),                         // 2 blend
    fields(2, 2, 2, 4, 2, 0, 16),                         // 3
    withKindBits(fields(2, 3, 3, 0, 2, 0, 12), 5, 6, 2),  // 4 transform: b5 bits 6-7
    withKindBits(fields(2, 3, 3, 0, 2, 0, 12), 5, 6, 2),  // 5
    fields(2, 2, 2, 4, 2, 1, 8),                          // 6 grayscale
    fields(2, 2, 2, 4, 2, 1, 16),                         // 7 channel shuffle
    withKindBits(fields(2, 3, 4, 2, 4, 7, 12), 2, 1, 2),  // 8 pattern scatter: b2 bits 1-2
    withKindBits(fields(2, 3, 4, 2, 4, 7, 12), 2, 1, 2),  // 9
    withKindBits(fields(2, 3, 3, 3, 3, 7, 8), 2, 1, 2),   // 10 shape: b2 bits 1-2
    withKindBits(fields(2, 3, 3, 3, 3, 7, 8), 2, 1, 2),   // 11
    fields(2, 3, 3, 7, 2, 2, 4),                          // 12 uniform colour
    fields(2, 3, 3, 7, 2, 2, 4),                          // 13
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 3, 2, 2),  // 14 height warp: b3 bits 2-3
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 3, 2, 2),  // 15
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 3, 1, 3),  // 16 emboss: b3 bits 1-3
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 3, 1, 3),  // 17
    withKindBits(fields(3, 5, 3, 0, 2, 2, 12), 3, 7, 1),  // 18 gradient-aligned blur: b3 bit 7
    withKindBits(fields(3, 5, 3, 0, 2, 2, 12), 3, 7, 1),  // 19
    withKindBits(fields(3, 0, 3, 2, 2, 2, 8), 3, 5, 3),   // 20 blur: b3 bits 5-7
    withKindBits(fields(3, 0, 3, 2, 2, 2, 8), 3, 5, 3),   // 21
    withKindBits(fields(3, 6, 3, 0, 2, 2, 8), 3, 1, 1),   // 22 directional blur: b3 bit 1
    withKindBits(fields(3, 6, 3, 0, 2, 2, 8), 3, 1, 1),   // 23
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 3, 3, 1),  // 24 directional warp: b3 bit 3
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 3, 3, 1),  // 25
    withKindBits(fields(2, 2, 2, 4, 3, 7, 12), 3, 3, 2),  // 26 sharpen: b3 bits 3-4
    withKindBits(fields(2, 2, 2, 4, 3, 7, 12), 3, 3, 2),  // 27
    kNoLayout,                                            // 28 reserved
    withKindBits(fields(2, 2, 2, 4, 3, 7, 8), 2, 0, 2),   // 29 hue-saturation-lightness: b2 bits 0-1
    fields(2, 2, 2, 4, 2, 1, 8),                          // 30 levels
    fields(2, 2, 2, 4, 2, 1, 8),                          // 31
    // 32/33 image input: the tail moves to 24 when the image comes from the values (b2 bit 3).
    withAlternateTail(fields(3, 6, 2, 2, 2, 4, 8), 2, 0x08, 0x08, 24),
    withAlternateTail(fields(3, 6, 2, 2, 2, 4, 8), 2, 0x08, 0x08, 24), fields(2, 3, 2, 0, 2, 1, 16),  // 34 text
    fields(2, 3, 2, 0, 2, 1, 16),                                                                     // 35
    kNoLayout,                                                                                        // 36 reserved
    withKindBits(fields(2, 2, 2, 4, 3, 6, 12), 3, 7, 1),  // 37 normal map: b3 bit 7
    withKindBits(fields(2, 2, 2, 4, 3, 7, 12), 2, 0, 2),  // 38 axis lookup: b2 bits 0-1
    withKindBits(fields(2, 2, 2, 4, 3, 7, 12), 2, 0, 2),  // 39
    fields(2, 2, 2, 4, kNoField, 0, 4),                   // 40 parameter program: never header words
    fields(2, 2, 2, 4, kNoField, 0, 4),                   // 41
    // 42/43 distance: the tail moves to 16 with a second input (b3 bit 2).
    withAlternateTail(fields(2, 2, 2, 4, 3, 7, 12), 3, 0x04, 0x04, 16),
    withAlternateTail(fields(2, 2, 2, 4, 3, 7, 12), 3, 0x04, 0x04, 16),
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 2, 0, 2),  // 44 curves: b2 bits 0-1
    withKindBits(fields(2, 2, 2, 4, 3, 7, 16), 2, 0, 2),  // 45
};

uint32_t floatBits(float v) { return std::bit_cast<uint32_t>(v); }

// One axis of a dynamic size: r + 0.5, NaN and anything below 0.5 taken as 0.5, anything above
// 15.5 as 15.5, truncated toward zero: 0 to 15.
uint8_t dynamicAxisLog2(uint32_t resultBits) {
    // Adding 0.5 before the truncation rounds to the nearest step: 9.4 becomes 9.9 and gives 9,
    // while 9.5 becomes 10.0 and gives 10.
    float v = std::bit_cast<float>(resultBits) + 0.5f;
    // Written as a negated comparison because every comparison with NaN is false; v < 0.5f would
    // let NaN through to the conversion.
    if (!(v >= 0.5f)) {
        v = 0.5f;
    } else if (v > 15.5f) {
        v = 15.5f;
    }
    return uint8_t(truncateToInt32(v));
}

// Width goes in the high four bits and height in the low four, which the limit of 15 per axis
// makes possible. Results 9.0 and 8.0 give 0x98, a node of 512 by 256.
uint8_t dynamicLog2Size(const uint32_t* results) {
    return uint8_t(dynamicAxisLog2(results[0]) << 4 | dynamicAxisLog2(results[1]));
}

void copyWords(void* out, const void* words, uint64_t count) { std::memcpy(out, words, size_t(count) * 4); }

// The words of a count-word parameter into out, whatever their type.
void readWordsInto(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, uint64_t count, const uint32_t* defaults,
                   void* out) {
    // Stays on the defaults unless a read succeeds, so out receives count words even when the
    // cursor fails.
    const void* words = defaults;
    if (mode == ValueMode::Constant) {
        // Divides the bytes left instead of multiplying count, which cannot overflow. With 10
        // bytes left, 2 words pass and 3 fail.
        if (count > cursor->remaining() / 4) {
            cursor->failed = true;
        } else {
            words = cursor->take(size_t(count) * 4);
        }
    } else if (mode == ValueMode::Dynamic) {
        // A Dynamic value is at most the frame's 16 result words.
        if (count > kParameterResultWords) {
            cursor->failed = true;
        } else if (const uint32_t* results = callParameterCodeAtCursor(c, cursor)) {
            words = results;
        }
    }
    // Copied as raw bytes, so the record needs no alignment and the bit patterns reach a float or
    // an integer array unchanged.
    copyWords(out, words, count);
}

}  // namespace

// The reserved kinds have rows in kLayouts, but they are empty, so they are turned away here along
// with kinds past the table.
const NodeKindLayout* nodeKindLayout(uint8_t kind) {
    if (kind >= kNodeKindCount || kind == KindReserved28 || kind == KindReserved36) {
        return nullptr;
    }
    return &kLayouts[kind];
}

// Records need not lie in node order, so their starts are sorted into a separate table, where the
// next higher start marks the end of a record. out needs room for nodeCount words; nodeOffsets
// itself is left as it is.
void buildRecordEnds(const GraphLayout* g, uint32_t* out) {
    std::copy(g->nodeOffsets, g->nodeOffsets + g->nodeCount, out);
    std::sort(out, out + g->nodeCount);
}

// recordEnds must be the table buildRecordEnds made for the same layout. With node offsets 40, 8
// and 24 the table is 8, 24, 40: node 2 runs from 24 to 40, and node 0, the last in the blob, runs
// to blobEnd.
bool nodeRecordBounds(const GraphLayout* g, const uint32_t* recordEnds, uint64_t node, const uint8_t** begin,
                      const uint8_t** end) {
    if (node >= g->nodeCount) {
        return false;
    }
    const uint64_t blobBytes = uint64_t(g->blobEnd - g->blobStart);
    const uint32_t start = g->nodeOffsets[node];
    if (start >= blobBytes) {
        return false;
    }
    // Records sharing a start are the same record; the next one begins strictly above.
    const uint32_t* tableEnd = recordEnds + g->nodeCount;
    const uint32_t* next = std::upper_bound(recordEnds, tableEnd, start);
    *begin = g->blobStart + start;
    *end = next != tableEnd ? g->blobStart + *next : g->blobEnd;
    return true;
}

// p and out are written only once the record is known to reach its tail. On NoDecoder and
// Truncated both keep what the caller put there.
NodeHeadResult decodeNodeHead(const uint8_t* record, const uint8_t* end, NodeParamHeader* p, NodeRecordHead* out) {
    // At least one byte is needed before the kind can be read.
    if (record >= end) {
        return NodeHeadResult::Truncated;
    }
    const uint8_t kind = record[0] & kNodeKindMask;
    const NodeKindLayout* layout = nodeKindLayout(kind);
    if (layout == nullptr) {
        return NodeHeadResult::NoDecoder;
    }
    // Every head and flag byte a kind reads lies before its shortest tail, so checking the tail
    // first makes the alternate-tail test safe.
    const size_t bytes = size_t(end - record);
    if (bytes < layout->tail) {
        return NodeHeadResult::Truncated;
    }
    uint32_t tail = layout->tail;
    // A zero alternateTail must be ruled out first: for a kind without one, mask and value are
    // both 0 and the comparison would hold for any record.
    if (layout->alternateTail != 0 &&
        (record[layout->alternateByte] & layout->alternateMask) == layout->alternateValue) {
        tail = layout->alternateTail;
        if (bytes < tail) {
            return NodeHeadResult::Truncated;
        }
    }

    p->kind = kind;
    p->log2Size = record[1];
    const uint8_t precision = (record[layout->precisionByte] >> layout->precisionShift) & 3;
    if (layout->kindBitsWidth != 0) {
        const uint8_t kindBits =
            (record[layout->kindBitsByte] >> layout->kindBitsShift) & uint8_t((1u << layout->kindBitsWidth) - 1);
        // Precision sits in the low four bits and kindBits in the high four: precision 2 with
        // kindBits 5 gives 0x52.
        p->formatBits = uint8_t(precision | kindBits << 4);
    } else {
        p->formatBits = uint8_t((p->formatBits & 0xF0) | precision);
    }
    // kNoField marks a kind without the flag and is no byte position, so it is tested before the
    // record is indexed.
    const bool headerWords =
        layout->headerWordsByte != kNoField && ((record[layout->headerWordsByte] >> layout->headerWordsBit) & 1) != 0;
    // The top three bits of b2 land in bits 0-2, so a b2 of 0xA0 contributes 5; the header-words
    // flag is added to them.
    p->headFlags = uint8_t((record[2] >> 5) | (headerWords ? kHeadFlagHeaderWords : 0));

    out->record = record;
    out->layout = layout;
    // Parameter reads start at the size tail and are bounded by the end of the record.
    out->cursor = RecordCursor{record + tail, end, false};
    out->dynamicSize = ((record[layout->dynamicSizeByte] >> layout->dynamicSizeBit) & 1) != 0;
    return NodeHeadResult::Decoded;
}

// Takes a 4-byte code offset and runs that code. The offset is tested with isCodeEntry before the
// call, since it comes straight from the record; on refusal the cursor is marked failed and
// nothing runs.
const uint32_t* callParameterCodeAtCursor(EvaluationContext* c, RecordCursor* cursor) {
    const uint8_t* bytes = cursor->take(4);
    if (bytes == nullptr) {
        return nullptr;
    }
    const uint32_t entryOffset = loadU32(bytes);
    if (!isCodeEntry(c, entryOffset)) {
        cursor->failed = true;
        return nullptr;
    }
    return callParameterCode(entryOffset, c);
}

// Reads the size tail in record order, an optional code offset for the size and then optional
// header words, and publishes the clamped size. Decoders call it before their own parameters,
// because it moves the cursor to the first of them.
void readNodeSizeHeader(EvaluationContext* c, RecordCursor* cursor, bool dynamicSize, NodeParamHeader* p) {
    // A cursor that has already failed leaves the head and the size words untouched.
    if (cursor->failed) {
        return;
    }
    if (dynamicSize) {
        const uint32_t entryOffset = cursor->takeU32();
        if (cursor->failed) {
            return;
        }
        if (!readDynamicNodeSize(c, entryOffset, p)) {
            cursor->failed = true;
            return;
        }
    }
    // decodeNodeHead puts the b2 bits in the low half of headFlags, so they do not trigger this
    // read.
    if ((p->headFlags & 0xF0) != 0) {
        const uint8_t* words = cursor->take(8);
        if (words == nullptr) {
            return;
        }
        for (int k = 0; k < 4; ++k) {
            p->headerWords[k] = loadU16(words + 2 * k);
        }
    }
    // Applied to stored and dynamic sizes alike. A log2 width of 12 under a maximum of 11 becomes
    // 11, a width of 2048.
    const uint32_t log2Width = std::min(nodeLog2Width(p), maxNodeLog2Width(c));
    const uint32_t log2Height = std::min(nodeLog2Height(p), maxNodeLog2Height(c));
    p->log2Size = uint8_t(log2Width << 4 | log2Height);

    // Parameters read after the tail see the node's final size.
    uint32_t* values = c->frame.values;
    // Parameter code reads these words as floats, so a log2 width of 9 is stored as 512.0 here and
    // as 9.0 in the log2 word.
    values[ValueWordNodeWidth] = floatBits(float(1u << log2Width));
    values[ValueWordNodeHeight] = floatBits(float(1u << log2Height));
    values[ValueWordNodeLog2Width] = floatBits(float(log2Width));
    values[ValueWordNodeLog2Height] = floatBits(float(log2Height));
}

// Stores the size as the code returned it, at most 15 per axis; readNodeSizeHeader clamps it to
// the context's maximum afterwards. On false, log2Size is unchanged.
bool readDynamicNodeSize(EvaluationContext* c, uint32_t entryOffset, NodeParamHeader* p) {
    if (!isCodeEntry(c, entryOffset)) {
        return false;
    }
    p->log2Size = dynamicLog2Size(callParameterCode(entryOffset, c));
    return true;
}

// A constant is 4 bytes in the record and a dynamic value a 4-byte code offset. Any other mode
// consumes nothing and returns d. A failed read returns d too, so callers must look at
// cursor->failed to tell the cases apart.
float readFloatParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, float d) {
    if (mode == ValueMode::Constant) {
        const uint8_t* bytes = cursor->take(4);
        return bytes != nullptr ? loadF32(bytes) : d;
    }
    if (mode == ValueMode::Dynamic) {
        const uint32_t* results = callParameterCodeAtCursor(c, cursor);
        return results != nullptr ? std::bit_cast<float>(results[0]) : d;
    }
    return d;
}

void readWordsParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, uint64_t count,
                    const uint32_t* defaults, uint32_t* out) {
    readWordsInto(c, cursor, mode, count, defaults, out);
}

// Defaults are bit patterns, not numbers to convert: 0x3F800000 arrives in out as 1.0f.
void readWordsParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, uint64_t count,
                    const uint32_t* defaults, float* out) {
    readWordsInto(c, cursor, mode, count, defaults, out);
}

void readPairParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, float sizeFactor[2]) {
    readWordsParam(c, cursor, mode, 2, kSizeFactorDefaults, sizeFactor);
}

// A packed colour takes 4 bytes where a constant one takes 16, so the mode also decides where the
// next parameter starts.
void readColorParam(EvaluationContext* c, RecordCursor* cursor, ValueMode mode, const uint32_t* defaults, float* out) {
    if (mode != ValueMode::PackedColor) {
        readWordsParam(c, cursor, mode, 4, defaults, out);
        return;
    }
    const uint8_t* bytes = cursor->take(4);
    if (bytes == nullptr) {
        // As in readWordsInto, a failed read still leaves all four channels set.
        copyWords(out, defaults, 4);
        return;
    }
    const float scale = std::bit_cast<float>(kPackedColorScaleBits);
    for (int k = 0; k < 4; ++k) {
        // The channels keep their byte order, the first byte going to out[0].
        out[k] = float(bytes[k]) * scale;
    }
}

uint32_t readSwitchParam(EvaluationContext* c, RecordCursor* cursor, uint8_t switchBits) {
    // Callers may pass a whole record byte, as decodeHeightWarpNode does with record[4]; the bits
    // above the lowest two are dropped, so 0xFD reads as 1.
    switchBits &= 3;
    if (switchBits != kSwitchDynamic) {
        return switchBits;
    }
    // Compared as an integer: a result of -0.0 is on.
    const uint32_t* results = callParameterCodeAtCursor(c, cursor);
    // A failed call reads as off, and the cursor carries the failure.
    return results != nullptr && results[0] != 0 ? 1 : 0;
}

// Both contexts share the graph, its record ends, the code and the constant data, but each has its
// own frame and values, so code run in one does not write the other's parameter values. The
// contents of values are not copied: the caller has to fill them, for instance with
// resetParameterValues.
void copyEvaluationContext(const EvaluationContext* from, EvaluationContext* to, uint32_t* values) {
    to->layout = from->layout;
    to->recordEnds = from->recordEnds;
    to->codeBase = from->codeBase;
    // The frame is replaced before its two pointers are set; done later, this would erase them.
    to->frame = ParameterFrame{};
    to->frame.constantData = from->frame.constantData;
    to->frame.values = values;
    setMaxNodeLog2Size(to, maxNodeLog2Width(from), maxNodeLog2Height(from));
}

uint64_t parameterValuesBytes(const GraphLayout* g) { return (kParameterHeadWords + g->parameterSlots) * 4; }

// Works in layers, each overwriting the last: zeros, a node size of 1 by 1, the graph's initial
// values, then the cleared pointer words. c->frame.values must have room for parameterValuesBytes.
void resetParameterValues(EvaluationContext* c) {
    uint32_t* values = c->frame.values;
    std::memset(values, 0, size_t(parameterValuesBytes(&c->layout)));
    // The log2 words need no write, as the zero from the memset is already the log2 of 1.
    values[ValueWordNodeWidth] = floatBits(1.0f);
    values[ValueWordNodeHeight] = floatBits(1.0f);
    const GraphHeader* header = c->layout.header;
    if (header->initialValueBytes != 0) {
        std::memcpy(values + kInitialValuesFirstWord, c->layout.blobStart + header->initialValueOffset,
                    header->initialValueBytes);
    }
    // Image and pointer inputs start empty: their words hold a pointer only once the host sets one.
    const uint8_t* next = packedInputRecords(c->layout);
    for (uint64_t i = 0; i < c->layout.inputCount; ++i) {
        const InputRecord* input = reinterpret_cast<const InputRecord*>(next);
        const uint32_t type = inputValueType(input);
        if (holdsHostPointer(type)) {
            // Cleared after the initial values are copied, since that copy may have put other bits
            // there. Two 32-bit words hold one pointer, so both halves must go.
            values[input->valueOffset] = 0;
            values[input->valueOffset + 1] = 0;
        }
        // Input records vary in length, so the next one is found only by stepping over this one,
        // whatever its type.
        next += inputRecordBytes(input);
    }
}

}  // namespace velnorath
