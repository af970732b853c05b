#include "graph_builder/graph_builder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velnorath::tools {

namespace {

constexpr std::align_val_t kBlobAlignment{16};
constexpr uint32_t kDependsOnAll = 0xFFF;
constexpr uint64_t kParameterHeadWords = 64;  // the parameter area holds 64 + P words
constexpr uint64_t kInitialValuesFirstWord = 16;
constexpr uint8_t kMaxParameterSlotsLog2 = 24;

// Appends little-endian fields to the blob being written.
class Writer {
public:
    uint64_t position() const { return bytes_.size(); }
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void append(const Bytes& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void zeros(uint64_t count) { bytes_.resize(bytes_.size() + count, 0); }
    // Pads with zeros until the position is skew past a multiple of alignment.
    void alignTo(uint64_t alignment, uint64_t skew = 0) {
        while (position() % alignment != skew % alignment) u8(0);
    }
    void patch32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
    }
    void patch64(uint64_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
    }
    const Bytes& bytes() const { return bytes_; }

private:
    void put(uint64_t v, int count) {
        for (int i = 0; i < count; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    }
    Bytes bytes_;
};

}  // namespace

uint32_t valueTypeWordCount(uint8_t valueType) {
    // Float, Float2, Float3, Float4, Int, Image, Pointer, Font, Int2, Int3, Int4.
    static constexpr uint8_t kWords[] = {1, 2, 3, 4, 1, 2, 2, 2, 2, 3, 4};
    return valueType < sizeof(kWords) ? kWords[valueType] : 0;
}

// ---- GraphBlob ----

void GraphBlob::AlignedDelete::operator()(uint8_t* p) const { ::operator delete(p, kBlobAlignment); }

void GraphBlob::allocate(uint64_t size) {
    // At least one byte, so even an empty blob has a valid aligned address.
    storage_.reset(static_cast<uint8_t*>(::operator new(std::max<uint64_t>(size, 1), kBlobAlignment)));
    size_ = size;
}

GraphBlob::GraphBlob(const GraphBlob& other) : fields_(other.fields_) {
    allocate(other.size_);
    if (size_ != 0) std::memcpy(data(), other.data(), size_);
}

GraphBlob& GraphBlob::operator=(const GraphBlob& other) {
    if (this != &other) *this = GraphBlob(other);
    return *this;
}

GraphBlob GraphBlob::prefix(uint64_t size) const {
    if (size > size_) throw std::out_of_range("GraphBlob::prefix past the end");
    GraphBlob cut;
    cut.fields_ = fields_;
    cut.allocate(size);
    if (size != 0) std::memcpy(cut.data(), data(), size);
    return cut;
}

GraphBlob GraphBlob::fromBytes(const Bytes& bytes) {
    GraphBlob blob;
    blob.allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(blob.data(), bytes.data(), bytes.size());
    return blob;
}

void GraphBlob::access(uint64_t offset, uint64_t bytes) const {
    if (offset > size_ || bytes > size_ - offset) throw std::out_of_range("GraphBlob access past the end");
}

uint8_t GraphBlob::peek8(uint64_t offset) const { return uint8_t(peek64Bytes(offset, 1)); }
uint16_t GraphBlob::peek16(uint64_t offset) const { return uint16_t(peek64Bytes(offset, 2)); }
uint32_t GraphBlob::peek32(uint64_t offset) const { return uint32_t(peek64Bytes(offset, 4)); }
uint64_t GraphBlob::peek64(uint64_t offset) const { return peek64Bytes(offset, 8); }

uint64_t GraphBlob::peek64Bytes(uint64_t offset, uint32_t bytes) const {
    access(offset, bytes);
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= uint64_t(data()[offset + i]) << (8 * i);
    return v;
}

GraphBlob& GraphBlob::pokeBytes(uint64_t offset, uint64_t value, uint32_t bytes) {
    access(offset, bytes);
    for (uint32_t i = 0; i < bytes; ++i) data()[offset + i] = uint8_t(value >> (8 * i));
    return *this;
}

GraphBlob& GraphBlob::poke8(uint64_t offset, uint8_t value) { return pokeBytes(offset, value, 1); }
GraphBlob& GraphBlob::poke16(uint64_t offset, uint16_t value) { return pokeBytes(offset, value, 2); }
GraphBlob& GraphBlob::poke32(uint64_t offset, uint32_t value) { return pokeBytes(offset, value, 4); }
GraphBlob& GraphBlob::poke64(uint64_t offset, uint64_t value) { return pokeBytes(offset, value, 8); }

// ---- GraphBuilder ----

uint32_t GraphBuilder::addNode(Bytes record, std::vector<uint32_t> predecessors) {
    nodes_.push_back({std::move(record), std::move(predecessors), false});
    return uint32_t(nodes_.size() - 1);
}

GraphBuilder& GraphBuilder::markBypass(uint32_t node) {
    nodes_.at(node).bypass = true;
    return *this;
}

GraphBuilder& GraphBuilder::addOutput(uint32_t id, uint32_t node, uint16_t formatCode, uint8_t valueType,
                                      uint8_t mipLevels, bool noFixedSize) {
    if (formatCode > 0xFFF || mipLevels > 0xF) throw std::invalid_argument("output format code or mip count too wide");
    outputs_.push_back({id, node, uint16_t((formatCode << 4) | mipLevels), uint8_t(noFixedSize ? 0x80 : 0), valueType});
    return *this;
}

GraphBuilder& GraphBuilder::addInput(uint32_t id, uint8_t valueType, uint16_t valueOffset,
                                     std::vector<uint32_t> dependents) {
    if (dependents.size() >= kDependsOnAll) throw std::invalid_argument("too many dependents for a list");
    if (valueType > 0xF) throw std::invalid_argument("value type wider than 4 bits");
    inputs_.push_back({id, valueType, valueOffset, false, std::move(dependents)});
    return *this;
}

GraphBuilder& GraphBuilder::addInputForAllNodes(uint32_t id, uint8_t valueType, uint16_t valueOffset) {
    if (valueType > 0xF) throw std::invalid_argument("value type wider than 4 bits");
    inputs_.push_back({id, valueType, valueOffset, true, {}});
    return *this;
}

GraphBuilder& GraphBuilder::setParameterSlotsLog2(uint8_t log2Slots) {
    parameterSlotsLog2_ = log2Slots;
    return *this;
}

GraphBuilder& GraphBuilder::setInitialValues(std::vector<uint32_t> words) {
    Bytes bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(words[i] >> (8 * k));
    }
    return setInitialValueBytes(std::move(bytes));
}

GraphBuilder& GraphBuilder::setInitialValueBytes(Bytes bytes) {
    initialValues_ = std::move(bytes);
    return *this;
}

GraphBuilder& GraphBuilder::setConstantData(Bytes data, uint32_t alignment, uint32_t skew) {
    if (alignment == 0) throw std::invalid_argument("constant data alignment 0");
    constantData_ = std::move(data);
    constantAlignment_ = alignment;
    constantSkew_ = skew;
    return *this;
}

uint32_t GraphBuilder::addResource(Bytes data) {
    resources_.push_back(std::move(data));
    return uint32_t(resources_.size() - 1);
}

GraphBuilder& GraphBuilder::setCode(Bytes code) {
    code_ = std::move(code);
    return *this;
}

GraphBuilder& GraphBuilder::setHeaderWord(uint16_t word) {
    headerWord_ = word;
    return *this;
}
GraphBuilder& GraphBuilder::setCheckByte(uint8_t value) {
    checkByte_ = value;
    return *this;
}
GraphBuilder& GraphBuilder::setProcessorLevel(uint8_t level) {
    processorLevel_ = level;
    return *this;
}
GraphBuilder& GraphBuilder::setLevelWord(uint16_t word) {
    levelWord_ = word;
    return *this;
}

uint8_t GraphBuilder::parameterSlotsLog2() const {
    if (parameterSlotsLog2_ >= 0) return uint8_t(parameterSlotsLog2_);
    uint64_t wordsNeeded = kInitialValuesFirstWord + (initialValues_.size() + 3) / 4;
    for (const Input& input : inputs_) {
        wordsNeeded =
            std::max<uint64_t>(wordsNeeded, uint64_t(input.valueOffset) + valueTypeWordCount(input.valueType));
    }
    uint8_t log2Slots = 0;
    while (log2Slots < kMaxParameterSlotsLog2 && kParameterHeadWords + (uint64_t(1) << log2Slots) < wordsNeeded) {
        ++log2Slots;
    }
    return log2Slots;
}

GraphBlob GraphBuilder::build() const {
    GraphBlob::Fields fields;
    Writer w;

    w.u16(headerWord_);
    w.u16(uint16_t(outputs_.size()));
    std::vector<Output> outputs = outputs_;
    std::stable_sort(outputs.begin(), outputs.end(), [](const Output& a, const Output& b) { return a.id < b.id; });
    for (const Output& output : outputs) {
        w.u32(output.id);
        w.u16(output.formatWord);
        w.u8(output.flags);
        w.u8(output.valueType);
        w.u32(output.node);
    }

    fields.nodeCount = w.position();
    w.u32(uint32_t(nodes_.size()));
    const uint64_t nodeOffsets = w.position();
    w.zeros(4 * nodes_.size());  // patched once the records are placed

    fields.header = w.position();
    w.zeros(44);  // patched at the end
    uint64_t edgeCount = 0;
    for (const Node& node : nodes_) {
        for (uint32_t predecessor : node.predecessors) w.u32(predecessor);
        edgeCount += node.predecessors.size();
    }
    fields.countWords = w.position();
    for (const Node& node : nodes_) w.u32(uint32_t(node.predecessors.size()) | (node.bypass ? 0x80000000u : 0));

    fields.tail = w.position();
    w.u8(parameterSlotsLog2());
    w.u8(0);
    w.u16(uint16_t(inputs_.size()));
    for (const Input& input : inputs_) {
        fields.inputRecords.push_back(w.position());
        const uint32_t count = input.allNodes ? kDependsOnAll : uint32_t(input.dependents.size());
        w.u16(uint16_t(count | (uint32_t(input.valueType) << 12)));
        w.u16(input.valueOffset);
        w.u32(input.id);
        for (uint32_t node : input.dependents) w.u32(node);
    }

    for (size_t i = 0; i < nodes_.size(); ++i) {
        w.alignTo(4);
        fields.nodeRecords.push_back(w.position());
        w.patch32(nodeOffsets + 4 * i, uint32_t(w.position()));
        w.append(nodes_[i].record);
    }

    w.alignTo(constantAlignment_, constantSkew_);
    fields.constantData = w.position();
    w.append(constantData_);

    w.alignTo(4);
    fields.initialValues = w.position();
    w.append(initialValues_);

    w.alignTo(8);
    fields.resourceTable = w.position();
    w.zeros(8 * resources_.size());
    fields.resourceBase = w.position();
    for (size_t i = 0; i < resources_.size(); ++i) {
        w.alignTo(4);
        fields.resources.push_back(w.position());
        w.patch64(fields.resourceTable + 8 * i, w.position() - fields.resourceBase);
        w.append(resources_[i]);
    }

    if (!code_.empty()) {
        w.alignTo(16);
        fields.code = w.position();
        w.append(code_);
    }

    Bytes bytes = w.bytes();
    Writer header;
    header.u8(checkByte_);
    header.u8(processorLevel_);
    header.u16(levelWord_);
    header.u32(uint32_t(initialValues_.size()));
    header.u32(uint32_t(fields.initialValues));
    header.u32(uint32_t(code_.size()));
    header.u32(uint32_t(fields.code));
    header.u32(uint32_t(constantData_.size()));
    header.u32(uint32_t(fields.constantData));
    header.u32(0);
    header.u32(uint32_t(fields.resourceTable));
    header.u32(uint32_t(fields.resourceBase));
    header.u32(uint32_t(edgeCount));
    std::copy(header.bytes().begin(), header.bytes().end(), bytes.begin() + int64_t(fields.header));

    GraphBlob blob = GraphBlob::fromBytes(bytes);
    blob.fields_ = std::move(fields);
    return blob;
}

}  // namespace velnorath::tools
