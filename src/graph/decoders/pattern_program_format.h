// The PatternProgram of a pattern-scatter node: a tree (or DAG) of nodes stored in the blob, each a
// run of little-endian u32 words. Word 0 holds four head bytes; the words after it hold node offsets
// from the blob start (0 = no node), code entry offsets, or the blob offset of a constant transform.
//
//   kind         word 1                       word 2            words 3 ..
//   Quadrant     transform (constant / code)  child of quarter 0 children of quarters 1-3
//                                             (or the shared child)
//   Conditional  child when false             child when true   word 3: code of the condition
//   Switch       code of the selector         child 0           children 1 .. count - 1
//   Repeat       child run once               child per pass    word 3: code of the count
//   4-7          (leaves: nothing is read past word 0)
//
// Head bytes: byte 0 bits 5-7 the kind, bit 4 CountFromCode (Repeat), bits 2-3 the TransformSource
// (Quadrant); byte 2 bits 0-1 the PatternType, bit 2 ImageIndexFromCode, bit 3 SharedChild, bit 4
// the blend bit and bits 4-7 the ImageSplatMode (Quadrant); byte 3 the shape or image index
// (Quadrant), the child count (Switch) or the fixed count (Repeat).
//
// The readers here take a node whose words lie inside the blob (checkPatternProgram proves it for
// every node a program can reach before the graph is accepted).
#pragma once

#include <cstdint>

#include "graph/decoders/node_record.h"

namespace velnorath {

enum class PatternProgramNodeKind : uint32_t {
    Quadrant = 0,
    Conditional = 1,
    Switch = 2,
    Repeat = 3,
    // 4-7 are not produced; they are leaves that place nothing.
};

enum class TransformSource : uint32_t {
    DefaultTransform = 0,
    ConstantTransform = 1,  // 16 words at the blob offset in word 1
    CodeTransform = 2,      // the code at word 1 writes the 16 result words (3 is the same)
};

enum class PatternType : uint32_t {
    None = 0,
    Shape = 1,
    Image = 2,
    // 3 behaves as None.
};

// Words of a constant or computed transform.
inline constexpr uint32_t kPatternTransformWords = 16;
// Valid ImageSplatMode values are 0-11: 3 samplings (bits 2-3) x 4 blends (bits 0-1).
inline constexpr uint32_t kImageSplatModeCount = 12;
// A nesting of at most this many levels (parent-child steps from the root, of any kind) is
// accepted; the interpreter and the pre-pass recurse once per level.
inline constexpr uint32_t kMaxPatternNesting = 255;

inline PatternProgramNodeKind programNodeKind(const uint8_t* node) { return PatternProgramNodeKind(node[0] >> 5); }
inline bool countFromCode(const uint8_t* node) { return (node[0] & 0x10) != 0; }
inline TransformSource transformSourceOf(const uint8_t* node) {
    const uint32_t source = (node[0] >> 2) & 3;
    return source >= 2 ? TransformSource::CodeTransform : TransformSource(source);
}
inline PatternType patternTypeOf(const uint8_t* node) { return PatternType(node[2] & 3); }
inline bool imageIndexFromCode(const uint8_t* node) { return (node[2] & 0x04) != 0; }
inline bool sharedChild(const uint8_t* node) { return (node[2] & 0x08) != 0; }
inline uint32_t quadrantBlendBit(const uint8_t* node) { return (node[2] >> 4) & 1; }
inline uint32_t imageSplatModeOf(const uint8_t* node) { return node[2] >> 4; }
inline uint32_t programNodeByte3(const uint8_t* node) { return node[3]; }
inline uint32_t programWord(const uint8_t* node, uint32_t k) { return loadU32(node + 4 * uint64_t(k)); }

// The words a node occupies, word 0 included: what the interpreter may read of it.
inline uint64_t programNodeWords(const uint8_t* node) {
    switch (node[0] >> 5) {
        case 0:
            return sharedChild(node) ? 3 : 6;
        case 1:
            return 4;
        case 2:  // a Switch without children stops before it reads its selector
            return node[3] == 0 ? 1 : 2 + uint64_t(node[3]);
        case 3:
            return countFromCode(node) ? 4 : 3;
        default:
            return 1;
    }
}

// The words that name a node's children: count words from word first (count 0 for leaves). A
// Quadrant with SharedChild names one child, which runs in all four quarters.
struct ProgramChildWords {
    uint32_t first;
    uint32_t count;
};
inline ProgramChildWords programChildWords(const uint8_t* node) {
    switch (node[0] >> 5) {
        case 0:
            return {2, sharedChild(node) ? 1u : 4u};
        case 1:
        case 3:
            return {1, 2};
        case 2:
            return {2, node[3]};
        default:
            return {0, 0};
    }
}

// The code entry offsets a node calls, for the checks: up to one per node.
inline bool programNodeCode(const uint8_t* node, uint32_t* entry) {
    switch (node[0] >> 5) {
        case 0:
            if (transformSourceOf(node) != TransformSource::CodeTransform) return false;
            *entry = programWord(node, 1);
            return true;
        case 1:
            *entry = programWord(node, 3);
            return true;
        case 2:
            if (node[3] == 0) return false;
            *entry = programWord(node, 1);
            return true;
        case 3:
            if (!countFromCode(node)) return false;
            *entry = programWord(node, 3);
            return true;
        default:
            return false;
    }
}

}  // namespace velnorath
