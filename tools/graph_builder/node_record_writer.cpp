/*
 * Builds one node record in a byte vector, using a table that says where each kind keeps its
 * common fields and where its size tail starts. The constructor zeroes the fixed part; bits and
 * fixed fields are written into it, sizeTail freezes its length, and parameters are appended
 * behind. After that, bits below the tail may still change, since parameters store their modes
 * there, but not so that the tail would move. Kinds missing from the table get four head bytes,
 * and calls that need a layout throw std::logic_error for them.
 */
#include "graph_builder/node_record_writer.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace velnorath::tools {

namespace {

// Drops bit 7 for the table lookup only; the record keeps the byte as given. A kind byte of 0x94
// uses the layout of kind 20.
constexpr uint8_t kKindMask = 0x7F;
constexpr uint32_t kHeadBytes = 4;

constexpr KindFields plain(BitPosition precision, BitPosition dynamicSize, std::optional<BitPosition> headerWords,
                           uint8_t tail) {
    // The initialiser is positional and must follow the member order of KindFields. The final 0 is
    // alternateTail, which turns the alternate layout off.
    return {precision, dynamicSize, headerWords, std::nullopt, 0, tail, 0, 0, 0, 0};
}
// Takes the fields by value and returns the changed copy, so table rows can nest these helpers.
constexpr KindFields withKindBits(KindFields f, BitPosition at, uint8_t width) {
    f.kindBits = at;
    f.kindBitsWidth = width;
    return f;
}
constexpr KindFields withAlternate(KindFields f, uint8_t byte, uint8_t mask, uint8_t value, uint8_t tail) {
    f.alternateByte = byte;
    f.alternateMask = mask;
    f.alternateValue = value;
    f.alternateTail = tail;
    return f;
}

// One row per kind pair, written out from the record format: precision, dynamic size, header
// words, tail; then the kindBits and the alternate tail of the kinds that have them.
struct KindRow {
    uint8_t first, last;
    KindFields fields;
};

// In the first row the tail moves to 20 only when b3 & 0x60 equals 0x40; with both bits set it
// stays at 16. Kinds 6 and 7 have separate rows because their tails differ, 8 against 16.
const KindRow kKindRows[] = {
    {0, 1, withAlternate(withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 16), {2, 0}, 2), 3, 0x60, 0x40, 20)},
    {2, 3, plain({2, 2}, {2, 4}, BitPosition{2, 0}, 16)},
    {4, 5, withKindBits(plain({2, 3}, {3, 0}, BitPosition{2, 0}, 12), {5, 6}, 2)},
    {6, 6, plain({2, 2}, {2, 4}, BitPosition{2, 1}, 8)},
    {7, 7, plain({2, 2}, {2, 4}, BitPosition{2, 1}, 16)},
    {8, 9, withKindBits(plain({2, 3}, {4, 2}, BitPosition{4, 7}, 12), {2, 1}, 2)},
    {10, 11, withKindBits(plain({2, 3}, {3, 3}, BitPosition{3, 7}, 8), {2, 1}, 2)},
    {12, 13, plain({2, 3}, {3, 7}, BitPosition{2, 2}, 4)},
    {14, 15, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 16), {3, 2}, 2)},
    {16, 17, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 16), {3, 1}, 3)},
    {18, 19, withKindBits(plain({3, 5}, {3, 0}, BitPosition{2, 2}, 12), {3, 7}, 1)},
    {20, 21, withKindBits(plain({3, 0}, {3, 2}, BitPosition{2, 2}, 8), {3, 5}, 3)},
    {22, 23, withKindBits(plain({3, 6}, {3, 0}, BitPosition{2, 2}, 8), {3, 1}, 1)},
    {24, 25, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 16), {3, 3}, 1)},
    {26, 27, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 12), {3, 3}, 2)},
    {29, 29, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 8), {2, 0}, 2)},
    {30, 31, plain({2, 2}, {2, 4}, BitPosition{2, 1}, 8)},
    {32, 33, withAlternate(plain({3, 6}, {2, 2}, BitPosition{2, 4}, 8), 2, 0x08, 0x08, 24)},
    {34, 35, plain({2, 3}, {2, 0}, BitPosition{2, 1}, 16)},
    {37, 37, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 6}, 12), {3, 7}, 1)},
    {38, 39, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 12), {2, 0}, 2)},
    {40, 41, plain({2, 2}, {2, 4}, std::nullopt, 4)},
    {42, 43, withAlternate(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 12), 3, 0x04, 0x04, 16)},
    {44, 45, withKindBits(plain({2, 2}, {2, 4}, BitPosition{3, 7}, 16), {2, 0}, 2)},
};

// Overwrites bytes that must already exist; the put methods call checkFixed first, which grows the
// vector where needed.
void putLittle(Bytes& bytes, uint64_t at, uint64_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}
void appendLittle(Bytes& bytes, uint64_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

const KindFields* kindFields(uint8_t kind) {
    for (const KindRow& row : kKindRows) {
        // The ranges include both ends. The pointer refers to the static table, so a writer can
        // keep it for its whole life.
        if (kind >= row.first && kind <= row.last) return &row.fields;
    }
    return nullptr;
}

// ---- ParamValue ----

ParamValue ParamValue::absent() { return ParamValue{}; }

ParamValue ParamValue::constant(std::vector<uint32_t> words) {
    ParamValue v;
    v.mode = ValueMode::Constant;
    v.words = std::move(words);
    return v;
}

ParamValue ParamValue::constantFloats(std::initializer_list<float> values) {
    std::vector<uint32_t> words;
    // Keeps the exact bit pattern: 1.0f becomes 0x3F800000 and is stored as 00 00 80 3F.
    for (float f : values) words.push_back(std::bit_cast<uint32_t>(f));
    return constant(std::move(words));
}

ParamValue ParamValue::dynamic(uint32_t entry) {
    ParamValue v;
    v.mode = ValueMode::Dynamic;
    v.entry = entry;
    return v;
}

ParamValue ParamValue::packedColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    ParamValue v;
    v.mode = ValueMode::PackedColor;
    v.color = {r, g, b, a};
    return v;
}

ParamValue ParamValue::noBytes(ValueMode mode) {
    ParamValue v;
    v.mode = mode;
    // The mode is kept for the record's mode bits, while encode returns nothing whatever the mode
    // is.
    v.writesBytes = false;
    return v;
}

Bytes ParamValue::encode() const {
    Bytes out;
    // Tested before the mode, so that a noBytes value never reaches the switch. Otherwise the
    // length follows the mode: 4 bytes per constant word, 4 for an entry or a packed colour, none
    // for Absent.
    if (!writesBytes) return out;
    switch (mode) {
        case ValueMode::Absent:
            break;
        case ValueMode::Constant:
            for (uint32_t w : words) appendLittle(out, w, 4);
            break;
        case ValueMode::Dynamic:
            appendLittle(out, entry, 4);
            break;
        case ValueMode::PackedColor:
            out.assign(color.begin(), color.end());
            break;
    }
    return out;
}

// ---- NodeRecordWriter ----

NodeRecordWriter::NodeRecordWriter(uint8_t kindByte) : fields_(kindFields(kindByte & kKindMask)) {
    // Starts at the usual tail even for kinds with an alternate one; the extra room is added when
    // a field needs it or when the tail is placed.
    bytes_.assign(fields_ != nullptr ? fields_->tail : kHeadBytes, 0);
    bytes_[0] = kindByte;
}

void NodeRecordWriter::requireLayout() const {
    if (fields_ == nullptr) throw std::logic_error("node kind without a record layout");
}

uint32_t NodeRecordWriter::tailOffset() const {
    requireLayout();
    const KindFields& f = *fields_;
    // Evaluated afresh from the head bytes on each call, so the answer changes as soon as the flag
    // bits do. For kind 42 it is 12, and 16 once b3 bit 2 is set.
    if (f.alternateTail != 0 && (bytes_[f.alternateByte] & f.alternateMask) == f.alternateValue) {
        return f.alternateTail;
    }
    return f.tail;
}

void NodeRecordWriter::checkFixed(uint32_t offset, uint32_t size) {
    if (tailPlaced_) throw std::logic_error("fixed field written after the size tail");
    // The longer of the two layouts is allowed, so fields and flag may be written in either order;
    // placeTail later checks that they agree.
    const uint32_t limit = fields_ != nullptr ? std::max<uint32_t>(fields_->tail, fields_->alternateTail) : kHeadBytes;
    // The sum is taken in 64 bits so that a huge offset cannot wrap round and pass. Once this
    // holds, the 32-bit sum below cannot overflow.
    if (uint64_t(offset) + size > limit) throw std::logic_error("fixed field past the kind's fixed part");
    if (offset + size > bytes_.size()) bytes_.resize(offset + size, 0);
}

NodeRecordWriter& NodeRecordWriter::setSize(uint8_t log2Width, uint8_t log2Height) {
    // Width goes to the high four bits and height to the low four: 9 and 10 give 0x9A. Values
    // above 15 lose their upper bits.
    bytes_[1] = uint8_t((log2Width & 15) << 4 | (log2Height & 15));
    return *this;
}

NodeRecordWriter& NodeRecordWriter::setInline(bool inlineNode) { return setBits({2, 6}, 1, inlineNode ? 1 : 0); }

NodeRecordWriter& NodeRecordWriter::setBits(BitPosition at, uint8_t width, uint32_t value) {
    // Head bits may change after the tail only when they cannot move it.
    const uint32_t tailBefore = fields_ != nullptr ? tailOffset() : 0;
    // The vector also holds the tail and parameters once the tail is placed, so its size alone
    // would let bits land in them; the second test keeps writes below the tail.
    if (at.byte >= bytes_.size() || (tailPlaced_ && at.byte >= tailBefore)) {
        throw std::logic_error("bits outside the record's fixed part");
    }
    // Width 2 at shift 3 gives the mask 0x18. Value bits beyond the width are cut off without an
    // error: a value of 5 is stored there as 1. Neighbouring bits keep their values.
    const uint32_t mask = ((1u << width) - 1) << at.shift;
    if (mask > 0xFF) throw std::logic_error("bits cross a byte boundary");
    bytes_[at.byte] = uint8_t((bytes_[at.byte] & ~mask) | ((value << at.shift) & mask));
    // The tail offset is read from the stored bits, so the comparison has to follow the write, and
    // a throw leaves the new bits in place. Setting b3 bit 2 of kind 42 after its tail would move
    // it from 12 to 16 and ends here.
    if (tailPlaced_ && tailOffset() != tailBefore) throw std::logic_error("bits move a placed size tail");
    return *this;
}

NodeRecordWriter& NodeRecordWriter::setPrecision(uint8_t precision) {
    requireLayout();
    return setBits(fields_->precision, 2, precision);
}

NodeRecordWriter& NodeRecordWriter::setKindBits(uint8_t bits) {
    requireLayout();
    if (!fields_->kindBits) throw std::logic_error("node kind without kindBits");
    return setBits(*fields_->kindBits, fields_->kindBitsWidth, bits);
}

NodeRecordWriter& NodeRecordWriter::put8(uint32_t offset, uint8_t value) {
    checkFixed(offset, 1);
    putLittle(bytes_, offset, value, 1);
    return *this;
}

NodeRecordWriter& NodeRecordWriter::put16(uint32_t offset, uint16_t value) {
    checkFixed(offset, 2);
    putLittle(bytes_, offset, value, 2);
    return *this;
}

NodeRecordWriter& NodeRecordWriter::put32(uint32_t offset, uint32_t value) {
    checkFixed(offset, 4);
    putLittle(bytes_, offset, value, 4);
    return *this;
}

NodeRecordWriter& NodeRecordWriter::putF32(uint32_t offset, float value) {
    return put32(offset, std::bit_cast<uint32_t>(value));
}

NodeRecordWriter& NodeRecordWriter::sizeTail(std::optional<uint32_t> dynamicSizeEntry,
                                             std::optional<std::array<uint16_t, 4>> headerWords) {
    requireLayout();
    if (tailPlaced_) throw std::logic_error("size tail written twice");
    if (headerWords && !fields_->headerWords) throw std::logic_error("node kind without header words");
    // Both flags are written as 0 or 1 from the arguments, which overrides any earlier setBits on
    // them. The entry's 4 bytes come before the 8 bytes of header words, so kind 20 with both is 8
    // + 4 + 8 = 20 bytes long.
    setBits(fields_->dynamicSize, 1, dynamicSizeEntry ? 1 : 0);
    if (fields_->headerWords) setBits(*fields_->headerWords, 1, headerWords ? 1 : 0);
    placeTail();
    if (dynamicSizeEntry) appendLittle(bytes_, *dynamicSizeEntry, 4);
    if (headerWords) {
        for (uint16_t w : *headerWords) appendLittle(bytes_, w, 2);
    }
    return *this;
}

void NodeRecordWriter::placeTail() {
    // The fixed part ends exactly at the tail in force: shorter parts are padded, a longer one
    // (fields of the alternate layout without its flag) is refused.
    const uint32_t tail = tailOffset();
    // Kind 32 with its colour written up to +23 but without its flag has 24 bytes against a tail
    // of 8, and is refused here.
    if (bytes_.size() > tail) throw std::logic_error("fixed fields past the size tail in force");
    bytes_.resize(tail, 0);
    tailPlaced_ = true;
}

NodeRecordWriter& NodeRecordWriter::param(BitPosition modeBits, const ParamValue& value) {
    requireLayout();
    // Placing the tail first matters even for an Absent value, because the next value has to start
    // behind it. An empty tail also clears both size flags.
    if (!tailPlaced_) sizeTail(std::nullopt, std::nullopt);
    // The mode goes into the fixed part while the value goes to the end of the record, so modeBits
    // must lie below the tail.
    setBits(modeBits, 2, uint32_t(value.mode));
    return appendBytes(value.encode());
}

NodeRecordWriter& NodeRecordWriter::oneBitParam(BitPosition modeBit, const ParamValue& value) {
    requireLayout();
    // Checked before anything is written, so a refused value leaves the record unchanged.
    if (value.mode != ValueMode::Constant && value.mode != ValueMode::Dynamic) {
        throw std::logic_error("a 1-bit mode is Constant or Dynamic");
    }
    if (!tailPlaced_) sizeTail(std::nullopt, std::nullopt);
    setBits(modeBit, 1, value.mode == ValueMode::Dynamic ? 1 : 0);
    return appendBytes(value.encode());
}

NodeRecordWriter& NodeRecordWriter::switchParam(BitPosition bits, uint8_t value) {
    // Value 2 marks a Dynamic switch, which needs an entry behind the tail and therefore goes
    // through dynamicSwitch. The stored values add no bytes and do not place the tail.
    if (value == 2 || value > 3) throw std::logic_error("a stored switch is 0, 1 or 3");
    return setBits(bits, 2, value);
}

NodeRecordWriter& NodeRecordWriter::dynamicSwitch(BitPosition bits, uint32_t entry) {
    requireLayout();
    if (!tailPlaced_) sizeTail(std::nullopt, std::nullopt);
    setBits(bits, 2, 2);
    return append32(entry);
}

NodeRecordWriter& NodeRecordWriter::append32(uint32_t value) {
    // Kinds without a layout have no tail to place, so the value goes straight behind whatever has
    // been written.
    if (fields_ != nullptr && !tailPlaced_) sizeTail(std::nullopt, std::nullopt);
    appendLittle(bytes_, value, 4);
    return *this;
}

NodeRecordWriter& NodeRecordWriter::appendBytes(const Bytes& bytes) {
    // Even an empty byte string places the tail, after which the put methods throw.
    if (fields_ != nullptr && !tailPlaced_) sizeTail(std::nullopt, std::nullopt);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Nothing is completed here: if no call has placed the tail, the fixed part is returned as it
// stands. The reference is valid only while the writer lives, so the encoders return a copy.
const Bytes& NodeRecordWriter::bytes() const { return bytes_; }

}  // namespace velnorath::tools
