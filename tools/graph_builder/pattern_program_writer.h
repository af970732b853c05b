// Writes the PatternPrograms of pattern-scatter nodes (kinds 8/9) as the engine reads them: nodes
// of little-endian u32 words whose node and constant-transform words are offsets from the blob
// start. A program is a list of items (nodes and 16-word transforms) laid out one after another;
// a word may name an item, and resolves to that item's blob offset once the program's place in
// the blob is known. Items may name items added later, or themselves, so a test can also write
// programs the engine must refuse (cycles, offsets past the blob, fields out of range).
//
//   PatternProgramWriter program;
//   uint32_t leaf = program.quadrant({});                       // a default Shape Quadrant
//   uint32_t root = program.repeat(ProgramWord{}, program.ref(leaf), 3);
//   builder.addResource(Bytes(program.size()));                 // room for it
//   GraphBlob blob = builder.build();
//   program.placeInBlob(blob, blob.resourceOffset(0));          // then program.blobOffset(root)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::tools {

// One word of an item: value alone, or with item >= 0 the blob offset of that item plus value.
struct ProgramWord {
    uint32_t value = 0;
    int32_t item = -1;
};

// Node kinds (word 0 byte 0 bits 5-7).
enum ProgramNodeKind : uint8_t {
    ProgramQuadrant = 0,
    ProgramConditional = 1,
    ProgramSwitch = 2,
    ProgramRepeat = 3,
};

// Word 0 of a node: byte 0 = kind << 5 | byte0Flags, then bytes 1-3.
uint32_t programHead(uint8_t kind, uint8_t byte0Flags, uint8_t byte2, uint8_t byte3, uint8_t byte1 = 0);

struct QuadrantFields {
    uint8_t transformSource = 0;  // 0 default; 1 constant: transform names a transform item; 2, 3 code
    ProgramWord transform = {};   // word 1
    uint8_t patternType = 1;      // 0 None, 1 Shape, 2 Image, 3 as None
    uint8_t byte3 = 0;            // the shape, or the image input index
    bool imageIndexFromCode = false;
    bool sharedChild = false;                  // then only children[0] is written, and the node is 3 words
    uint8_t mode = 0;                          // byte 2 bits 4-7: the blend bit (shapes) or ImageSplatMode
    std::array<ProgramWord, 4> children = {};  // words 2-5
};

class PatternProgramWriter {
public:
    // An item of any words; returns its index.
    uint32_t add(std::vector<ProgramWord> words);
    // A word naming item i.
    static ProgramWord ref(uint32_t i) { return ProgramWord{0, int32_t(i)}; }

    uint32_t quadrant(const QuadrantFields& q);
    // Word 1 the false child, word 2 the true child, word 3 the condition's code entry.
    uint32_t conditional(ProgramWord whenFalse, ProgramWord whenTrue, uint32_t conditionCode);
    // Byte 3 = the child count; word 1 the selector's code entry, words 2.. the children.
    uint32_t switchNode(uint32_t selectorCode, const std::vector<ProgramWord>& children);
    // Word 1 runs once, word 2 in every pass; the count is byte 3, or with countCode the code at word 3.
    uint32_t repeat(ProgramWord once, ProgramWord each, uint8_t fixedCount, std::optional<uint32_t> countCode = {});
    // 16 words for a constant transform.
    uint32_t transform(const std::array<uint32_t, 16>& words);

    std::vector<ProgramWord>& item(uint32_t i) { return items_.at(i); }
    const std::vector<ProgramWord>& item(uint32_t i) const { return items_.at(i); }
    uint32_t itemCount() const { return uint32_t(items_.size()); }
    // Bytes from the program's start to item i.
    uint32_t itemOffset(uint32_t i) const;
    uint32_t size() const;
    // The program's bytes with its first byte at blob offset base.
    Bytes bytes(uint32_t base) const;
    // Writes bytes(base) into the blob at base (the program's room, usually a resource).
    void placeInBlob(GraphBlob& blob, uint64_t base);
    // Item i's blob offset after placeInBlob.
    uint32_t blobOffset(uint32_t i) const { return base_ + itemOffset(i); }

private:
    std::vector<std::vector<ProgramWord>> items_;
    uint32_t base_ = 0;
};

}  // namespace velnorath::tools
