// Writes compiled graphs (GraphBlob) byte for byte as the engine reads them, for the tests, the
// benchmarks and the render tool. The builder is written from the format alone and shares no code
// with the engine's reader, so a misreading on either side shows up as a failing test.
//
// Node records and the code section are given as bytes (encoders for both build on top of this).
// The builder writes what it is told, including graphs the engine must refuse; a built blob keeps
// the offset of every field it wrote, so a test can corrupt any one of them afterwards:
//
//   GraphBuilder b;
//   uint32_t n0 = b.addNode(record0);
//   uint32_t n1 = b.addNode(record1, {n0});
//   b.addOutput(7, n1, VelnorathFormatRgba8, VelnorathTypeImage).addInput(3, VelnorathTypeFloat, 16, {n1});
//   GraphBlob blob = b.build();
//   blob.poke32(blob.countWordOffset(n1), 2);
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velnorath::tools {

using Bytes = std::vector<uint8_t>;

// Byte offsets of the GraphHeader fields from the header's start.
enum class HeaderField : uint32_t {
    CheckByte = 0,
    ProcessorLevel = 1,
    LevelWord = 2,
    InitialValueBytes = 4,
    InitialValueOffset = 8,
    CodeBytes = 12,
    CodeOffset = 16,
    ConstantBytes = 20,
    ConstantOffset = 24,
    Unused = 28,
    ResourceTableOffset = 32,
    ResourceBaseOffset = 36,
    EdgeCount = 40,
};

// Byte offsets of the fields of an output record (12 bytes).
enum class OutputField : uint32_t { Id = 0, FormatWord = 4, Flags = 6, ValueType = 7, Node = 8 };

// Byte offsets of the fields of an input record (8 bytes, then the dependent list).
enum class InputField : uint32_t { CountAndType = 0, ValueOffset = 2, Id = 4, Dependents = 8 };

// A written graph: 16-byte-aligned storage of exactly size() bytes (so a read past the end is caught
// by AddressSanitizer), and the offsets of what the builder wrote. Copies are deep.
class GraphBlob {
public:
    GraphBlob() = default;
    GraphBlob(const GraphBlob& other);
    GraphBlob& operator=(const GraphBlob& other);
    GraphBlob(GraphBlob&& other) noexcept { *this = std::move(other); }
    GraphBlob& operator=(GraphBlob&& other) noexcept {
        storage_ = std::move(other.storage_);
        size_ = std::exchange(other.size_, 0);
        fields_ = std::move(other.fields_);
        return *this;
    }

    const uint8_t* data() const { return storage_.get(); }
    uint8_t* data() { return storage_.get(); }
    uint64_t size() const { return size_; }
    Bytes bytes() const { return Bytes(data(), data() + size_); }
    // A copy of the first size bytes; the field offsets are kept, even those now past the end.
    GraphBlob prefix(uint64_t size) const;
    static GraphBlob fromBytes(const Bytes& bytes);

    uint64_t headerWordOffset() const { return 0; }
    uint64_t outputCountOffset() const { return 2; }
    uint64_t outputRecordOffset(uint64_t output) const { return 4 + 12 * output; }
    uint64_t outputFieldOffset(uint64_t output, OutputField field) const {
        return outputRecordOffset(output) + uint64_t(field);
    }
    uint64_t nodeCountOffset() const { return fields_.nodeCount; }
    uint64_t nodeOffsetEntry(uint64_t node) const { return fields_.nodeCount + 4 + 4 * node; }
    uint64_t nodeRecordOffset(uint64_t node) const { return fields_.nodeRecords.at(node); }
    uint64_t header() const { return fields_.header; }  // the GraphHeader
    uint64_t headerField(HeaderField field) const { return fields_.header + uint64_t(field); }
    uint64_t edgeOffset(uint64_t edge) const { return fields_.header + 44 + 4 * edge; }
    uint64_t countWordOffset(uint64_t node) const { return fields_.countWords + 4 * node; }
    uint64_t parameterSlotsLog2Offset() const { return fields_.tail; }
    uint64_t inputCountOffset() const { return fields_.tail + 2; }
    uint64_t inputRecordOffset(uint64_t input) const { return fields_.inputRecords.at(input); }
    uint64_t inputFieldOffset(uint64_t input, InputField field) const {
        return inputRecordOffset(input) + uint64_t(field);
    }
    uint64_t constantDataOffset() const { return fields_.constantData; }
    uint64_t initialValuesOffset() const { return fields_.initialValues; }
    uint64_t resourceTableOffset() const { return fields_.resourceTable; }
    uint64_t resourceBaseOffset() const { return fields_.resourceBase; }
    uint64_t resourceOffset(uint64_t resource) const { return fields_.resources.at(resource); }
    uint64_t codeOffset() const { return fields_.code; }

    // Little-endian reads and writes at a byte offset; an access past the end throws.
    uint8_t peek8(uint64_t offset) const;
    uint16_t peek16(uint64_t offset) const;
    uint32_t peek32(uint64_t offset) const;
    uint64_t peek64(uint64_t offset) const;
    GraphBlob& poke8(uint64_t offset, uint8_t value);
    GraphBlob& poke16(uint64_t offset, uint16_t value);
    GraphBlob& poke32(uint64_t offset, uint32_t value);
    GraphBlob& poke64(uint64_t offset, uint64_t value);

private:
    friend class GraphBuilder;

    struct Fields {
        uint64_t nodeCount = 0;
        uint64_t header = 0;
        uint64_t countWords = 0;
        uint64_t tail = 0;  // the parameter-slot exponent, an unused byte, the input count
        uint64_t constantData = 0;
        uint64_t initialValues = 0;
        uint64_t resourceTable = 0;
        uint64_t resourceBase = 0;
        uint64_t code = 0;
        std::vector<uint64_t> nodeRecords;
        std::vector<uint64_t> inputRecords;
        std::vector<uint64_t> resources;
    };
    struct AlignedDelete {
        void operator()(uint8_t* p) const;
    };

    void allocate(uint64_t size);
    void access(uint64_t offset, uint64_t bytes) const;
    uint64_t peek64Bytes(uint64_t offset, uint32_t bytes) const;
    GraphBlob& pokeBytes(uint64_t offset, uint64_t value, uint32_t bytes);

    std::unique_ptr<uint8_t[], AlignedDelete> storage_;
    uint64_t size_ = 0;
    Fields fields_;
};

class GraphBuilder {
public:
    // Adds a node with its record bytes and its predecessor list (node indices, in the order the
    // node's inputs name them); returns the node's index.
    uint32_t addNode(Bytes record, std::vector<uint32_t> predecessors = {});
    // Sets bit 31 of the node's count word: the node gets a bypass record.
    GraphBuilder& markBypass(uint32_t node);
    // Output records are written sorted by id. formatCode is the 12-bit output format code;
    // mipLevels 0 asks for the full chain.
    GraphBuilder& addOutput(uint32_t id, uint32_t node, uint16_t formatCode, uint8_t valueType, uint8_t mipLevels = 0,
                            bool noFixedSize = false);
    // An input whose change invalidates the listed nodes (fewer than 0xFFF of them).
    GraphBuilder& addInput(uint32_t id, uint8_t valueType, uint16_t valueOffset, std::vector<uint32_t> dependents);
    // An input every node depends on: the count field 0xFFF and no list.
    GraphBuilder& addInputForAllNodes(uint32_t id, uint8_t valueType, uint16_t valueOffset);

    // P = 1 << log2Slots. When not set, the smallest P that holds the initial values and every input.
    GraphBuilder& setParameterSlotsLog2(uint8_t log2Slots);
    // The initial parameter values, copied to word 16 onward of the parameter area.
    GraphBuilder& setInitialValues(std::vector<uint32_t> words);
    GraphBuilder& setInitialValueBytes(Bytes bytes);
    // The constant data starts skew bytes past a multiple of alignment (skew 4 with alignment 16
    // gives the misaligned block the engine must copy).
    GraphBuilder& setConstantData(Bytes data, uint32_t alignment = 16, uint32_t skew = 0);
    // Appends an embedded resource; returns its index in the resource table.
    uint32_t addResource(Bytes data);
    // The code section (machine code of the parameter programs), placed on a 16-byte boundary.
    GraphBuilder& setCode(Bytes code);

    // Fields a well-formed graph has fixed; set them to write graphs the engine refuses.
    GraphBuilder& setHeaderWord(uint16_t word);      // 0x4C8E: version 14, target 19
    GraphBuilder& setCheckByte(uint8_t value);       // 1
    GraphBuilder& setProcessorLevel(uint8_t level);  // 1 = SSE4.1, else SSE2 (0)
    GraphBuilder& setLevelWord(uint16_t word);       // 3

    uint32_t nodeCount() const { return uint32_t(nodes_.size()); }
    GraphBlob build() const;

private:
    struct Node {
        Bytes record;
        std::vector<uint32_t> predecessors;
        bool bypass = false;
    };
    struct Output {
        uint32_t id;
        uint32_t node;
        uint16_t formatWord;
        uint8_t flags;
        uint8_t valueType;
    };
    struct Input {
        uint32_t id;
        uint8_t valueType;
        uint16_t valueOffset;
        bool allNodes;
        std::vector<uint32_t> dependents;
    };

    uint8_t parameterSlotsLog2() const;

    std::vector<Node> nodes_;
    std::vector<Output> outputs_;
    std::vector<Input> inputs_;
    std::vector<Bytes> resources_;
    Bytes initialValues_;
    Bytes constantData_;
    uint32_t constantAlignment_ = 16;
    uint32_t constantSkew_ = 0;
    Bytes code_;
    int parameterSlotsLog2_ = -1;  // -1: the smallest that fits
    uint16_t headerWord_ = 0x4C8E;
    uint8_t checkByte_ = 1;
    uint8_t processorLevel_ = 0;
    uint16_t levelWord_ = 3;
};

// Words of the parameter area a value of the type occupies (1-4 numeric, 2 image, pointer, font).
uint32_t valueTypeWordCount(uint8_t valueType);

}  // namespace velnorath::tools
