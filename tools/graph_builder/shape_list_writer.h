// Writes the command lists of shape nodes (kinds 10/11) word by word, as the engine reads them:
// little-endian u32 words, the low byte of each command's first word its opcode. Like the rest of
// the builder it writes whatever it is given, so a test can also write a list the engine must
// refuse (no end, a count that runs past the data, an unknown opcode).
//
//   ShapeListWriter list;
//   list.setColour(255, 128, 0).polygon({{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}).end();
//   builder.addResource(list.bytes());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::tools {

// A vertex in image units: x = 0 the left edge, 1 the right edge; y = 0 the top, 1 the bottom.
using ShapeVertex = std::array<float, 2>;

class ShapeListWriter {
public:
    // Opcode 3: bytes b0, b1, b2 in bits 8-15, 16-23 and 24-31.
    ShapeListWriter& setColour(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0);
    // Opcode 1: the count, then x and y of every vertex.
    ShapeListWriter& polygon(const std::vector<ShapeVertex>& vertices);
    // Opcode 1 with a count of its own and the words that follow it, for lists that lie.
    ShapeListWriter& polygonWords(uint32_t count, const std::vector<uint32_t>& words);
    // Opcode 2, laid out like a polygon.
    ShapeListWriter& record2(const std::vector<ShapeVertex>& vertices);
    // Opcode 4: n = values / 3 (values is a multiple of 3), then the u16 values padded to whole words.
    ShapeListWriter& record4(const std::vector<uint16_t>& values);
    // Opcode 5 and its three words.
    ShapeListWriter& record5(uint32_t a, uint32_t b, uint32_t c);
    // Opcode 0.
    ShapeListWriter& end();
    // Any word.
    ShapeListWriter& word(uint32_t w);

    const std::vector<uint32_t>& words() const { return words_; }
    Bytes bytes() const;
    // The index of the first word that ends the list (opcode 0 or above 5, reached command by
    // command), or the word count when the list does not end within its words.
    size_t endWord() const;

private:
    std::vector<uint32_t> words_;
};

// A pixel coordinate as the image unit of a side of 2^log2Size pixels (exact for the coordinates
// tests use: multiples of 1/256 pixel well inside the f32 range).
inline float pixelUnit(float pixels, uint32_t log2Size) { return pixels / float(1u << log2Size); }

}  // namespace velnorath::tools
