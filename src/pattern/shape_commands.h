// The ShapeCommandList of shape nodes: little-endian u32 words, each command starting with a word
// whose low byte is its ShapeOpcode (bits 8-31 are the operand, which only ShapeSetColour reads).
// The list has no length of its own. Its end is found once, where the list enters the engine (the
// graph's list when the node record is decoded, a host's list when the node is planned), and every
// later walk is bounded by that checked end.
#pragma once

#include <cstdint>
#include <cstring>

namespace velnorath {

enum ShapeOpcode : uint8_t {
    ShapeEnd = 0,        // 1 word: ends the list
    ShapePolygon = 1,    // 2 + 2n words: n, then n vertices (f32 x, f32 y) in image units 0..1
    ShapeRecord2 = 2,    // 2 + 2n words laid out like a polygon; skipped
    ShapeSetColour = 3,  // 1 word: bytes b0, b1, b2 in bits 8-15, 16-23, 24-31
    ShapeRecord4 = 4,    // (8 + 2 (3n + (n & 1))) / 4 words: n, then 3n u16 padded to even; skipped
    ShapeRecord5 = 5,    // 4 words; skipped
};

inline uint32_t loadShapeWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// True for the words that end a list: ShapeEnd and every opcode above ShapeRecord5, whose length
// nothing knows.
inline bool endsShapeList(const uint8_t* command) { return command[0] == ShapeEnd || command[0] > ShapeRecord5; }

// The length in words of the command of opcodes 1-5 at `command`, of which wordsLeft (at least 1)
// lie before the list's end; 0 for a list-ending word and for a command that does not fit. The
// count n is a u32, so 2 + 2n and the record-4 length are exact in 64 bits.
inline uint64_t shapeCommandWords(const uint8_t* command, uint64_t wordsLeft) {
    uint64_t words = 1;
    switch (command[0]) {
        case ShapeSetColour:
            break;
        case ShapeRecord5:
            words = 4;
            break;
        case ShapePolygon:
        case ShapeRecord2:
        case ShapeRecord4: {
            if (wordsLeft < 2) return 0;
            const uint64_t n = loadShapeWord(command + 4);
            words = command[0] == ShapeRecord4 ? (8 + 2 * (3 * n + (n & 1))) / 4 : 2 + 2 * n;
            break;
        }
        default:
            return 0;
    }
    return words <= wordsLeft ? words : 0;
}

// The address of the word that ends the list starting at `list`, whose commands must lie within the
// first `bytes` bytes; null when the list reaches that bound without ending or a command runs past
// it. Every step moves at least one word on, so the walk takes at most bytes / 4 steps.
inline const uint8_t* findShapeListEnd(const uint8_t* list, uint64_t bytes) {
    const uint64_t words = bytes / 4;
    uint64_t at = 0;
    while (at < words) {
        const uint8_t* command = list + 4 * at;
        if (endsShapeList(command)) return command;
        const uint64_t length = shapeCommandWords(command, words - at);
        if (length == 0) return nullptr;
        at += length;
    }
    return nullptr;
}

}  // namespace velnorath
