// Writes NodeRecords: the head, the fixed fields, the size tail and parameters in their value
// modes. The positions of each kind's common fields are the builder's own copy of the record
// format, written from the format and not shared with the engine, so the engine's decoder tables
// and these are checked against each other by every test that decodes a written record.
//
// Per-kind encoders build on the generic writers here:
//
//   NodeRecordWriter w(20);                            // a blur node; fixed part zeroed up to the tail
//   w.setSize(9, 9).setPrecision(2).put32(4, input);
//   w.sizeTail(dynamicSizeEntry, std::nullopt);         // sets the kind's dynamic-size flag
//   w.param({2, 0}, ParamValue::constantFloats({1.0f, 1.0f}))  // sizeFactor, mode in b2 bits 0-1
//    .param({3, 3}, ParamValue::dynamic(entry));       // intensity, mode in b3 bits 3-4
//   Bytes record = w.bytes();
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::tools {

// The 2-bit mode of a parameter.
enum class ValueMode : uint8_t { Absent = 0, Constant = 1, Dynamic = 2, PackedColor = 3 };

// A parameter as the record stores it.
struct ParamValue {
    ValueMode mode = ValueMode::Absent;
    std::vector<uint32_t> words;     // Constant: the words
    uint32_t entry = 0;              // Dynamic: the code entry offset
    std::array<uint8_t, 4> color{};  // PackedColor: R, G, B, A
    bool writesBytes = true;         // false: the mode bits alone (noBytes)

    static ParamValue absent();
    static ParamValue constant(std::vector<uint32_t> words);
    static ParamValue constantFloats(std::initializer_list<float> values);
    static ParamValue dynamic(uint32_t entry);
    static ParamValue packedColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // The mode bits without record bytes: mode 3 on a parameter that is not a colour, which the
    // engine reads as Absent.
    static ParamValue noBytes(ValueMode mode);

    // The record bytes of the value.
    Bytes encode() const;
};

// A field's bit position in the record: byte index and the lowest bit.
struct BitPosition {
    uint8_t byte;
    uint8_t shift;
};

// Where a kind keeps its common fields.
struct KindFields {
    BitPosition precision;                   // 2 bits
    BitPosition dynamicSize;                 // 1 bit
    std::optional<BitPosition> headerWords;  // 1 bit; none: the kind never has header words
    std::optional<BitPosition> kindBits;
    uint8_t kindBitsWidth;
    uint8_t tail;  // offset of the size tail
    // The tail moves to alternateTail when (byte & mask) == value; alternateTail 0: never.
    uint8_t alternateByte, alternateMask, alternateValue, alternateTail;
};

// The fields of a kind; null for the kinds without layout (28, 36, 46 and above).
const KindFields* kindFields(uint8_t kind);

// One record under construction. Misuse (a field outside the fixed part, a parameter before the
// tail is placed, a second tail) throws std::logic_error.
class NodeRecordWriter {
public:
    // Byte 0 = kind (bit 7 may be set to write a kind byte the engine must mask). For kinds without
    // layout the record is the four head bytes and only the raw writers work.
    explicit NodeRecordWriter(uint8_t kindByte);

    NodeRecordWriter& setSize(uint8_t log2Width, uint8_t log2Height);  // byte 1
    NodeRecordWriter& setInline(bool inlineNode);                      // byte 2 bit 6
    // Any bits of the fixed part: width bits of value at (byte, shift).
    NodeRecordWriter& setBits(BitPosition at, uint8_t width, uint32_t value);
    NodeRecordWriter& setPrecision(uint8_t precision);  // at the kind's position
    NodeRecordWriter& setKindBits(uint8_t bits);        // at the kind's position

    // Fixed fields at their record offsets, inside the fixed part (before the tail; the alternate
    // tail's longer fixed part counts).
    NodeRecordWriter& put8(uint32_t offset, uint8_t value);
    NodeRecordWriter& put16(uint32_t offset, uint16_t value);
    NodeRecordWriter& put32(uint32_t offset, uint32_t value);
    NodeRecordWriter& putF32(uint32_t offset, float value);

    // The size tail at the kind's tail offset (the alternate one when its flag is set by then):
    // sets the dynamic-size and header-words flags and writes the entry offset and the words.
    NodeRecordWriter& sizeTail(std::optional<uint32_t> dynamicSizeEntry,
                               std::optional<std::array<uint16_t, 4>> headerWords);

    // Parameters in the kind's order, after the tail (an empty tail is placed when none was).
    // The mode goes to the two bits at modeBits.
    NodeRecordWriter& param(BitPosition modeBits, const ParamValue& value);
    // A 1-bit mode: Constant (bit 0) or Dynamic (bit 1).
    NodeRecordWriter& oneBitParam(BitPosition modeBit, const ParamValue& value);
    // A switch: 0, 1 or 3 stored in the two bits, no bytes.
    NodeRecordWriter& switchParam(BitPosition bits, uint8_t value);
    // A Dynamic switch: value 2 and the entry offset.
    NodeRecordWriter& dynamicSwitch(BitPosition bits, uint32_t entry);
    // Variable data between the tail and the parameters (node lists, extra words), or anything.
    NodeRecordWriter& append32(uint32_t value);
    NodeRecordWriter& appendBytes(const Bytes& bytes);

    // The tail offset in force (alternate or not) for the head bytes written so far.
    uint32_t tailOffset() const;
    const Bytes& bytes() const;

private:
    void placeTail();
    void checkFixed(uint32_t offset, uint32_t size);
    void requireLayout() const;

    const KindFields* fields_;
    Bytes bytes_;
    bool tailPlaced_ = false;
};

}  // namespace velnorath::tools
